// The map's load-and-draw case against a running program, the same for the
// POSIX program (program_map.test.mjs) and for the Windows program under
// Wine (tests/wine/e2e.py runs this file): the squares below are sent over
// UDP as WSJT-X Decodes, then the page at ORIGIN is opened in headless
// Chromium. It must load with every request going to ORIGIN's own address
// and port, nothing blocked and no script error, draw the land, one polygon
// per square with the colour of a square just heard and the outline width of
// its number of calls, and show a square's calls on hover.
//
//   node tests/browser/load_and_draw.mjs ORIGIN     (exit code 0 when it holds)
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { canvasPixel, drawnSquares, launch, openMap, pagePoint, paneDrawn, waitForSquares } from './harness.mjs';
import { placemarkCount, sendDecodes } from './program.mjs';
import { centre } from './squares.mjs';

// One square a line: its calls in the order sent, and the outline width
// that many calls give. Every one is just heard: age 0, red.
export const JUST_HEARD = '#ff0000';
export const LOAD_AND_DRAW = [
    { grid: 'FN42', calls: ['K1ABC'], width: 1 },
    { grid: 'JO65', calls: ['OZ1ABC', 'DL1XYZ'], width: 1.5 },
    { grid: 'PM95', calls: ['JA1XYZ', 'JA2XYZ', 'JA3XYZ'], width: 3 },
    { grid: 'QF56', calls: ['VK2ABC', 'VK2DEF', 'VK3GHI', 'VK4JKL'], width: 3 },
    { grid: 'GG66', calls: ['PY2AAA'], width: 1 },
];

// The Decode texts that report `squares` ("CQ CALL GRID" for each call).
export function decodesFor(squares) {
    return squares.flatMap(({ grid, calls }) => calls.map((call) => `CQ ${call} ${grid}`));
}


// Runs the case; throws an AssertionError naming what does not hold.
// Returns the page's { page, context, requests, errors } for more checks.
export async function loadAndDraw(browser, origin) {
    sendDecodes(decodesFor(LOAD_AND_DRAW));
    assert.ok((await placemarkCount()) >= LOAD_AND_DRAW.length, 'the squares are in the table');
    const opened = await openMap(browser, origin);
    const { page, requests, errors } = opened;
    await waitForSquares(page, LOAD_AND_DRAW.length);
    await paneDrawn(page, 'land');

    const expectedHost = new URL(origin).host;
    assert.ok(requests.length >= 6, `the page made ${requests.length} requests`);
    const elsewhere = requests.filter((url) => new URL(url).host !== expectedHost);
    assert.deepEqual(elsewhere, [], 'requests that left the program');
    for (const target of ['/', '/leaflet.js', '/topojson-client.js', '/map.js', '/world.json', '/squares.geojson']) {
        assert.ok(requests.includes(origin + target), `the page asked for ${target}`);
    }
    assert.deepEqual(await page.evaluate(() => window.__kelvoraTest.violations), [], 'blocked by the policy');
    assert.deepEqual(errors, [], 'script errors');

    const land = await canvasPixel(page, 'land', [51, 10]);
    assert.ok(land[3] > 200, `land drawn in the middle of Germany: ${land}`);

    const drawn = await drawnSquares(page);
    const expected = [...LOAD_AND_DRAW].sort((a, b) => (a.grid < b.grid ? -1 : 1));
    assert.deepEqual(drawn.map(({ grid, colour, fillColour, fillOpacity, width }) =>
        ({ grid, colour, fillColour, fillOpacity, width })),
    expected.map(({ grid, width }) =>
        ({ grid, colour: JUST_HEARD, fillColour: JUST_HEARD, fillOpacity: 100 / 255, width })));

    const square = LOAD_AND_DRAW[2];
    const at = await pagePoint(page, centre(square.grid));
    await page.mouse.move(at.x, at.y);
    const tip = page.locator('.kelvora-tooltip');
    await tip.waitFor();
    assert.equal(await tip.locator('.kelvora-grid').textContent(), square.grid);
    assert.equal(await tip.locator('.kelvora-age').textContent(), '0 min ago');
    assert.equal(await tip.locator('.kelvora-calls').textContent(), square.calls.join(' '));
    await page.mouse.move(0, 0);
    return opened;
}

// The command line: the case alone, against the program at ORIGIN.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const origin = process.argv[2];
    if (!origin) {
        console.error('usage: node tests/browser/load_and_draw.mjs ORIGIN');
        process.exit(2);
    }
    const browser = await launch();
    let code = 0;
    try {
        const { context } = await loadAndDraw(browser, origin);
        await context.close();
        console.log(`ok   the map at ${origin}/ loads from the program alone and draws ${LOAD_AND_DRAW.length} squares`);
    } catch (error) {
        console.log(`FAIL the map at ${origin}/: ${error.message}`);
        code = 1;
    } finally {
        await browser.close();
    }
    process.exit(code);
}
