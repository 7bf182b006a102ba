// The map page's own views, in headless Chromium against the tests' own
// server: the grey line for a fixed time and its toggle, the whole globe, the
// paths from the own station, the instances in the panel, the band panel
// folded, and the light and dark page (screenshots of both saved to build/
// for a look).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { THEMES } from '../../map/web/colours.js';
import {
    canvasPixel, framesDrawn, hexToRgb, openMap, pagePoint, paneDrawn, pointerUntil, waitForSquares, withFixture,
} from './harness.mjs';
import { centre, collection, manySquares } from './squares.mjs';

const BUILD = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build');

const setup = withFixture();

const INSTANCES = [
    { id: 'WSJT-X', band: '20m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' },
    { id: 'WSJT-X - 6', band: '6m', mode: 'FT4', call: 'K1ABC/P', grid: 'FN42' },
];
const SQUARES = [
    { grid: 'JO65', calls: ['OZ1ABC'], callBands: ['20m'], bands: ['20m'], age: 0, colour: '#ff0000', width: 1 },
    { grid: 'PM95', calls: ['JA1XYZ'], callBands: ['6m'], bands: ['6m'], age: 3, colour: '#8acf00', width: 1 },
    { grid: 'JA00', calls: ['KC4AAA'], callBands: ['20m'], bands: ['20m'], age: 1, colour: '#ff6a00', width: 1 },
    { grid: 'AR09', calls: ['Q0POLE'], callBands: ['20m'], bands: ['20m'], age: 1, colour: '#ff6a00', width: 1 },
];

const layersIn = (page, pane) => page.evaluate((name) => {
    const found = [];
    window.__kelvoraTest.maps[0].eachLayer((layer) => {
        if (layer instanceof L.Polyline && layer.options.renderer?.options.pane === name) {
            const points = layer.getLatLngs().flat(2);
            found.push({ colour: layer.options.color, points: points.length, parts: layer.getLatLngs().length,
                         onMap: points.every(({ lng }) => lng >= -180 && lng <= 180) });
        }
    });
    return found;
}, pane);

describe('grey line', () => {
    // One case a line: the time, a place in the night, a place in the day.
    const CASES = [
        ['2024-06-20T12:00:00Z', [0, 179], [0, 0]],   // noon at Greenwich: night over the Pacific
        ['2024-06-20T00:00:00Z', [0, 0], [0, 179]],   // midnight at Greenwich
        ['2024-06-20T12:00:00Z', [-80, 0], [80, 0]],  // June: the south pole dark all day, the north lit
        ['2024-12-21T12:00:00Z', [80, 0], [-80, 0]],  // December: the other way round
    ];
    for (const [time, night, day] of CASES) {
        test(`at ${time}: night at ${night}, day at ${day}`, async () => {
            setup.server.collection = collection([]);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin, { clock: Date.parse(time) });
            await paneDrawn(page, 'night');
            const dark = await canvasPixel(page, 'night', night);
            const light = await canvasPixel(page, 'night', day);
            assert.ok(dark[3] > 40, `night at ${night}: ${dark}`);
            assert.equal(light[3], 0, `day at ${day}: ${light}`);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }

    // The night over the sea and over the land, as the canvas lays the
    // night's fill over them, against the day: a contrast (WCAG's ratio of
    // relative luminances) that an eye tells apart on either page.
    const luminance = (rgb) => {
        const [r, g, b] = rgb.map((v) => v / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
        const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (high + 0.05) / (low + 0.05);
    };
    for (const theme of ['light', 'dark']) {
        test(`the night side stands out on the ${theme} page, over the sea and over the land`, () => {
            const colours = THEMES[theme];
            const night = hexToRgb(colours.night);
            for (const ground of ['sea', 'land']) {
                const day = hexToRgb(colours[ground]);
                const shaded = day.map((v, i) => Math.round(v * (1 - colours.nightOpacity) + night[i] * colours.nightOpacity));
                assert.ok(contrast(day, shaded) >= 1.3, `${ground}: ${day} against ${shaded}: ${contrast(day, shaded)}`);
            }
        });
    }

    test('on by default, moved every minute, off with its toggle and kept off on reload', async () => {
        setup.server.collection = collection([]);
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: Date.parse('2024-06-20T12:00:00Z') });
        const sunLongitude = () => page.evaluate(() => {
            let lon = null;
            window.__kelvoraTest.maps[0].eachLayer((layer) => { if (layer.sun) lon = layer.sun().longitude; });
            return lon;
        });
        assert.equal(await page.locator('input[name=greyLine]').isChecked(), true);
        const before = await sunLongitude();
        await page.clock.runFor(61000);
        const later = await sunLongitude();
        // The Sun moves 15 degrees an hour: a quarter of a degree a minute.
        assert.ok(Math.abs(before - later - 0.25) < 0.01, `${before} then ${later}`);
        await page.locator('input[name=greyLine]').uncheck();
        assert.equal(await sunLongitude(), null);
        await page.reload();
        await page.waitForFunction(() => window.__kelvoraTest.maps.length === 1);
        assert.equal(await page.locator('input[name=greyLine]').isChecked(), false);
        assert.equal(await sunLongitude(), null);
        await context.close();
    });
});

describe('the whole globe shows, beside the side or above it, and every square of it answers the mouse', () => {
    // The four corners of the world and field R by the antimeridian, with
    // the bands, the log and the Reply known, so that the band buttons and
    // the legend fill and the roster shows every column it has.
    const EDGES = ['AR09', 'RR99', 'AA00', 'RA90', 'RL75'].map((grid) => ({ grid, calls: [`Q${grid}`],
        callBands: ['20m'], bands: ['20m'], workedBands: [], confirmedBands: [], callsWorked: [null],
        callsReply: [['WSJT-X']], age: 0, colour: '#ff0000', width: 1 }));
    const LOG = { files: 1, qsos: 12, skipped: 0, squaresWorked: 9, squaresConfirmed: 2 };
    // One case a line: the window, wide (the side beside the map) or narrow
    // (the side below it), and the window it was opened in when resized.
    const SIZES = [[1280, 800], [1920, 1080], [390, 844], [390, 844, 1280, 800]];
    for (const [width, height, openWidth = width, openHeight = height] of SIZES) {
        const opened = openWidth === width ? '' : `, opened at ${openWidth} x ${openHeight}`;
        test(`at ${width} x ${height}${opened}`, async () => {
            setup.server.collection = collection(EDGES, {}, INSTANCES, LOG);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
                { viewport: { width: openWidth, height: openHeight } });
            await waitForSquares(page, EDGES.length);
            await page.locator('.kelvora-roster-log.kelvora-roster-replies').waitFor();
            if (opened) {
                // Resized, the page is laid out and its sizes observed before the next frame.
                await page.setViewportSize({ width, height });
                await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
            }
            const map = await page.locator('#map').boundingBox();
            const side = await page.locator('.kelvora-side').boundingBox();
            assert.ok(width < 800 ? map.y + map.height <= side.y : map.x + map.width <= side.x,
                `the map ${JSON.stringify(map)} beside the side ${JSON.stringify(side)}`);
            // The map Leaflet draws is the box the page gives it (to the
            // whole pixel).
            const size = await page.evaluate(() => window.__kelvoraTest.maps[0].getSize());
            assert.ok(Math.abs(size.x - map.width) <= 1 && Math.abs(size.y - map.height) <= 1,
                `Leaflet's ${size.x} x ${size.y} in ${map.width} x ${map.height}`);
            for (const corner of [[-90, -180], [90, 180]]) {
                const at = await pagePoint(page, corner);
                assert.ok(at.x >= map.x && at.x <= map.x + map.width && at.y >= map.y && at.y <= map.y + map.height,
                    `${corner} at ${at.x}, ${at.y}`);
            }
            for (const { grid } of EDGES) {
                const at = await pagePoint(page, centre(grid));
                const tip = page.locator('.kelvora-tooltip .kelvora-grid', { hasText: grid });
                await pointerUntil(page, at, () => tip.isVisible());
                assert.ok(await tip.isVisible(), `${grid} at ${at.x}, ${at.y} answers the mouse`);
            }
            const fields = await page.$$eval('.kelvora-field-label', (labels) => labels.map((l) => l.textContent));
            for (const name of ['JA', 'AR', 'RA', 'RR']) assert.ok(fields.includes(name), name);
            // The roster has room for a screen of rows, their Needed whole
            // (scrolled sideways to, on a narrow screen).
            const roster = await page.evaluate(() => ({
                rows: Math.floor(document.querySelector('.kelvora-roster-body').clientHeight / 22),
                whole: [...document.querySelectorAll('.kelvora-roster-row:not([hidden]) .kelvora-col-needed')]
                    .every((cell) => cell.textContent === 'new' && cell.scrollWidth <= cell.clientWidth),
            }));
            assert.ok(roster.rows >= 15 && roster.whole, JSON.stringify(roster));
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});

test('paths: none to start with; to all, one great circle from the own station to each square shown, in its colour',
    async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, SQUARES.length);
        assert.equal(await page.locator('select[name=paths]').inputValue(), 'off');
        assert.deepEqual(await layersIn(page, 'paths'), []);
        await page.locator('select[name=paths]').selectOption('all');
        const paths = await layersIn(page, 'paths');
        assert.deepEqual(paths.map((p) => p.colour).sort(), SQUARES.map((s) => s.colour).sort());
        // 49 points a path, every one on the map; the one to Japan crosses the
        // antimeridian: it ends on one edge and goes on from the other, a
        // point more on each.
        for (const path of paths) {
            const across = path.colour === '#8acf00';
            assert.deepEqual([path.points, path.parts, path.onMap], across ? [51, 2, true] : [49, 1, true], path.colour);
        }
        // The band filter takes the paths of the squares it hides.
        await page.locator('.kelvora-band-list button', { hasText: /^6m$/ }).click();
        assert.deepEqual((await layersIn(page, 'paths')).map((p) => p.colour), ['#8acf00']);
        assert.deepEqual(errors, []);
        await context.close();
    });

test('paths to the squares still needed, or to the one selected in the roster or on the map', async () => {
    const LOG = { files: 1, qsos: 3, skipped: 0, squaresWorked: 1, squaresConfirmed: 0 };
    // JO65 never worked, PM95 worked on its band: only JO65 is needed.
    const logged = SQUARES.slice(0, 2).map((square, i) => ({ ...square, workedBands: i === 0 ? [] : ['6m'],
        confirmedBands: [] }));
    setup.server.collection = collection(logged, {}, INSTANCES, LOG);
    const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
    await waitForSquares(page, 2);
    await page.locator('select[name=paths]').selectOption('needed');
    assert.deepEqual((await layersIn(page, 'paths')).map((p) => p.colour), ['#ff0000']);
    await page.locator('select[name=paths]').selectOption('selected');
    assert.deepEqual(await layersIn(page, 'paths'), []);
    await page.locator('.kelvora-roster-row', { hasText: 'JA1XYZ' }).click();
    assert.deepEqual((await layersIn(page, 'paths')).map((p) => p.colour), ['#8acf00']);
    await page.reload();
    await waitForSquares(page, 2);
    assert.equal(await page.locator('select[name=paths]').inputValue(), 'selected');
    assert.deepEqual(errors, []);
    await context.close();
});

test('the panel lists each instance by its name with its band, mode and own call, and says which is silent',
    async () => {
    setup.server.collection = collection(SQUARES, {}, [...INSTANCES,
        { id: 'WSJT-X - IC7300', band: '40m', mode: 'FT8', call: 'K1ABC', grid: 'FN42', silent: true },
        { id: '<b>x</b>', band: null, mode: '', call: '<img src=x onerror=alert(1)>', grid: '' }]);
    const { page, context } = await openMap(setup.browser, setup.server.origin);
    await waitForSquares(page, SQUARES.length);
    assert.deepEqual(await page.$$eval('.kelvora-instances li', (items) => items.map((i) =>
        [i.textContent, i.classList.contains('kelvora-silent')])),
    [['WSJT-X 20m FT8 K1ABC', false], ['WSJT-X (6) 6m FT4 K1ABC/P', false],
        ['WSJT-X (IC7300) 40m FT8 K1ABC silent', true],
        ['<b>x</b> band not known <img src=x onerror=alert(1)>', false]]);
    assert.equal(await page.locator('.kelvora-instances b, .kelvora-instances img').count(), 0);
    await context.close();
});

test('the band panel folds to one line, and stays folded on reload', async () => {
    const bands = ['160m', '80m', '40m', '30m', '20m', '17m', '15m'];
    setup.server.collection = collection(bands.map((band, i) => ({ grid: `FN${i}2`, calls: [`Q${i}AA`], callBands: [band],
        bands: [band], age: 0, colour: '#ff0000', width: 1 })), {}, INSTANCES);
    const { page, context } = await openMap(setup.browser, setup.server.origin);
    await waitForSquares(page, bands.length);
    const open = await page.locator('.kelvora-bands').boundingBox();
    assert.ok(open.height < 70, `seven bands take ${open.height} px`);
    await page.locator('.kelvora-band-list button', { hasText: /^20m$/ }).click();
    await page.locator('.kelvora-bands .kelvora-fold').click();
    assert.equal(await page.locator('.kelvora-band-list').isHidden(), true);
    assert.equal(await page.locator('.kelvora-bands .kelvora-fold').textContent(), 'Bands: 20m');
    await page.reload();
    await waitForSquares(page, 1);
    assert.equal(await page.locator('.kelvora-band-list').isHidden(), true);
    assert.equal(await page.locator('.kelvora-bands .kelvora-fold').textContent(), 'Bands: 20m');
    await context.close();
});

// The WCAG contrast ratio of two "rgb(r, g, b)" or "rgba(...)" colours.
function contrast(a, b) {
    const luminance = (text) => {
        const [r, g, bl] = text.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
            const c = v / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}

describe('light and dark', () => {
    // One case a line: the system's preference, the page's choice, the page
    // shown, the screenshot's name.
    const CASES = [
        ['light', 'auto', 'light', 'map-light.png'],
        ['dark', 'auto', 'dark', 'map-dark.png'],
        ['dark', 'light', 'light', null],
        ['light', 'dark', 'dark', null],
    ];
    for (const [scheme, choice, shown, file] of CASES) {
        test(`the system ${scheme}, the page's choice ${choice}: a ${shown} page, every panel legible`, async () => {
            setup.server.collection = collection([...SQUARES, ...manySquares(300)], { udpMessages: 5000, decodes: 1200,
                gridReports: 400 }, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin, { colorScheme: scheme });
            await waitForSquares(page, SQUARES.length + 300);
            if (choice !== 'auto') await page.locator('select[name=theme]').selectOption(choice);
            assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), shown);
            const sea = await page.evaluate(() => getComputedStyle(document.getElementById('map')).backgroundColor);
            assert.equal(sea, `rgb(${hexToRgb(THEMES[shown].sea).join(', ')})`);
            // The land comes after its own fetch, and takes a theme's colours
            // in the frame after the choice: read once it is drawn.
            await paneDrawn(page, 'land');
            const land = await canvasPixel(page, 'land', [51, 10]);
            assert.deepEqual(land.slice(0, 3), hexToRgb(THEMES[shown].land));
            // Text against its own panel's background, in each panel.
            for (const selector of ['.kelvora-counters th', '.kelvora-legend .kelvora-swatch-text',
                '.kelvora-band-list button', '.kelvora-roster-row .kelvora-col-call', '.kelvora-options label',
                '.kelvora-roster-head button']) {
                const [text, background] = await page.$eval(selector, (element) => {
                    let node = element;
                    let colour = 'rgba(0, 0, 0, 0)';
                    while (node && /rgba\(.*, 0\)/.test(colour)) {
                        colour = getComputedStyle(node).backgroundColor;
                        node = node.parentElement;
                    }
                    return [getComputedStyle(element).color, colour];
                });
                assert.ok(contrast(text, background) >= 4.5, `${selector}: ${text} on ${background}`);
            }
            const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
            assert.equal(contrast(dark, 'rgb(0, 0, 0)') < 3, shown === 'dark', `the page's background ${dark}`);
            if (file) {
                mkdirSync(BUILD, { recursive: true });
                await framesDrawn(page);
                await page.screenshot({ path: join(BUILD, file) });
            }
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});
