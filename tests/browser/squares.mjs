// Fixture documents for the browser tests: FeatureCollections in the shape the
// program sends (map/geojson_document.h), made from one line of data a square.

const LETTERS = 'ABCDEFGHIJKLMNOPQR';

// The program's colour table, as its documents carry it.
export const AGE_COLOURS = ['#ff0000', '#ff6a00', '#e6b800', '#8acf00', '#00c257', '#00abab', '#0092d1',
    '#402aaa', '#646464', '#3c3c3c'];

// West, south, east and north of a four-character square, in degrees.
export function corners(grid) {
    const west = -180 + 20 * LETTERS.indexOf(grid[0]) + 2 * Number(grid[2]);
    const south = -90 + 10 * LETTERS.indexOf(grid[1]) + Number(grid[3]);
    return { west, south, east: west + 2, north: south + 1 };
}

// The middle of a square, as [latitude, longitude].
export function centre(grid) {
    const { west, south, east, north } = corners(grid);
    return [(south + north) / 2, (west + east) / 2];
}

// The fields a feature carries only when the program has them: the bands
// (once it knows its instances), the log's (once it reads the log), the
// instances that can call each call back, what each call's last decode
// said, each call's country and what it is needed for.
export const HEARD = ['callsAge', 'callsSnr', 'callsDt', 'callsMode', 'callsMessage', 'callsKind', 'callsCq'];
export const COUNTRY = ['callsDxcc', 'callsCont', 'callsCqZone', 'callsItuZone', 'callsNeeded'];
const OPTIONAL = ['callBands', 'bands', 'workedBands', 'confirmedBands', 'callsWorked', 'callsReply', ...HEARD,
    ...COUNTRY];

// One feature: { grid, calls, age, colour, width }, and any of OPTIONAL
// given, as the program sends them.
export function feature(square) {
    const { grid, calls, age, colour, width } = square;
    const { west, south, east, north } = corners(grid);
    const properties = { grid, calls, age, colour, width };
    for (const name of OPTIONAL) if (square[name] !== undefined) properties[name] = square[name];
    return {
        type: 'Feature',
        geometry: { type: 'Polygon',
                    coordinates: [[[west, south], [east, south], [east, north], [west, north], [west, south]]] },
        properties,
    };
}

// A document of `squares`; `instances` (the newest Status first, as
// { id, band, mode, call, grid }) and `log` (its counters) go beside the
// features when given.
export function collection(squares, counters = {}, instances = undefined, log = undefined, entities = undefined) {
    const document = {
        type: 'FeatureCollection',
        udpMessages: counters.udpMessages ?? 0,
        decodes: counters.decodes ?? 0,
        gridReports: counters.gridReports ?? 0,
        squares: squares.length,
        ageColours: AGE_COLOURS,
    };
    if (instances !== undefined) document.instances = instances;
    if (log !== undefined) document.log = log;
    if (entities !== undefined) document.entities = entities;
    document.features = squares.map(feature);
    return document;
}

// `count` squares spread over the world, ages 0 to 15 minutes, one to four
// calls each, as a busy band would give.
export function manySquares(count) {
    const squares = [];
    for (let i = 0; i < count; ++i) {
        const x = (i * 37) % 180;
        const y = 20 + ((i * 53) % 140);
        const grid = LETTERS[Math.floor(x / 10)] + LETTERS[Math.floor(y / 10)] + (x % 10) + (y % 10);
        const age = i % 16;
        const callCount = 1 + (i % 4);
        const calls = Array.from({ length: callCount }, (_, k) => `Q${k}${String(i).padStart(4, '0')}`);
        squares.push({ grid, calls, age, colour: AGE_COLOURS[Math.min(age, 9)],
                       width: callCount === 1 ? 1 : callCount === 2 ? 1.5 : 3 });
    }
    return squares;
}
