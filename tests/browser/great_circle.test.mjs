// The page's geometry without a browser: the centre of a square or
// subsquare, and the distance and bearing between grid centres along the
// great circle, against values found another way: by hand along a meridian,
// and for every other pair by vectors in three dimensions (the angle between
// the two places' unit vectors, and the direction of the second in the plane
// of north and east at the first), which shares no step with the haversine
// and the bearing formula of the page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { fieldName, gridBounds, gridCentre, squareName } from '../../map/web/maidenhead.js';
import { describeGreatCircle, EARTH_RADIUS_KM, greatCircle, greatCirclePoints, splitAtAntimeridian }
    from '../../map/web/great-circle.js';

const rad = (d) => (d * Math.PI) / 180;

function unit([lat, lon]) {
    return [Math.cos(rad(lat)) * Math.cos(rad(lon)), Math.cos(rad(lat)) * Math.sin(rad(lon)), Math.sin(rad(lat))];
}
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const norm = (a) => Math.sqrt(dot(a, a));

function byVectors(from, to) {
    const p = unit(from);
    const q = unit(to);
    const km = 6371 * Math.atan2(norm(cross(p, q)), dot(p, q));
    const [lat, lon] = from.map(rad);
    const north = [-Math.sin(lat) * Math.cos(lon), -Math.sin(lat) * Math.sin(lon), Math.cos(lat)];
    const east = [-Math.sin(lon), Math.cos(lon), 0];
    const bearing = ((Math.atan2(dot(q, east), dot(q, north)) * 180) / Math.PI + 360) % 360;
    return { km, bearing };
}

// The difference of two bearings, the short way round.
const turn = (a, b) => Math.abs(((a - b + 540) % 360) - 180);

describe('grid centres', () => {
    const CASES = [
        ['FN42', [42.5, -71]],
        ['AA00', [-89.5, -179]],
        ['RR99', [89.5, 179]],
        ['JJ00', [0.5, 1]],
        ['FN42ab', [42 + 1 / 24 + 1 / 48, -72 + 1 / 24]],
        ['fn42AB', [42 + 1 / 24 + 1 / 48, -72 + 1 / 24]],
        ['IO91wm', [51 + 12 / 24 + 1 / 48, -2 + 22 / 12 + 1 / 24]],
        ['RR99xx', [90 - 1 / 48, 180 - 1 / 24]],
    ];
    for (const [grid, [lat, lon]] of CASES) {
        test(grid, () => {
            const [gotLat, gotLon] = gridCentre(grid);
            assert.ok(Math.abs(gotLat - lat) < 1e-9 && Math.abs(gotLon - lon) < 1e-9, `${gotLat}, ${gotLon}`);
        });
    }
    test('no centre for what is no 4- or 6-character locator', () => {
        for (const grid of ['', 'FN4', 'FN42a', 'SA00', 'FNA2', 'FN42yz', 'FN42a1', 'FN42ab12', 'FN42 ', null, 42]) {
            assert.equal(gridCentre(grid), null, String(grid));
        }
    });
});

describe('distance and bearing between grid centres', () => {
    test('the mean Earth radius', () => assert.equal(EARTH_RADIUS_KM, 6371));

    // Along a meridian by hand: 1 degree of arc is 6371 * pi / 180 = 111.195 km.
    const BY_HAND = [
        ['FN42', 'FN49', 778.37, 0],    // 7 degrees due north
        ['JO65', 'JO60', 555.97, 180],  // 5 degrees due south
        ['JJ00', 'JJ00', 0, 0],         // a place to itself
        ['AA00', 'AR09', 19903.89, 0],  // from 89.5 S to 89.5 N: 179 degrees along one meridian
    ];
    for (const [a, b, km, bearing] of BY_HAND) {
        test(`${a} to ${b}: ${km} km, ${bearing} degrees`, () => {
            const got = greatCircle(gridCentre(a), gridCentre(b));
            assert.ok(Math.abs(got.km - km) < 1, `${got.km} km`);
            assert.ok(turn(got.bearing, bearing) < 1, `${got.bearing} degrees`);
        });
    }

    // Across the Atlantic, the Pacific (and the antimeridian), the equator,
    // to the next square east, near the poles, and between subsquares.
    const PAIRS = [
        ['FN42', 'JO65'], ['FN42', 'PM95'], ['FN42', 'QF56'], ['PM95', 'BL11'], ['BL11', 'PM95'], ['QF56', 'GG66'],
        ['JJ00', 'JJ10'], ['IO91wm', 'FN20xr'], ['FN42ab', 'FN42ac'], ['AA00', 'RR99'], ['KP20', 'RE78'],
    ];
    for (const [a, b] of PAIRS) {
        test(`${a} to ${b}`, () => {
            const from = gridCentre(a);
            const to = gridCentre(b);
            const got = greatCircle(from, to);
            const expected = byVectors(from, to);
            assert.ok(Math.abs(got.km - expected.km) < 1, `${got.km} km against ${expected.km}`);
            assert.ok(turn(got.bearing, expected.bearing) < 1, `${got.bearing} degrees against ${expected.bearing}`);
            assert.ok(got.bearing >= 0 && got.bearing < 360, `${got.bearing}`);
        });
    }

    test('a few values as a look at a globe confirms them', () => {
        // Boston's square to Denmark's: north-east, some 5900 km; to Tokyo's:
        // north-west past the pole's side; to Sydney's: the far side of the world.
        const boston = gridCentre('FN42');
        const denmark = greatCircle(boston, gridCentre('JO65'));
        assert.ok(denmark.km > 5800 && denmark.km < 6000 && denmark.bearing > 30 && denmark.bearing < 50);
        const tokyo = greatCircle(boston, gridCentre('PM95'));
        assert.ok(tokyo.km > 10500 && tokyo.km < 11000 && tokyo.bearing > 320 && tokyo.bearing < 350);
        const sydney = greatCircle(boston, gridCentre('QF56'));
        assert.ok(sydney.km > 16000 && sydney.km < 16500);
    });

    test('as the page writes them', () => {
        assert.equal(describeGreatCircle({ km: 5608.4, bearing: 39.6 }), '5608 km, bearing 40\u00b0');
        assert.equal(describeGreatCircle({ km: 0.4, bearing: 359.6 }), '0 km, bearing 0\u00b0');
    });
});

describe('names and edges', () => {
    // One case a line: the south-west corner, the square's name there.
    const SQUARES = [[-72, 42, 'FN42'], [-180, -90, 'AA00'], [178, 89, 'RR99'], [0, 0, 'JJ00'], [-2, 51, 'IO91'],
        [138, 35, 'PM95']];
    for (const [west, south, name] of SQUARES) {
        test(`${name} at ${west}, ${south}`, () => {
            assert.equal(squareName(west, south), name);
            assert.deepEqual(gridBounds(name), { west, south, east: west + 2, north: south + 1 });
        });
    }
    test('fields', () => {
        assert.deepEqual([fieldName(0, 0), fieldName(5, 13), fieldName(17, 17)], ['AA', 'FN', 'RR']);
    });
});

describe('the path along the great circle', () => {
    const PAIRS = [['FN42', 'JO65'], ['FN42', 'PM95'], ['QF56', 'GG66'], ['PM95', 'BL11'], ['JJ00', 'JJ00']];
    for (const [a, b] of PAIRS) {
        test(`${a} to ${b}: from end to end, evenly along the circle, no jump across the map`, () => {
            const from = gridCentre(a);
            const to = gridCentre(b);
            const points = greatCirclePoints(from, to, 16);
            assert.equal(points.length, 17);
            const total = greatCircle(from, to).km;
            points.forEach((point, i) => {
                const unwrapped = [point[0], ((point[1] + 540) % 360) - 180];
                assert.ok(Math.abs(greatCircle(from, unwrapped).km - (total * i) / 16) < 1, `${a}-${b} point ${i}`);
                if (i > 0) assert.ok(Math.abs(point[1] - points[i - 1][1]) < 180, `${a}-${b} step ${i}`);
            });
            const last = points.at(-1);
            assert.ok(Math.abs(last[0] - to[0]) < 1e-6 && Math.abs(((last[1] - to[1] + 540) % 360) - 180) < 1e-6);
        });
    }
    test('across the antimeridian the longitudes run on past 180', () => {
        const points = greatCirclePoints(gridCentre('PM95'), gridCentre('BL11'), 16);
        assert.ok(points.at(-1)[1] > 180, `${points.at(-1)}`);
    });
    test('between a place and its antipode there is no one path', () => {
        assert.deepEqual(greatCirclePoints([10, 20], [-10, -160]), []);
    });
});

describe('the path cut at the antimeridian', () => {
    // One case a line: the points, the parts drawn (worked by hand).
    const CASES = [
        ['on one side', [[0, 10], [5, 20], [6, 30]], [[[0, 10], [5, 20], [6, 30]]]],
        ['east across 180', [[0, 170], [10, 190]], [[[0, 170], [5, 180]], [[5, -180], [10, -170]]]],
        ['west across -180', [[0, -170], [10, -190], [12, -200]], [[[0, -170], [5, -180]], [[5, 180], [10, 170], [12, 160]]]],
        ['a point on 180 itself', [[0, 179], [0, 180], [1, 181]], [[[0, 179], [0, 180]], [[0, -180], [1, -179]]]],
        ['starting a turn on, past 180', [[2, 181], [4, 179]], [[[2, -179], [3, -180]], [[3, 180], [4, 179]]]],
        ['no points', [], []],
    ];
    for (const [name, points, parts] of CASES) {
        test(name, () => assert.deepEqual(splitAtAntimeridian(points), parts));
    }

    // One case a line: two grids, how many parts their path is drawn in.
    const PATHS = [['FN42', 'JO65', 1], ['FN42', 'PM95', 2], ['PM95', 'BL11', 2], ['BL11', 'PM95', 2], ['QF56', 'GG66', 2],
        ['QF56', 'JO65', 1]];
    for (const [a, b, count] of PATHS) {
        test(`${a} to ${b}: ${count} part${count > 1 ? 's' : ''} on the map, the same line`, () => {
            const points = greatCirclePoints(gridCentre(a), gridCentre(b), 48);
            const parts = splitAtAntimeridian(points);
            assert.equal(parts.length, count);
            const drawn = parts.flat();
            assert.ok(drawn.every(([, lon]) => lon >= -180 && lon <= 180), `${a}-${b}`);
            // Each point once (a whole turn off where it ran past 180), and
            // a point on each edge where the line was cut.
            assert.equal(drawn.length, points.length + 2 * (count - 1));
            const unwrap = (lon) => ((lon + 540) % 360) - 180;
            for (const [lat, lon] of points) {
                assert.ok(drawn.some((p) => p[0] === lat && Math.abs(unwrap(p[1]) - unwrap(lon)) < 1e-9), `${lat}, ${lon}`);
            }
            for (let i = 1; i < parts.length; ++i) {
                const [endLat, endLon] = parts[i - 1].at(-1);
                const [startLat, startLon] = parts[i][0];
                assert.ok(endLat === startLat && Math.abs(endLon) === 180 && endLon === -startLon, `${a}-${b} cut ${i}`);
            }
        });
    }
});
