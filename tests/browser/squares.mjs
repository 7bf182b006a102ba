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

// The fields a square can be given beside its calls, as the page reads them
// (readSquare): the bands (once the program knows its instances), the log's
// (once it reads the log), the instances that can call each call back, what
// each call's last decode said, each call's country and what it is needed
// for. feature() writes them as they are given; collection() as the program
// writes them.
export const HEARD = ['callsAge', 'callsSnr', 'callsDt', 'callsMode', 'callsMessage', 'callsKind', 'callsCq'];
export const COUNTRY = ['callsDxcc', 'callsCont', 'callsCqZone', 'callsItuZone', 'callsNeeded'];
const OPTIONAL = ['callBands', 'bands', 'workedBands', 'confirmedBands', 'callsWorked', 'callsReply', ...HEARD,
    ...COUNTRY];

// One feature: { grid, calls, age, colour, width }, and any of OPTIONAL
// given, each list beside the calls as it is given.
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

// The lists beside a feature's calls that the program sends in another
// form: what each call's last decode says and where a Reply can go, once a
// call in the document's `heard`; each call's country as the number of its
// place (`callsPlace`) in the document's `places`.
const DECODE = HEARD;
const PLACE = COUNTRY.filter((name) => name !== 'callsNeeded');

// `squares` as the program writes them: the features without the lists
// above, and the document's `heard` and `places` made from them. A call
// gets an entry in `heard` when anything of a decode is given for it (an
// age other than its square's, or any other field) or an instance to reply
// through; a call given twice must say the same both times, as a call's
// decode is one whichever square it is in. `heard` is written when any
// square gives `callsReply` or any of the decode's lists, as the program
// that sends them always writes it.
function programForm(squares) {
    const heard = new Map();  // call -> the entry's JSON text
    const places = new Map();  // a place's JSON text -> its number
    let replies = false;
    const features = squares.map((square) => {
        const bare = { ...square };
        for (const name of [...DECODE, ...PLACE, 'callsReply']) delete bare[name];
        const written = feature(bare);
        const at = (name, i) => (Array.isArray(square[name]) && i < square[name].length ? square[name][i] : null);
        replies = replies || [...DECODE, 'callsReply'].some((name) => square[name] !== undefined);
        square.calls.forEach((call, i) => {
            const reply = at('callsReply', i) ?? [];
            const decode = DECODE.map((name) => at(name, i));
            const age = decode[0] ?? square.age;
            if (age === square.age && decode.slice(1).every((v) => v === null) && reply.length === 0) return;
            const entry = JSON.stringify([call, age, ...decode.slice(1), reply]);
            if (heard.has(call) && heard.get(call) !== entry) throw new Error(`fixture: ${call} heard twice, differently`);
            heard.set(call, entry);
        });
        if (PLACE.some((name) => square[name] !== undefined)) {
            written.properties.callsPlace = square.calls.map((_, i) => {
                const place = PLACE.map((name) => at(name, i));
                if (place.every((v) => v === null)) return null;
                const key = JSON.stringify(place);
                if (!places.has(key)) places.set(key, places.size);
                return places.get(key);
            });
        }
        return written;
    });
    return {
        features,
        heard: replies ? [...heard.values()].map((entry) => JSON.parse(entry)) : undefined,
        places: places.size > 0 ? Object.fromEntries([...places].map(([place, n]) => [n, JSON.parse(place)])) : undefined,
    };
}

// A document of `squares` in the program's form; `instances` (the newest
// Status first, as { id, band, mode, call, grid }), `log` (its counters)
// and `entities` (the names by ADIF number) go beside the features when
// given.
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
    const { features, heard, places } = programForm(squares);
    document.features = features;
    if (heard !== undefined) document.heard = heard;
    if (places !== undefined) document.places = places;
    if (entities !== undefined) document.entities = entities;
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
