// The map page in headless Chromium, served by the tests' own server with
// fixture documents: what it loads, what it draws from the document, what
// hovering shows, that the table's strings stay text, and that a redraw
// keeps the view and the polygons.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
    canvasPixel, drawnSquares, drawnThenSaved, hexToRgb, openMap, pagePoint, paneDrawn, setView, view, waitForSquares,
    withFixture,
} from './harness.mjs';
import { AGE_COLOURS, centre, collection, manySquares } from './squares.mjs';

const setup = withFixture();

// One square a line: what the document says, and so what the page must draw.
const SQUARES = [
    { grid: 'FN42', calls: ['Q1AAA', 'Q2BBB'], age: 2, colour: '#e6b800', width: 1.5 },
    { grid: 'JO65', calls: ['Q3CCC'], age: 0, colour: '#ff0000', width: 1.0 },
    { grid: 'PM95', calls: ['JA1XYZ', 'JA2XYZ', 'JA3XYZ'], age: 5, colour: '#00abab', width: 3.0 },
    { grid: 'QF56', calls: ['VK2ABC'], age: 7, colour: '#402aaa', width: 1.0 },
    { grid: 'GG66', calls: ['PY2AAA', 'PY2BBB'], age: 12, colour: '#3c3c3c', width: 1.5 },
    { grid: 'KP20', calls: ['OH2XX'], age: 8, colour: '#646464', width: 1.0 },
];

describe('loading', () => {
    test('every request stays on the server, nothing is blocked, land and legend are drawn', async () => {
        setup.server.collection = collection(SQUARES, { udpMessages: 900, decodes: 300, gridReports: 40 });
        const { page, context, requests, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, SQUARES.length);
        await page.waitForFunction(() => document.querySelector('.leaflet-pane.leaflet-land-pane canvas'));
        const origin = new URL(setup.server.origin);
        for (const url of requests) assert.equal(new URL(url).host, origin.host, url);
        for (const target of ['/', '/leaflet.js', '/topojson-client.js', '/map.js', '/world.json',
            '/squares.geojson']) {
            assert.ok(requests.includes(setup.server.origin + target), target);
        }
        assert.deepEqual(await page.evaluate(() => window.__kelvoraTest.violations), []);
        assert.deepEqual(errors, []);

        // Land at the middle of Germany and in the far east of Russia on either
        // side of the antimeridian; sea in the middle of the Atlantic, and
        // nothing off the globe beside Russia and Fiji.
        await paneDrawn(page, 'land');
        for (const at of [[51, 10], [66, 178], [67, -177]]) {
            const land = await canvasPixel(page, 'land', at);
            assert.ok(land[3] > 200, `land pixel at ${at}: ${land}`);
        }
        for (const at of [[30, -40], [66, 185], [66, -182], [-17, -181]]) {
            const sea = await canvasPixel(page, 'land', at);
            assert.equal(sea[3], 0, `sea pixel at ${at}: ${sea}`);
        }

        const legend = await page.$$eval('.kelvora-legend li', (items) => items.map((li) => [
            li.querySelector('.kelvora-swatch-text').textContent, getComputedStyle(li.querySelector('.kelvora-swatch')).borderTopColor]));
        assert.deepEqual(legend, AGE_COLOURS.map((colour, minutes) => [
            minutes === 9 ? '9 min and more' : `${minutes} min`, `rgb(${hexToRgb(colour).join(', ')})`]));
        const counters = await page.$$eval('.kelvora-counters tr',
            (rows) => rows.filter((r) => r.checkVisibility()).map((r) => r.textContent));
        assert.deepEqual(counters, ['Active squares6', 'Grid reports40', 'Decodes300', 'UDP messages900']);
        await context.close();
    });
});

describe('squares', () => {
    test('each square is drawn with the colour, width and fill the document gives', async () => {
        setup.server.collection = collection(SQUARES);
        const { page, context } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, SQUARES.length);
        const drawn = await drawnSquares(page);
        const expected = [...SQUARES].sort((a, b) => (a.grid < b.grid ? -1 : 1));
        assert.deepEqual(drawn.map(({ grid, colour, fillColour, width }) => ({ grid, colour, fillColour, width })),
            expected.map(({ grid, colour, width }) => ({ grid, colour, fillColour: colour, width })));
        for (const square of drawn) assert.equal(square.fillOpacity, 100 / 255);
        // The canvas holds the colour at each square's middle, at the fill's
        // alpha; zoomed in, so the middle is well inside the outline.
        for (const { grid, colour } of SQUARES) {
            await setView(page, centre(grid), 6);
            await paneDrawn(page, 'squares');
            const [r, g, b, a] = await canvasPixel(page, 'squares', centre(grid));
            const [er, eg, eb] = hexToRgb(colour);
            assert.ok(Math.abs(r - er) <= 3 && Math.abs(g - eg) <= 3 && Math.abs(b - eb) <= 3,
                `${grid}: ${[r, g, b]} against ${[er, eg, eb]}`);
            assert.ok(Math.abs(a - 100) <= 2, `${grid}: alpha ${a}`);
        }
        await context.close();
    });

    // One case a line: the feature's fault, and that it alone is left out.
    const BROKEN = [
        ['colour not #rrggbb', { colour: 'red' }],
        ['colour with markup', { colour: '#ff0000"><img src=x onerror=alert(1)>' }],
        ['width not a number', { width: '3' }],
        ['grid not a text', { grid: 42 }],
    ];
    for (const [name, change] of BROKEN) {
        test(`a feature whose ${name} is not drawn, the others are`, async () => {
            const bad = { ...SQUARES[0], ...change };
            const document = collection([bad, SQUARES[1]]);
            document.features[0].properties = { ...document.features[0].properties, ...change };
            setup.server.collection = document;
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 1);
            assert.deepEqual((await drawnSquares(page)).map((s) => s.grid), ['JO65']);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});

describe('hover', () => {
    // Hovering shows the grid, the age and every call, as text; a hostile
    // call shows as its own characters and runs nothing.
    const CASES = [
        ['FN42', ['Q1AAA', 'Q2BBB'], 'FN42', '2 min ago', 'Q1AAA Q2BBB'],
        ['JO65', ['<img src=x onerror=alert(1)>'], 'JO65', '0 min ago', '<img src=x onerror=alert(1)>'],
        ['PM95', ['<script>alert(2)</script>', '&amp;', '"\'>'], 'PM95', '5 min ago',
            '<script>alert(2)</script> &amp; "\'>'],
    ];
    for (const [grid, calls, shownGrid, shownAge, shownCalls] of CASES) {
        test(`${grid} with ${calls.join(' ')}`, async () => {
            const squares = SQUARES.map((s) => (s.grid === grid ? { ...s, calls } : s));
            setup.server.collection = collection(squares);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, SQUARES.length);
            const at = await pagePoint(page, centre(grid));
            await page.mouse.move(at.x, at.y);
            const tip = page.locator('.kelvora-tooltip');
            await tip.waitFor();
            assert.equal(await tip.locator('.kelvora-grid').textContent(), shownGrid);
            assert.equal(await tip.locator('.kelvora-age').textContent(), shownAge);
            assert.equal(await tip.locator('.kelvora-calls').textContent(), shownCalls);
            assert.equal(await page.locator('img[src=x], .leaflet-pane script').count(), 0);
            assert.equal(await page.evaluate(() => window.__kelvoraTest.dialogs), 0);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});

describe('redraw', () => {
    test('a square sent after the page opened appears at the next redraw, in place, view kept', async () => {
        setup.server.collection = collection(SQUARES.slice(0, 3));
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true });
        await waitForSquares(page, 3);
        await setView(page, [45, -60], 4);
        const before = await drawnSquares(page);
        const viewBefore = await view(page);

        const changed = SQUARES.slice(0, 3).map((s) => (s.grid === 'FN42'
            ? { ...s, calls: [...s.calls, 'Q9ZZZ'], age: 3, colour: '#8acf00', width: 3.0 } : s));
        setup.server.collection = collection([...changed, SQUARES[3]]);
        await page.clock.runFor(9000);
        assert.equal((await drawnSquares(page)).length, 3, 'not before 10 s');
        await page.clock.runFor(1500);
        await waitForSquares(page, 4);

        assert.deepEqual(await view(page), viewBefore);
        const afterRedraw = await drawnSquares(page);
        for (const square of before) {
            const now = afterRedraw.find((s) => s.grid === square.grid);
            assert.equal(now.id, square.id, `${square.grid} keeps its polygon`);
        }
        const fn42 = afterRedraw.find((s) => s.grid === 'FN42');
        assert.deepEqual([fn42.colour, fn42.width], ['#8acf00', 3.0]);

        // A square gone from the document goes from the map at the next redraw.
        setup.server.collection = collection(SQUARES.slice(1, 2));
        await page.clock.runFor(10500);
        await waitForSquares(page, 1);
        assert.deepEqual((await drawnSquares(page)).map((s) => s.grid), ['JO65']);
        await context.close();
    });

    // The alpha the squares' canvas holds along the row of pixels through the
    // middle of `grid`'s west edge, from `reach` pixels outside it to `reach`
    // inside: the outline's ink shows as alpha outside the square and as more
    // than the fill's inside it.
    const alphaAcrossWestEdge = (page, grid, reach = 8) => page.evaluate(({ at, n }) => {
        const map = window.__kelvoraTest.maps[0];
        const canvas = map.getPane('squares').querySelector('canvas');
        const point = map.latLngToContainerPoint(at);
        const container = map.getContainer().getBoundingClientRect();
        const box = canvas.getBoundingClientRect();
        const x = Math.round((container.left + point.x - box.left) * (canvas.width / box.width));
        const y = Math.round((container.top + point.y - box.top) * (canvas.height / box.height));
        const data = canvas.getContext('2d').getImageData(x - n, y, 2 * n + 1, 1).data;
        return Array.from({ length: 2 * n + 1 }, (_, i) => data[4 * i + 3]);
    }, { at: [centre(grid)[0], centre(grid)[1] - 1], n: reach });
    const ink = (row) => row.reduce((sum, alpha) => sum + alpha, 0);

    // One case a line: the outline's width before and after, the colour
    // staying the same (a Status or a call heard again can do that).
    const WIDTHS = [[1, 3], [3, 1], [1, 1.5]];
    for (const [from, to] of WIDTHS) {
        test(`a square whose outline width alone changes from ${from} to ${to} is drawn again`, async () => {
            const square = { grid: 'FN42', calls: ['Q1AAA'], age: 1, colour: '#ff6a00', width: from };
            setup.server.collection = collection([square]);
            const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true });
            await waitForSquares(page, 1);
            await setView(page, centre('FN42'), 6);
            await paneDrawn(page, 'squares');
            const before = await alphaAcrossWestEdge(page, 'FN42');

            setup.server.collection = collection([{ ...square, width: to }], { udpMessages: 7 });
            await page.clock.runFor(10500);
            await page.locator('.kelvora-udpMessages', { hasText: '7' }).waitFor();  // the document was drawn
            const [drawn] = await drawnSquares(page);
            assert.deepEqual([drawn.colour, drawn.width], ['#ff6a00', to]);
            await paneDrawn(page, 'squares');
            const after = await alphaAcrossWestEdge(page, 'FN42');
            // Each pixel of width adds about a pixel of opaque ink (less
            // what the fill had there).
            const grown = ink(after) - ink(before);
            assert.ok(to > from ? grown > 100 * (to - from) : grown < 100 * (to - from),
                `ink ${ink(before)} then ${ink(after)}: ${before} then ${after}`);
            await context.close();
        });
    }

    test('while the program does not answer, the last squares stay and the counters say so', async () => {
        setup.server.collection = collection(SQUARES);
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true });
        await waitForSquares(page, SQUARES.length);
        setup.server.answering = false;
        try {
            await page.clock.runFor(10500);
            await page.locator('.kelvora-status.kelvora-offline').waitFor();
            assert.equal((await drawnSquares(page)).length, SQUARES.length);
        } finally {
            setup.server.answering = true;
        }
        await page.clock.runFor(10500);
        await page.waitForFunction(() => !document.querySelector('.kelvora-offline'));
        await context.close();
    });
    test('a fault in drawing is an error of the page, not "offline"; the next fetch is still made', async () => {
        setup.server.collection = collection(SQUARES);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin, { clock: true });
        await waitForSquares(page, SQUARES.length);
        await page.evaluate(() => { L.Polygon.prototype.setStyle = () => { throw new Error('drawing broke'); }; });
        setup.server.collection = collection(SQUARES.map((s) => ({ ...s, colour: '#0000ff' })));
        const failure = page.waitForEvent('pageerror');
        await page.clock.runFor(10500);
        assert.match(String(await failure), /drawing broke/);
        assert.ok(errors.some((error) => error.includes('drawing broke')), `errors: ${errors}`);
        assert.equal(await page.locator('.kelvora-offline').count(), 0);
        // The fetches go on.
        const next = page.waitForRequest('**/squares.geojson');
        await page.clock.runFor(10500);
        await next;
        await context.close();
    });
});

describe('grid', () => {
    test('field labels at the world view; square lines and labels once zoomed in', async () => {
        setup.server.collection = collection([]);
        const { page, context } = await openMap(setup.browser, setup.server.origin);
        const fields = await page.$$eval('.kelvora-field-label', (labels) => labels.map((l) => l.textContent));
        assert.equal(fields.length, 18 * 18);
        for (const name of ['AA', 'FN', 'JO', 'RR']) assert.ok(fields.includes(name), name);
        assert.equal(await page.locator('.kelvora-square-label').count(), 0);

        await setView(page, centre('FN42'), 7);
        const squares = await page.$$eval('.kelvora-square-label', (labels) => labels.map((l) => l.textContent));
        for (const name of ['FN42', 'FN41', 'FN43', 'FN32', 'FN52']) assert.ok(squares.includes(name), name);
        assert.equal(await page.locator('.kelvora-field-label').count(), 0);
        const label = await page.locator('.kelvora-square-label', { hasText: 'FN42' }).boundingBox();
        const at = await pagePoint(page, centre('FN42'));
        assert.ok(Math.abs(label.x + label.width / 2 - at.x) <= 1 && Math.abs(label.y + label.height / 2 - at.y) <= 1,
            'FN42 is written at the middle of FN42');

        await setView(page, [30, 0], 2);
        assert.equal(await page.locator('.kelvora-square-label').count(), 0);
        assert.equal(await page.locator('.kelvora-field-label').count(), 18 * 18);
        await context.close();
    });
});

describe('screenshot', () => {
    test('1000 squares, saved for a look', async () => {
        setup.server.collection = collection(manySquares(1000), { udpMessages: 123456, decodes: 45678, gridReports: 9876 });
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await drawnThenSaved(page, 1000);
        assert.deepEqual(errors, []);
        await context.close();
    });
});
