// The land cut to the map without a browser: a polygon across the
// antimeridian (as GeoJSON gives it, its longitudes jumping from +180 to
// -180) drawn in pieces on either edge with nothing off the globe, its holes
// with it, and its coast as lines cut there too.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { coastsOnMap, polygonsOnMap } from '../../map/web/basemap.js';

const box = (west, south, east, north) => [[west, south], [east, south], [east, north], [west, north], [west, south]];
// The longitudes and latitudes a piece's outline spans.
const span = (ring) => {
    const lons = ring.map(([lon]) => lon);
    const lats = ring.map(([, lat]) => lat);
    return [Math.min(...lons), Math.max(...lons), Math.min(...lats), Math.max(...lats)];
};

// One case a line: the rings (outline first), what each piece's rings span.
const CASES = [
    ['on the map', [box(10, 0, 20, 10)], [[[10, 20, 0, 10]]]],
    ['up to 180 itself', [box(170, 0, 180, 10)], [[[170, 180, 0, 10]]]],
    ['across 180', [[[170, 0], [-170, 0], [-170, 10], [170, 10], [170, 0]]], [[[170, 180, 0, 10]], [[-180, -170, 0, 10]]]],
    ['across -180, starting west of it', [[[-170, 0], [170, 0], [170, 10], [-170, 10], [-170, 0]]],
        [[[170, 180, 0, 10]], [[-180, -170, 0, 10]]]],
    ['a hole on one side', [[[170, 0], [-170, 0], [-170, 10], [170, 10], [170, 0]], box(172, 2, 174, 4)],
        [[[170, 180, 0, 10], [172, 174, 2, 4]], [[-180, -170, 0, 10]]]],
];
for (const [name, rings, pieces] of CASES) {
    test(`the land ${name}`, () => {
        const drawn = polygonsOnMap(rings);
        assert.deepEqual(drawn.map((piece) => piece.map(span)).sort(), pieces.sort());
    });
}

test('a coast across 180 is two lines, each on the map, meeting at the same latitude', () => {
    const lines = coastsOnMap([[[170, 0], [-170, 10], [-160, 10]]]);
    assert.deepEqual(lines, [[[0, 170], [5, 180]], [[5, -180], [10, -170], [10, -160]]]);
});
