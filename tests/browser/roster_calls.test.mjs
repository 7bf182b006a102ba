// What the roster says of each call, in headless Chromium against the tests'
// own server: its own minutes, its mark (CQ with its target, calling me),
// mode, snr, country, continent, zones and the strongest kind of need,
// sorted and filtered; the layout from a wide screen to a phone (one line a
// row or two, the headings above their columns, a call never apart from its
// mark, Call and Needed always there, every Call button pressable); and a
// square's texts at 1366 x 768, clear of the map's controls and one at a tap.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { openMap, pagePoint, pointerUntil, setView, waitForSquares, withFixture } from './harness.mjs';
import { centre, collection } from './squares.mjs';

const setup = withFixture();

const INSTANCES = [{ id: 'WSJT-X', band: '20m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' }];
const LOG = { files: 1, qsos: 580, skipped: 0, squaresWorked: 1, squaresConfirmed: 0 };
const ENTITIES = { 339: 'Japan', 497: 'Croatia', 291: 'United States' };

// JA1ABC calls CQ DX on 20 m with a JA worked on 40 m only (new DXCC on
// 20 m); 9A5GM calls the operator (K1ABC); W1AW, heard 2 minutes ago in a
// square whose newest call is 0 minutes old, works someone else.
const PM95 = { grid: 'PM95', calls: ['JA1ABC'], callBands: ['20m'], bands: ['20m'], age: 0, colour: '#ff0000',
    width: 1, workedBands: [], confirmedBands: [], callsWorked: [null], callsReply: [['WSJT-X']],
    callsAge: [0], callsSnr: [-7], callsDt: [0.3], callsMode: ['FT8'], callsMessage: ['CQ DX JA1ABC PM95'],
    callsKind: ['cq'], callsCq: ['DX'], callsDxcc: [339], callsCont: ['AS'], callsCqZone: [25], callsItuZone: [45],
    callsNeeded: [['dxccBand', 'square']] };
const JN75 = { grid: 'JN75', calls: ['9A5GM'], callBands: ['20m'], bands: ['20m'], age: 1, colour: '#ff6a00',
    width: 1, workedBands: ['20m'], confirmedBands: [], callsWorked: [null], callsReply: [['WSJT-X']],
    callsAge: [1], callsSnr: [3], callsDt: [-0.1], callsMode: ['FT4'], callsMessage: ['K1ABC 9A5GM JN75'],
    callsKind: ['me'], callsCq: [null], callsDxcc: [497], callsCont: ['EU'], callsCqZone: [15], callsItuZone: [28],
    callsNeeded: [['cqZone']] };
const FN31 = { grid: 'FN31', calls: ['W1AW', 'K1XYZ'], callBands: ['20m', '20m'], bands: ['20m'], age: 0,
    colour: '#ff0000', width: 1.5, workedBands: ['20m'], confirmedBands: [], callsWorked: ['band', null],
    callsReply: [['WSJT-X'], ['WSJT-X']], callsAge: [2, 0], callsSnr: [-15, -2], callsDt: [0.1, 0.2],
    callsMode: ['FT8', 'FT8'], callsMessage: ['N0XYZ W1AW R-11', 'CQ K1XYZ FN31'], callsKind: ['other', 'cq'],
    callsCq: [null, ''], callsDxcc: [291, 291], callsCont: ['NA', 'NA'], callsCqZone: [5, 5], callsItuZone: [8, 8],
    callsNeeded: [[], []] };

const cellsOf = (page, keys) => page.$$eval('.kelvora-roster-row:not([hidden])', (rows, wanted) => rows.map((row) =>
    wanted.map((key) => row.querySelector(`.kelvora-col-${key}`).textContent)), keys);
const KEYS = ['call', 'kind', 'mode', 'age', 'snr', 'dt', 'country', 'cont', 'cqZone', 'ituZone', 'needed'];
async function waitForCalls(page, expected) {
    await page.waitForFunction((want) => [...document.querySelectorAll('.kelvora-roster-row:not([hidden])')]
        .map((row) => row.querySelector('.kelvora-col-call').textContent).join() === want.join(), expected);
}

describe('the columns', () => {
    test('each call with its own minutes, mark, mode, snr, Delta time, country, zones and need', async () => {
        setup.server.collection = collection([PM95, JN75, FN31], {}, INSTANCES, LOG, ENTITIES);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
            { viewport: { width: 1920, height: 1080 } });
        await waitForSquares(page, 3);
        await page.locator('.kelvora-roster-head button', { hasText: /^Call$/ }).click();
        await waitForCalls(page, ['9A5GM', 'JA1ABC', 'K1XYZ', 'W1AW']);
        assert.deepEqual(await cellsOf(page, KEYS), [
            ['9A5GM', 'me', 'FT4', '1', '3', '-0.1', 'Croatia', 'EU', '15', '28', 'new zone'],
            ['JA1ABC', 'CQ DX', 'FT8', '0', '-7', '0.3', 'Japan', 'AS', '25', '45', 'new DXCC on 20m'],
            ['K1XYZ', 'CQ', 'FT8', '0', '-2', '0.2', 'United States', 'NA', '5', '8', 'worked'],
            // Heard 2 minutes ago, while its square's newest call is 0.
            ['W1AW', '', 'FT8', '2', '-15', '0.1', 'United States', 'NA', '5', '8', 'worked'],
        ]);
        assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden])', (rows) => rows.map((row) =>
            row.dataset.kind)), ['me', 'cq', 'cq', 'other']);
        // The message heard is the row's hover text.
        assert.match(await page.locator('.kelvora-roster-row', { hasText: 'JA1ABC' }).getAttribute('title'),
            /^CQ DX JA1ABC PM95\nJapan\n/);

        // One case a line: the heading clicked, the calls then.
        const SORTS = [
            ['Msg', ['9A5GM', 'JA1ABC', 'K1XYZ', 'W1AW']],
            ['Needed', ['JA1ABC', '9A5GM', 'K1XYZ', 'W1AW']],
            ['dB', ['9A5GM', 'K1XYZ', 'JA1ABC', 'W1AW']],
            ['Min', ['JA1ABC', 'K1XYZ', '9A5GM', 'W1AW']],
            ['Country', ['9A5GM', 'JA1ABC', 'K1XYZ', 'W1AW']],
        ];
        for (const [heading, expected] of SORTS) {
            await page.locator('.kelvora-roster-head button', { hasText: new RegExp(`^${heading}$`) }).click();
            await waitForCalls(page, expected);
        }

        // One case a line: the calls shown by message, then needed only for
        // the kinds left ticked, the calls left.
        const FILTERS = [
            ['cq', [], ['JA1ABC', 'K1XYZ']],
            ['me', [], ['9A5GM']],
            ['cqOrMe', [], ['9A5GM', 'JA1ABC', 'K1XYZ']],
            ['all', ['dxcc', 'dxccBand', 'cqZone', 'square', 'squareBand'], ['9A5GM', 'JA1ABC']],
            ['all', ['cqZone'], ['9A5GM']],
        ];
        for (const [calls, kinds, expected] of FILTERS) {
            await page.locator('select[name=calls]').selectOption(calls);
            const neededOnly = kinds.length > 0;
            await page.locator('.kelvora-needed-only input').setChecked(neededOnly);
            if (neededOnly) {
                await page.locator('.kelvora-needed-kinds summary').click();
                for (const box of await page.locator('.kelvora-needed-kind-list input').all()) {
                    await box.setChecked(kinds.includes(await box.getAttribute('value')));
                }
                await page.locator('.kelvora-needed-kinds summary').click();
            }
            await waitForCalls(page, expected);
        }
        // Kept across a reload.
        await page.reload();
        await waitForCalls(page, ['9A5GM']);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('the rows take the colours of the map\'s legend: by their own age, or by what the square is to the log',
        async () => {
            setup.server.collection = collection([PM95, JN75, FN31], {}, INSTANCES, LOG, ENTITIES);
            const { page, context } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 3);
            const colours = () => page.$$eval('.kelvora-roster-row:not([hidden])', (rows) => Object.fromEntries(
                rows.map((row) => [row.querySelector('.kelvora-col-call').textContent,
                    row.style.getPropertyValue('--kelvora-row-colour')])));
            await page.waitForFunction(() => document.querySelectorAll('.kelvora-roster-row:not([hidden])').length === 4);
            const legend = await page.$$eval('.kelvora-legend .kelvora-swatch', (s) => s.map((e) => getComputedStyle(e).borderColor));
            const byAge = await colours();
            assert.deepEqual(byAge, { JA1ABC: '#ff0000', K1XYZ: '#ff0000', '9A5GM': '#ff6a00', W1AW: '#e6b800' });
            assert.ok(legend.length >= 3);
            await page.locator('select[name=colourBy]').selectOption('needed');
            const byNeeded = await colours();
            // PM95 never worked, JN75 and FN31 worked on 20 m, the band heard.
            assert.deepEqual(byNeeded, { JA1ABC: '#e4007c', K1XYZ: '#1f78d1', '9A5GM': '#1f78d1', W1AW: '#1f78d1' });
            await context.close();
        });

    test('absent country lists read as unknown: the columns empty, the rest as before', async () => {
        const { callsDxcc, callsCont, callsCqZone, callsItuZone, callsNeeded, ...bare } = PM95;
        setup.server.collection = collection([bare], {}, INSTANCES, LOG);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 1);
        await waitForCalls(page, ['JA1ABC']);
        assert.deepEqual(await cellsOf(page, KEYS),
            [['JA1ABC', 'CQ DX', 'FT8', '0', '-7', '0.3', '', '', '', '', 'new']]);
        assert.deepEqual(errors, []);
        await context.close();
    });
});

// Many calls, so that the roster scrolls: 40 squares of 3 calls, every kind
// of mark and need among them, the longest Needed text included.
const MANY = Array.from({ length: 40 }, (_, i) => {
    const grid = `${'ABCDEFGHIJKLMNOPQR'[i % 18]}${'FGHIJKL'[i % 7]}${i % 10}${(i * 3) % 10}`;
    const calls = [0, 1, 2].map((k) => `Q${k}${String(i).padStart(2, '0')}ABC`);
    return { grid, calls, callBands: ['160m', '20m', '6m'], bands: ['160m', '20m', '6m'], age: i % 15,
        colour: '#ff0000', width: 3, workedBands: [], confirmedBands: [], callsWorked: [null, null, null],
        callsReply: [['WSJT-X'], ['WSJT-X'], ['WSJT-X']], callsAge: [i % 15, 0, 1], callsSnr: [-24, 10, -3],
        callsDt: [0.1, -0.4, 1.2], callsMode: ['FT8', 'FT4', 'MSK144'],
        callsMessage: [`CQ POTA ${calls[0]} ${grid}`, `K1ABC ${calls[1]} ${grid}`, `W9XYZ ${calls[2]} -12`],
        callsKind: ['cq', 'me', 'other'], callsCq: ['POTA', null, null], callsDxcc: [339, 497, 291],
        callsCont: ['AS', 'EU', 'NA'], callsCqZone: [25, 15, 5], callsItuZone: [45, 28, 8],
        callsNeeded: [['dxccBand'], ['dxcc'], ['squareBand']] };
});

describe('the layout', () => {
    // One case a line: the window, the lines a row takes, the columns shown
    // and those folded away.
    const SIZES = [
        [1920, 1080, 1, ['kind', 'call', 'mode', 'age', 'snr', 'dt', 'grid', 'band', 'km', 'bearing', 'country', 'cont',
            'cqZone', 'ituZone', 'needed', 'action'], []],
        [1366, 768, 2, ['kind', 'call', 'mode', 'age', 'snr', 'dt', 'grid', 'band', 'km', 'bearing', 'country', 'cont',
            'cqZone', 'needed', 'action'], ['ituZone']],
        [390, 844, 3, ['kind', 'call', 'mode', 'age', 'snr', 'grid', 'band', 'country', 'cont', 'cqZone', 'needed',
            'action'], ['dt', 'km', 'bearing', 'ituZone']],
    ];
    for (const [width, height, lines, shown, folded] of SIZES) {
        test(`at ${width} x ${height}: ${lines} line${lines === 1 ? '' : 's'} a row, the headings above their cells`,
            async () => {
                setup.server.collection = collection(MANY, {}, INSTANCES, LOG, ENTITIES);
                const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
                    { viewport: { width, height } });
                await waitForSquares(page, MANY.length);
                await page.locator('.kelvora-roster').scrollIntoViewIfNeeded();
                const layout = await page.evaluate(() => {
                    const box = (element) => element.getBoundingClientRect();
                    const roster = document.querySelector('.kelvora-roster-table');
                    const rows = [...document.querySelectorAll('.kelvora-roster-row:not([hidden])')];
                    const visible = (element) => getComputedStyle(element).display !== 'none';
                    const heads = Object.fromEntries([...document.querySelectorAll('.kelvora-roster-head button')]
                        .filter(visible).map((b) => [b.dataset.key, box(b)]));
                    const first = rows[0];
                    const cells = Object.fromEntries([...first.children].filter(visible)
                        .map((cell) => [cell.className.replace('kelvora-col-', ''), box(cell)]));
                    return {
                        shown: Object.keys(cells),
                        // Each heading starts where its cells start.
                        misplaced: Object.keys(heads).filter((key) => Math.abs(heads[key].left - cells[key].left) > 1),
                        // Every row's call beside its mark, on one line.
                        apart: rows.filter((row) => {
                            const call = box(row.querySelector('.kelvora-col-call'));
                            const mark = box(row.querySelector('.kelvora-col-kind'));
                            return !(call.top < mark.bottom && mark.top < call.bottom);
                        }).length,
                        lines: new Set(Object.values(cells).map((r) => Math.round(r.top + r.height / 2))).size,
                        wider: roster.scrollWidth > roster.clientWidth || box(roster).right > window.innerWidth,
                        cut: rows.map((row) => row.querySelector('.kelvora-col-needed')).filter((cell) =>
                            cell.scrollWidth > cell.clientWidth || box(cell).right > window.innerWidth)
                            .map((cell) => `${cell.textContent}: ${cell.scrollWidth} in ${cell.clientWidth}`),
                        neededTexts: [...new Set(rows.map((row) => row.querySelector('.kelvora-col-needed').textContent))],
                        // Every heading (the sort's arrow too) and every mark whole.
                        cutHeadings: [...document.querySelectorAll('.kelvora-roster-head button')].filter(visible)
                            .filter((b) => b.scrollWidth > b.clientWidth).map((b) => `${b.textContent}: ${b.scrollWidth} in ${b.clientWidth}`),
                        cutMarks: rows.map((row) => row.querySelector('.kelvora-col-kind'))
                            .filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent),
                    };
                });
                assert.deepEqual([...layout.shown].sort(), [...shown].sort());
                for (const key of folded) assert.ok(!layout.shown.includes(key), key);
                assert.deepEqual(layout.misplaced, []);
                assert.equal(layout.apart, 0);
                assert.equal(layout.lines, lines);
                assert.equal(layout.wider, false);
                assert.deepEqual(layout.cut, []);
                assert.deepEqual(layout.cutHeadings, []);
                assert.deepEqual(layout.cutMarks, []);
                assert.ok(layout.neededTexts.includes('new DXCC on 160m'), JSON.stringify(layout.neededTexts));
                assert.deepEqual(errors, []);
                await context.close();
            });
    }

    test('on a 390 px screen the Call button of every row can be pressed', async () => {
        setup.server.collection = collection(MANY, {}, INSTANCES, LOG, ENTITIES);
        setup.server.replies = [];
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
            { viewport: { width: 390, height: 844 } });
        await waitForSquares(page, MANY.length);
        await page.locator('.kelvora-roster-head button', { hasText: /^Call$/ }).click();
        await page.locator('.kelvora-side').evaluate((side) => side.scrollIntoView({ block: 'start' }));
        // Scrolled through a row at a time, as a finger would: each row's
        // Call button, once it is wholly in view, is what a tap at its middle
        // finds, on the screen.
        const pressable = await page.evaluate(async () => {
            const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
            const body = document.querySelector('.kelvora-roster-body');
            const found = new Set();
            for (let top = 0; ; top += 20) {
                body.scrollTop = top;
                await frame();
                const view = body.getBoundingClientRect();
                for (const row of body.querySelectorAll('.kelvora-roster-row:not([hidden])')) {
                    const button = row.querySelector('.kelvora-call-button');
                    const b = button.getBoundingClientRect();
                    if (b.top < view.top || b.bottom > Math.min(view.bottom, window.innerHeight)) continue;
                    const x = b.left + b.width / 2;
                    const y = b.top + b.height / 2;
                    if (b.width > 0 && x >= 0 && b.right <= window.innerWidth && !button.disabled
                        && document.elementFromPoint(x, y) === button) {
                        found.add(row.querySelector('.kelvora-col-call').textContent);
                    }
                }
                if (body.scrollTop + body.clientHeight >= body.scrollHeight || body.scrollTop < top) break;
            }
            return [...found].sort();
        });
        assert.deepEqual(pressable, MANY.flatMap((square) => square.calls).sort());
        // And pressing one calls it.
        await page.locator('.kelvora-roster-row:not([hidden]) .kelvora-call-button').first().click();
        await page.waitForFunction(() => document.querySelector('.kelvora-roster-status').textContent !== '');
        assert.equal(setup.server.replies.length, 1);
        assert.deepEqual(errors, []);
        await context.close();
    });
});

describe('a square\'s texts at 1366 x 768', () => {
    // Ten calls, so that the list with its Call buttons is tall; every band,
    // so that the band control is as large as it gets.
    const BANDS = ['160m', '80m', '60m', '40m', '30m', '20m', '17m', '15m', '12m', '10m', '6m', '2m'];
    const calls = Array.from({ length: 10 }, (_, k) => `Q${k}XYZ`);
    const squares = [{ grid: 'JN75', calls, callBands: BANDS.slice(0, 10), bands: BANDS.slice(0, 10), age: 0,
        colour: '#ff0000', width: 3, callsReply: calls.map(() => ['WSJT-X']) },
    { grid: 'AA00', calls: ['Q1AA'], callBands: ['6m'], bands: ['6m', '2m', '60m', '17m', '12m'], age: 0,
        colour: '#ff0000', width: 1 }];
    const controlsOver = (page, selector) => page.evaluate((sel) => {
        const text = document.querySelector(sel).getBoundingClientRect();
        return [...document.querySelectorAll('.leaflet-control')].map((c) => c.getBoundingClientRect())
            .filter((r) => r.width > 0 && r.left < text.right && r.right > text.left && r.top < text.bottom
                && r.bottom > text.top).map((r) => JSON.stringify([r, text]));
    }, selector);
    // Moves the map so that JN75 lies just below the band control's corner.
    const underBands = (page) => page.evaluate((at) => {
        const map = window.__kelvoraTest.maps[0];
        const bands = document.querySelector('.kelvora-bands').getBoundingClientRect();
        const box = map.getContainer().getBoundingClientRect();
        const p = map.latLngToContainerPoint(at);
        const target = { x: bands.left - box.left + 30, y: bands.bottom - box.top + 30 };
        return new Promise((resolve) => {
            map.once('moveend', () => resolve());
            map.panBy([p.x - target.x, p.y - target.y], { animate: false });
        });
    }, centre('JN75'));

    test('the list and its Call buttons lie under no control; a tap opens the list alone', async () => {
        setup.server.collection = collection(squares, {}, INSTANCES);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
            { viewport: { width: 1366, height: 768 } });
        await waitForSquares(page, 2);
        await setView(page, centre('JN75'), 5);
        await underBands(page);
        const at = await pagePoint(page, centre('JN75'));
        await page.mouse.click(at.x, at.y);
        await page.locator('.kelvora-popup').waitFor();
        assert.deepEqual(await controlsOver(page, '.kelvora-popup .leaflet-popup-content-wrapper'), []);
        const buttons = await page.locator('.kelvora-popup .kelvora-call-button').all();
        assert.equal(buttons.length, 10);
        for (const button of buttons) {
            assert.ok(await button.evaluate((element) => {
                const r = element.getBoundingClientRect();
                return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === element;
            }));
        }
        // The hover text stays shut while the list is open, the pointer on the square still.
        const now = await pagePoint(page, centre('JN75'));
        await page.mouse.move(now.x + 3, now.y + 2);
        await page.mouse.move(now.x - 3, now.y - 2);
        const open = await page.evaluate(() => {
            const shown = [];
            window.__kelvoraTest.maps[0].eachLayer((layer) => {
                if (layer.options.grid && layer.isTooltipOpen()) shown.push(`${layer.options.grid} hover text`);
                if (layer.options.grid && layer.isPopupOpen()) shown.push(`${layer.options.grid} list`);
            });
            return shown;
        });
        assert.deepEqual(open, ['JN75 list']);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('the hover text moves off the band control it would lie under', async () => {
        setup.server.collection = collection(squares, {}, INSTANCES);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
            { viewport: { width: 1366, height: 768 } });
        await waitForSquares(page, 2);
        await setView(page, centre('JN75'), 5);
        await underBands(page);
        const at = await pagePoint(page, centre('JN75'));
        const tip = page.locator('.kelvora-tooltip', { hasText: 'JN75' });
        await pointerUntil(page, at, () => tip.isVisible());
        assert.deepEqual(await controlsOver(page, '.kelvora-tooltip'), []);
        assert.deepEqual(errors, []);
        await context.close();
    });
});
