// The map's attribution links to the notices of what is built into the
// program: the link is there, and following it gives the plain text that
// names each package and Natural Earth.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openMap, waitForSquares, withFixture } from './harness.mjs';
import { collection } from './squares.mjs';

const setup = withFixture();

test('the attribution links to /licenses, which names what is built in', async () => {
    setup.server.collection = collection([{ grid: 'JO65', calls: ['Q3CCC'], age: 0, colour: '#ff0000', width: 1.0 }]);
    const { page, context } = await openMap(setup.browser, setup.server.origin);
    await waitForSquares(page, 1);
    const link = page.locator('.leaflet-control-attribution a[href="/licenses"]');
    assert.equal(await link.textContent(), 'Licences');
    const [response] = await Promise.all([page.waitForNavigation(), link.click()]);
    assert.equal(response.url(), setup.server.origin + '/licenses');
    assert.equal(response.headers()['content-type'], 'text/plain; charset=utf-8');
    const text = await response.text();
    for (const name of ['leaflet ', 'topojson-client ', 'world-atlas ', 'Natural Earth ']) {
        assert.ok(text.includes('\n' + name), name);
    }
    await context.close();
});
