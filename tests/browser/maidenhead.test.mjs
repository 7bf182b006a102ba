// The page's Maidenhead arithmetic against the table of locators that the
// program's C++ tests read too (tests/data/maidenhead_cases.tsv): the same
// edges for every square, and the subsquares only the page draws.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { gridBounds, gridCentre } from '../../map/web/maidenhead.js';

const table = new URL('../data/maidenhead_cases.tsv', import.meta.url);
const cases = readFileSync(table, 'utf8').split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => line.split('\t'))
    .map(([grid, ...edges]) => ({ grid, edges: edges[0] === 'none' ? null : edges.map(Number) }));

test('the shared table is read', () => {
    assert.ok(cases.length >= 20, `${cases.length} rows in ${table.pathname}`);
    assert.ok(cases.some((c) => c.grid.length === 6) && cases.some((c) => c.edges === null));
});

for (const { grid, edges } of cases) {
    test(`${grid}: ${edges ? edges.join(' ') : 'no locator'}`, () => {
        const bounds = gridBounds(grid);
        if (!edges) {
            assert.equal(bounds, null);
            assert.equal(gridCentre(grid), null);
            return;
        }
        const [west, south, east, north] = edges;
        const got = [bounds.west, bounds.south, bounds.east, bounds.north];
        got.forEach((value, i) => assert.ok(Math.abs(value - edges[i]) < 1e-9, `${got} against ${edges}`));
        const [lat, lon] = gridCentre(grid);
        assert.ok(Math.abs(lat - (south + north) / 2) < 1e-9 && Math.abs(lon - (west + east) / 2) < 1e-9);
    });
}
