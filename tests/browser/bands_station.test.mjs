// The map page once WSJT-X has sent a Status, in headless Chromium against
// the tests' own server: the band filter shows each band's squares alone and
// keeps its choice across redraws, the own station's marker stands at the
// centre of the newest Status's grid, a square's hover text gives the
// distance and bearing from it and the band of each call, every such text
// stays text, and without any Status the page shows none of it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { drawnSquares, openMap, pagePoint, pointerUntil, setView, waitForSquares, withFixture } from './harness.mjs';
import { centre, collection } from './squares.mjs';

import { greatCircle } from '../../map/web/great-circle.js';
import { gridCentre } from '../../map/web/maidenhead.js';

const setup = withFixture();

// Two instances, the one on 40 m the newest; squares on 20 m, on 40 m, on
// both, and one heard only from an instance that sent no Status.
const INSTANCES = [
    { id: 'WSJT-X - 40', band: '40m', mode: 'FT8', call: 'K1ABC', grid: 'FN42ab' },
    { id: 'WSJT-X - 20', band: '20m', mode: 'FT4', call: 'K1ABC', grid: 'JO65' },
];
const SQUARES = [
    { grid: 'FN42', calls: ['Q1AAA', 'Q2BBB'], callBands: ['20m', '40m'], bands: ['40m', '20m'], age: 1,
      colour: '#ff6a00', width: 1.5 },
    { grid: 'JO65', calls: ['Q3CCC'], callBands: ['40m'], bands: ['40m'], age: 0, colour: '#ff0000', width: 1.0 },
    { grid: 'PM95', calls: ['JA1XYZ'], callBands: ['20m'], bands: ['20m'], age: 4, colour: '#00c257', width: 1.0 },
    { grid: 'KP20', calls: ['OH2XX'], callBands: [null], bands: [], age: 2, colour: '#e6b800', width: 1.0 },
];

const grids = async (page) => (await drawnSquares(page)).map((s) => s.grid);
const toggles = (page) => page.$$eval('.kelvora-band-list button',
    (buttons) => buttons.map((b) => `${b.textContent}${b.getAttribute('aria-pressed') === 'true' ? '*' : ''}`));
const click = (page, text) => page.locator('.kelvora-band-list button', { hasText: new RegExp(`^${text}$`) }).click();

async function waitForGrids(page, expected) {
    await page.waitForFunction((want) => {
        const map = window.__kelvoraTest.maps[0];
        const shown = [];
        map.eachLayer((layer) => {
            if (layer instanceof L.Polygon && layer.options.pane === 'squares') {
                shown.push(layer.options.grid);
            }
        });
        return shown.sort().join() === want.join();
    }, expected);
}

describe('band filter', () => {
    // One case a line: the toggles clicked from the start, what the filter
    // then shows pressed (*), and the squares drawn.
    const CASES = [
        [[], ['all*', '40m', '20m'], ['FN42', 'JO65', 'KP20', 'PM95']],
        [['20m'], ['all', '40m', '20m*'], ['FN42', 'PM95']],
        [['40m'], ['all', '40m*', '20m'], ['FN42', 'JO65']],
        [['20m', '40m'], ['all', '40m*', '20m*'], ['FN42', 'JO65', 'PM95']],
        [['20m', '40m', '20m'], ['all', '40m*', '20m'], ['FN42', 'JO65']],
        [['20m', 'all'], ['all*', '40m', '20m'], ['FN42', 'JO65', 'KP20', 'PM95']],
        [['40m', '40m'], ['all*', '40m', '20m'], ['FN42', 'JO65', 'KP20', 'PM95']],
    ];
    for (const [clicks, shown, drawn] of CASES) {
        test(`after ${clicks.join(', ') || 'nothing'}: ${drawn.join(' ')}`, async () => {
            setup.server.collection = collection(SQUARES, {}, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, SQUARES.length);
            for (const band of clicks) await click(page, band);
            assert.deepEqual(await toggles(page), shown);
            await waitForGrids(page, drawn);
            assert.deepEqual(await grids(page), drawn);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }

    test('the choice stays across redraws, and a band on keeps its toggle while no square has it', async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES);
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true });
        await waitForSquares(page, SQUARES.length);
        await setView(page, [45, -60], 3);
        await click(page, '40m');
        await waitForGrids(page, ['FN42', 'JO65']);
        const before = await drawnSquares(page);

        // A new square on 40 m and one on 20 m: only the first is drawn; the
        // squares kept keep their polygons.
        const more = [...SQUARES,
            { grid: 'IO91', calls: ['G4XYZ'], callBands: ['40m'], bands: ['40m'], age: 0, colour: '#ff0000', width: 1 },
            { grid: 'EN37', calls: ['W9XYZ'], callBands: ['20m'], bands: ['20m'], age: 0, colour: '#ff0000', width: 1 }];
        setup.server.collection = collection(more, {}, INSTANCES);
        await page.clock.runFor(10500);
        await waitForGrids(page, ['FN42', 'IO91', 'JO65']);
        assert.deepEqual(await toggles(page), ['all', '40m*', '20m']);
        const now = await drawnSquares(page);
        for (const square of before) assert.equal(now.find((s) => s.grid === square.grid).id, square.id, square.grid);

        // No square on 40 m any more: its toggle stays, pressed, and so does
        // the choice; switched off, every square shows again.
        setup.server.collection = collection(more.filter((s) => !s.bands.includes('40m')), {}, INSTANCES);
        await page.clock.runFor(10500);
        await waitForGrids(page, []);
        assert.deepEqual(await toggles(page), ['all', '40m*', '20m']);
        await click(page, '40m');
        await waitForGrids(page, ['EN37', 'KP20', 'PM95']);
        await page.clock.runFor(10500);
        assert.deepEqual(await toggles(page), ['all*', '20m']);
        await context.close();
    });
});

describe('own station', () => {
    test('a marker at the centre of the newest Status\'s grid, and the distance, bearing and bands on hover',
        async () => {
            setup.server.collection = collection(SQUARES, {}, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, SQUARES.length);
            const marker = await page.evaluate(() => {
                const map = window.__kelvoraTest.maps[0];
                const found = [];
                map.eachLayer((layer) => {
                    if (layer instanceof L.Marker && layer.options.icon.options.className === 'kelvora-station') {
                        const { lat, lng } = layer.getLatLng();
                        found.push([lat, lng]);
                    }
                });
                return found;
            });
            const [lat, lon] = gridCentre('FN42ab');
            assert.equal(marker.length, 1);
            assert.ok(Math.abs(marker[0][0] - lat) < 1e-9 && Math.abs(marker[0][1] - lon) < 1e-9, `${marker}`);
            assert.ok(Math.abs(lat - 42.0625) < 1e-9 && Math.abs(lon - -71.9583) < 1e-4);

            const station = page.locator('.leaflet-marker-icon.kelvora-station');
            await station.hover();
            const stationTip = page.locator('.kelvora-tooltip', { hasText: 'Own station' });
            await stationTip.waitFor();
            assert.equal(await stationTip.locator('.kelvora-station-name').textContent(), 'K1ABC FN42ab');
            await page.mouse.move(5, 400);
            await stationTip.waitFor({ state: 'detached' });

            // Each square's hover text: the distance and bearing from the
            // station to the square's centre, and each call with its band.
            const HOVER = [
                ['JO65', 'Q3CCC 40m', [['Q3CCC', '40m']]],
                ['PM95', 'JA1XYZ 20m', [['JA1XYZ', '20m']]],
                ['FN42', 'Q1AAA 20m Q2BBB 40m', [['Q1AAA', '20m'], ['Q2BBB', '40m']]],
                ['KP20', 'OH2XX', []],
            ];
            for (const [grid, shownCalls, perCall] of HOVER) {
                await setView(page, centre(grid), 5);
                const at = await pagePoint(page, centre(grid));
                await page.mouse.move(at.x, at.y);
                const tip = page.locator('.kelvora-tooltip', { hasText: grid });
                await tip.waitFor();
                const { km, bearing } = greatCircle(gridCentre('FN42ab'), centre(grid));
                const text = await tip.locator('.kelvora-distance').textContent();
                const match = /^(\d+) km, bearing (\d+)°$/.exec(text);
                assert.ok(match, text);
                assert.ok(Math.abs(Number(match[1]) - km) <= 0.5, `${grid}: ${text} against ${km} km`);
                assert.ok(Math.abs(Number(match[2]) - bearing) <= 0.5, `${grid}: ${text} against ${bearing}`);
                assert.equal(await tip.locator('.kelvora-calls').textContent(), shownCalls);
                const calls = await tip.locator('.kelvora-call').evaluateAll((items) => items.map((item) =>
                    [item.firstChild.textContent, item.querySelector('.kelvora-call-band')?.textContent ?? null]));
                assert.deepEqual(calls, perCall);
                await pointerUntil(page, { x: 5, y: 400 }, async () => (await tip.count()) === 0);
            }
            assert.deepEqual(errors, []);
            await context.close();
        });

    test('the newest Status with a usable grid is the station; it moves when a newer one comes', async () => {
        const instances = [{ id: 'no grid', band: null, mode: 'FT8', call: 'Q0AAA', grid: '' },
            { id: 'long grid', band: '20m', mode: 'FT8', call: 'Q0BBB', grid: 'FN42ab12' }, ...INSTANCES];
        setup.server.collection = collection(SQUARES, {}, instances);
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true });
        await waitForSquares(page, SQUARES.length);
        const stationAt = () => page.evaluate(() => {
            let at = null;
            window.__kelvoraTest.maps[0].eachLayer((layer) => {
                if (layer instanceof L.Marker && layer.options.icon.options.className === 'kelvora-station') {
                    at = [layer.getLatLng().lat, layer.getLatLng().lng];
                }
            });
            return at;
        });
        assert.deepEqual(await stationAt(), gridCentre('FN42ab'));
        setup.server.collection = collection(SQUARES, {}, [INSTANCES[1], INSTANCES[0]]);
        await page.clock.runFor(10500);
        await page.waitForFunction((want) => {
            let at = null;
            window.__kelvoraTest.maps[0].eachLayer((layer) => {
                if (layer instanceof L.Marker && layer.options.icon.options.className === 'kelvora-station') {
                    at = layer.getLatLng();
                }
            });
            return at && at.lat === want[0] && at.lng === want[1];
        }, gridCentre('JO65'));
        // The squares' hover texts measure from the new place (each made
        // when it opens).
        const distance = await page.evaluate(() => {
            let text = null;
            window.__kelvoraTest.maps[0].eachLayer((layer) => {
                if (layer instanceof L.Polygon && layer.options.grid === 'JO65') {
                    text = layer.getTooltip().getContent()(layer).querySelector('.kelvora-distance').textContent;
                }
            });
            return text;
        });
        assert.equal(distance, '0 km, bearing 0°');
        await context.close();
    });
});

describe('texts', () => {
    test('hostile bands, calls and grids show as their own characters and run nothing', async () => {
        const hostile = '<img src=x onerror=alert(1)>';
        const instances = [{ id: hostile, band: hostile, mode: hostile, call: '<script>alert(2)</script>', grid: 'JO65' }];
        const squares = [{ grid: 'JO65', calls: [hostile], callBands: ['<b>x</b>'], bands: [hostile], age: 0,
            colour: '#ff0000', width: 1.0 }];
        setup.server.collection = collection(squares, {}, instances);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 1);
        assert.deepEqual(await toggles(page), ['all*', hostile]);
        await setView(page, centre('JO65'), 5);
        const at = await pagePoint(page, centre('JO65'));
        await page.mouse.move(at.x + 15, at.y + 10);
        const tip = page.locator('.kelvora-tooltip', { hasText: 'JO65' });
        await tip.waitFor();
        assert.equal(await tip.locator('.kelvora-calls').textContent(), `${hostile} <b>x</b>`);
        await page.locator('.leaflet-marker-icon.kelvora-station').hover();
        await page.locator('.kelvora-tooltip', { hasText: 'Own station' }).waitFor();
        assert.equal(await page.locator('.kelvora-station-name').textContent(), '<script>alert(2)</script> JO65');
        assert.equal(await page.locator('img[src=x], .leaflet-pane script, .kelvora-tooltip b').count(), 0);
        assert.equal(await page.evaluate(() => window.__kelvoraTest.dialogs), 0);
        assert.deepEqual(errors, []);
        await context.close();
    });
});

describe('without a Status', () => {
    // The documents of a program that has heard no Status: without the new
    // fields at all, and with them empty.
    const PLAIN = SQUARES.map(({ grid, calls, age, colour, width }) => ({ grid, calls, age, colour, width }));
    const DOCUMENTS = [
        ['without bands or instances', collection(PLAIN)],
        ['with no band known and no instance', collection(
            PLAIN.map((s) => ({ ...s, bands: [], callBands: s.calls.map(() => null) })), {}, [])],
    ];
    for (const [name, document] of DOCUMENTS) {
        test(`${name}: no filter, no station, no distance, the calls alone`, async () => {
            setup.server.collection = document;
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, SQUARES.length);
            assert.equal(await page.locator('.kelvora-bands').isHidden(), true);
            assert.equal(await page.locator('.kelvora-station').count(), 0);
            const at = await pagePoint(page, centre('FN42'));
            await page.mouse.move(at.x, at.y);
            const tip = page.locator('.kelvora-tooltip');
            await tip.waitFor();
            assert.equal(await tip.locator('.kelvora-distance').count(), 0);
            assert.equal(await tip.locator('.kelvora-calls').textContent(), 'Q1AAA Q2BBB');
            assert.equal(await tip.locator('.kelvora-call').count(), 0);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});
