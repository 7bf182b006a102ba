// The roster beside the map, in headless Chromium against the tests' own
// server: its rows and sorting, the band, "needed only" and time-window
// filters, hover and click between roster and map, hostile calls as text,
// every choice kept across a reload, and 1000 squares of 10 calls.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { describeGreatCircle, greatCircle } from '../../map/web/great-circle.js';
import { gridCentre } from '../../map/web/maidenhead.js';
import { drawnSquares, openMap, pagePoint, pointerUntil, setView, view, waitForSquares, withFixture } from './harness.mjs';
import { centre, collection } from './squares.mjs';

const setup = withFixture();

const INSTANCES = [
    { id: 'WSJT-X - 20', band: '20m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' },
    { id: 'WSJT-X - 6', band: '6m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' },
];
// Two bands; FN42 worked on 20 m, the others never worked.
const SQUARES = [
    { grid: 'FN31', calls: ['W1AW', 'K1XYZ'], callBands: ['20m', '6m'], bands: ['20m', '6m'], age: 4,
      colour: '#00c257', width: 1.5, workedBands: ['20m'], confirmedBands: [] },
    { grid: 'JO65', calls: ['OZ1ABC'], callBands: ['20m'], bands: ['20m'], age: 0, colour: '#ff0000', width: 1,
      workedBands: [], confirmedBands: [] },
    { grid: 'PM95', calls: ['JA1XYZ', 'JA2XYZ'], callBands: ['6m', '6m'], bands: ['6m'], age: 12,
      colour: '#3c3c3c', width: 1.5, workedBands: [], confirmedBands: [] },
];
const LOG = { files: 1, qsos: 10, skipped: 0, squaresWorked: 1, squaresConfirmed: 0 };

// The roster's rows as shown: call, square, band, minutes, km, bearing.
const rowTexts = (page) => page.$$eval('.kelvora-roster-row:not([hidden])', (rows) => rows.map((row) =>
    [...row.querySelectorAll('[role=cell]')].slice(0, 6).map((cell) => cell.textContent).join(' ')));
const calls = async (page) => (await rowTexts(page)).map((text) => text.split(' ')[0]);
async function waitForCalls(page, expected) {
    await page.waitForFunction((want) => [...document.querySelectorAll('.kelvora-roster-row:not([hidden])')]
        .map((row) => row.querySelector('.kelvora-col-call').textContent).join() === want.join(), expected);
}
const sortBy = (page, heading) => page.locator('.kelvora-roster-head button', { hasText: heading }).click();

describe('rows', () => {
    test('one row per call, with square, band, age, distance and bearing; sorted as asked, kept on reload',
        async () => {
            setup.server.collection = collection(SQUARES, {}, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 3);
            // Sorted by age to start with, then by call, then square.
            await waitForCalls(page, ['OZ1ABC', 'K1XYZ', 'W1AW', 'JA1XYZ', 'JA2XYZ']);
            // Distance and bearing from the station's FN42, as the hover
            // text gives them (great_circle.test.mjs checks those).
            const from = (grid) => describeGreatCircle(greatCircle(gridCentre('FN42'), centre(grid)))
                .replace(/ km, bearing (\d+)°/, ' $1');
            assert.deepEqual(await rowTexts(page), [
                `OZ1ABC JO65 20m 0 ${from('JO65')}`, `K1XYZ FN31 6m 4 ${from('FN31')}`, `W1AW FN31 20m 4 ${from('FN31')}`,
                `JA1XYZ PM95 6m 12 ${from('PM95')}`, `JA2XYZ PM95 6m 12 ${from('PM95')}`]);
            assert.equal(await page.locator('.kelvora-roster-count').textContent(), '5 calls');

            // One case a line: the heading clicked, the calls then.
            const SORTS = [
                ['Call', ['JA1XYZ', 'JA2XYZ', 'K1XYZ', 'OZ1ABC', 'W1AW']],
                ['Call', ['W1AW', 'OZ1ABC', 'K1XYZ', 'JA2XYZ', 'JA1XYZ']],
                ['km', ['K1XYZ', 'W1AW', 'OZ1ABC', 'JA1XYZ', 'JA2XYZ']],
                ['km', ['JA1XYZ', 'JA2XYZ', 'OZ1ABC', 'K1XYZ', 'W1AW']],
                ['Band', ['OZ1ABC', 'W1AW', 'JA1XYZ', 'JA2XYZ', 'K1XYZ']],
                ['Square', ['K1XYZ', 'W1AW', 'OZ1ABC', 'JA1XYZ', 'JA2XYZ']],
            ];
            for (const [heading, expected] of SORTS) {
                await sortBy(page, heading);
                await waitForCalls(page, expected);
            }
            assert.equal(await page.locator('.kelvora-roster-head [aria-sort=ascending]').textContent(), 'Square');
            await page.reload();
            await waitForCalls(page, ['K1XYZ', 'W1AW', 'OZ1ABC', 'JA1XYZ', 'JA2XYZ']);
            assert.deepEqual(errors, []);
            await context.close();
        });

    test('hostile calls show as their own characters and run nothing', async () => {
        const hostile = ['<img src=x onerror=alert(1)>', '<script>alert(2)</script>', '&amp;"\'>'];
        setup.server.collection = collection([{ grid: 'JO65', calls: hostile, age: 0, colour: '#ff0000', width: 3 }]);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 1);
        await sortBy(page, 'Call');
        await waitForCalls(page, [...hostile].sort());
        assert.equal(await page.locator('.kelvora-roster img, .kelvora-roster script').count(), 0);
        assert.equal(await page.evaluate(() => window.__kelvoraTest.dialogs), 0);
        assert.deepEqual(errors, []);
        await context.close();
    });
});

describe('filters', () => {
    test('the map\'s band choice, "needed only" and the time window, on the roster and the map', async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 3);
        await sortBy(page, 'Call');
        await waitForCalls(page, ['JA1XYZ', 'JA2XYZ', 'K1XYZ', 'OZ1ABC', 'W1AW']);

        await page.locator('.kelvora-band-list button', { hasText: /^20m$/ }).click();
        await waitForCalls(page, ['OZ1ABC', 'W1AW']);
        assert.equal(await page.locator('.kelvora-roster-count').textContent(), '2 of 5 calls');
        await page.locator('.kelvora-needed-only input').check();
        await waitForCalls(page, ['OZ1ABC']);
        await page.locator('.kelvora-band-list button', { hasText: /^all$/ }).click();
        await waitForCalls(page, ['JA1XYZ', 'JA2XYZ', 'K1XYZ', 'OZ1ABC']);
        assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden]) .kelvora-col-needed',
            (cells) => cells.map((c) => c.textContent)), ['new', 'new', 'new on 6m', 'new']);
        await page.locator('.kelvora-needed-only input').uncheck();

        // One case a line: the window, the calls in it, the squares drawn.
        const WINDOWS = [
            ['5', ['K1XYZ', 'OZ1ABC', 'W1AW'], 2],
            ['2', ['OZ1ABC'], 1],
            ['15', ['JA1XYZ', 'JA2XYZ', 'K1XYZ', 'OZ1ABC', 'W1AW'], 3],
            ['10', ['K1XYZ', 'OZ1ABC', 'W1AW'], 2],
        ];
        for (const [minutes, expected, drawn] of WINDOWS) {
            await page.locator('select[name=window]').selectOption(minutes);
            await waitForCalls(page, expected);
            await waitForSquares(page, drawn);
        }
        // Every choice stays across a reload.
        await page.reload();
        await waitForSquares(page, 2);
        await waitForCalls(page, ['K1XYZ', 'OZ1ABC', 'W1AW']);
        assert.equal(await page.locator('select[name=window]').inputValue(), '10');
        assert.deepEqual(errors, []);
        await context.close();
    });
});

test('the roster can be turned off, and stays off on reload', async () => {
    setup.server.collection = collection(SQUARES, {}, INSTANCES);
    const { page, context } = await openMap(setup.browser, setup.server.origin);
    await waitForSquares(page, 3);
    await waitForCalls(page, ['OZ1ABC', 'K1XYZ', 'W1AW', 'JA1XYZ', 'JA2XYZ']);
    await page.locator('input[name=roster]').uncheck();
    assert.equal(await page.locator('#roster').isHidden(), true);
    await page.reload();
    await waitForSquares(page, 3);
    assert.equal(await page.locator('#roster').isHidden(), true);
    assert.equal(await page.locator('.kelvora-roster-row').count(), 0, 'no rows made while it is off');
    await page.locator('input[name=roster]').check();
    await waitForCalls(page, ['OZ1ABC', 'K1XYZ', 'W1AW', 'JA1XYZ', 'JA2XYZ']);
    await context.close();
});

describe('between roster and map', () => {
    test('a row hovered highlights its square, a click centres the map there; a square hovered marks its rows',
        async () => {
            setup.server.collection = collection(SQUARES, {}, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 3);
            const weight = async (grid) => (await drawnSquares(page)).find((s) => s.grid === grid);
            const plain = await weight('PM95');
            await page.locator('.kelvora-roster-row', { hasText: 'JA2XYZ' }).hover();
            await page.waitForFunction(() => {
                let w = null;
                window.__kelvoraTest.maps[0].eachLayer((l) => { if (l.options.grid === 'PM95') w = l.options.weight; });
                return w > 1.5;
            });
            const lit = await weight('PM95');
            assert.equal(lit.colour, plain.colour, 'the highlight keeps the square\'s own colour');
            assert.ok(lit.fillOpacity > plain.fillOpacity);
            assert.equal((await weight('JO65')).width, 1, 'the others stay as they are');

            await page.locator('.kelvora-roster-row', { hasText: 'JA2XYZ' }).click();
            await page.waitForFunction(() => {
                const c = window.__kelvoraTest.maps[0].getCenter();
                return Math.abs(c.lat - 35.5) < 0.01 && Math.abs(c.lng - 139) < 0.01;
            });
            assert.ok((await view(page)).zoom >= 4);
            await page.mouse.move(5, 790);
            await page.waitForFunction(() => {
                let w = null;
                window.__kelvoraTest.maps[0].eachLayer((l) => { if (l.options.grid === 'PM95') w = l.options.weight; });
                return w === 1.5;
            });

            await setView(page, centre('FN31'), 5);
            const at = await pagePoint(page, centre('FN31'));
            const highlighted = page.locator('.kelvora-roster-row.kelvora-highlighted');
            await pointerUntil(page, at, async () => (await highlighted.count()) === 2);
            assert.deepEqual(await page.$$eval('.kelvora-roster-row.kelvora-highlighted .kelvora-col-call',
                (cells) => cells.map((c) => c.textContent).sort()), ['K1XYZ', 'W1AW']);
            await pointerUntil(page, { x: 5, y: 790 }, async () => (await page.locator('.kelvora-highlighted').count()) === 0);
            assert.deepEqual(errors, []);
            await context.close();
        });
});

describe('many', () => {
    test('1000 squares of 10 calls: every call counted, the rows in view drawn, the last reached by scrolling',
        async () => {
            const LETTERS = 'ABCDEFGHIJKLMNOPQR';
            const squares = Array.from({ length: 1000 }, (_, i) => ({
                grid: `${LETTERS[i % 18]}${LETTERS[Math.floor(i / 18) % 18]}${Math.floor(i / 324)}${i % 7}`,
                calls: Array.from({ length: 10 }, (_, k) => `Q${k}${String(i).padStart(4, '0')}`),
                callBands: Array(10).fill('20m'), bands: ['20m'], age: i % 10, colour: '#ff0000', width: 3,
            }));
            setup.server.collection = collection(squares, {}, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 1000);
            await page.locator('.kelvora-roster-count', { hasText: '10000 calls' }).waitFor();
            const inPage = await page.locator('.kelvora-roster-row').count();
            assert.ok(inPage > 10 && inPage < 80, `${inPage} row elements for 10000 rows`);
            await sortBy(page, 'Call');
            await sortBy(page, 'Call');
            await page.waitForFunction(() => document.querySelector('.kelvora-roster-row .kelvora-col-call')
                .textContent === 'Q90999');
            await page.locator('.kelvora-roster-body').evaluate((body) => { body.scrollTop = body.scrollHeight; });
            await page.waitForFunction(() => [...document.querySelectorAll('.kelvora-roster-row:not([hidden])')]
                .some((row) => row.querySelector('.kelvora-col-call').textContent === 'Q00000'));
            assert.deepEqual(errors, []);
            await context.close();
        });
});
