// The log and the Reply on the page, in headless Chromium against the tests'
// own server: "Colour by: needed" with its four colours, legend and hover
// text per band, the calls worked before marked, the log's counters; the
// "Call" action on roster rows and in a square's list, what the POST /reply
// it sends carries and what the page shows of each answer, then of what
// WSJT-X did (its DX call in the map's data, read on the page's own clock,
// which the test moves); a silent instance's calls. Without the log's
// fields the page is as it was.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { NEEDED_COLOURS } from '../../map/web/colours.js';
import { drawnSquares, openMap, pagePoint, pauseClock, pointerUntil, setView, waitForSquares, withFixture } from './harness.mjs';
import { POLL_MS, TAKE_MS } from '../../map/web/reply.js';
import { centre, collection } from './squares.mjs';

const setup = withFixture();

const INSTANCES = [
    { id: 'WSJT-X', band: '20m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' },
    { id: 'WSJT-X - 6', band: '6m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' },
];
// One square per state: never worked; worked on 20 m, heard on 6 m too;
// worked on 20 m and heard there only; confirmed on every band heard.
const SQUARES = [
    { grid: 'JO65', calls: ['OZ1ABC'], callBands: ['20m'], bands: ['20m'], workedBands: [], confirmedBands: [],
      callsWorked: [null], callsReply: [['WSJT-X']] },
    { grid: 'FN31', calls: ['W1AW', 'K1XYZ'], callBands: ['6m', '20m'], bands: ['20m', '6m'], workedBands: ['20m'],
      confirmedBands: ['20m'], callsWorked: ['other', 'band'], callsReply: [['WSJT-X - 6'], ['WSJT-X', 'WSJT-X - 6']] },
    { grid: 'EM10', calls: ['N5ABC'], callBands: ['20m'], bands: ['20m'], workedBands: ['20m'], confirmedBands: [],
      callsWorked: [null], callsReply: [[]] },
    { grid: 'PM95', calls: ['JA1XYZ'], callBands: ['6m'], bands: ['6m'], workedBands: ['6m', '20m'],
      confirmedBands: ['6m'], callsWorked: ['band'], callsReply: [[]] },
].map((s) => ({ ...s, age: 1, colour: '#ff6a00', width: s.calls.length > 1 ? 1.5 : 1 }));
const LOG = { files: 2, qsos: 1234, skipped: 1, squaresWorked: 3, squaresConfirmed: 2 };
const STATES = { JO65: 'new', FN31: 'newBand', EM10: 'worked', PM95: 'confirmed' };

async function hoverSquare(page, grid) {
    await setView(page, centre(grid), 5);
    const at = await pagePoint(page, centre(grid));
    const tip = page.locator('.kelvora-tooltip', { hasText: grid });
    await pointerUntil(page, at, () => tip.isVisible());
    return tip;
}

describe('needed', () => {
    test('colour by needed: each state its colour, the legend\'s four, kept on reload; back to last heard', async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 4);
        for (const square of await drawnSquares(page)) assert.equal(square.colour, '#ff6a00', square.grid);
        await page.locator('select[name=colourBy]').selectOption('needed');
        const coloured = async () => Object.fromEntries((await drawnSquares(page)).map((s) => [s.grid, s.colour]));
        const expected = Object.fromEntries(Object.entries(STATES).map(([grid, state]) => [grid, NEEDED_COLOURS[state]]));
        assert.deepEqual(await coloured(), expected);
        assert.equal(new Set(Object.values(NEEDED_COLOURS)).size, 4);
        assert.deepEqual(await page.$$eval('.kelvora-legend li', (items) => items.map((li) => [
            li.querySelector('.kelvora-swatch-text').textContent, li.querySelector('.kelvora-swatch').style.borderColor])),
        [['new', 'rgb(228, 0, 124)'], ['new band', 'rgb(255, 140, 0)'], ['worked', 'rgb(31, 120, 209)'],
            ['confirmed', 'rgb(44, 160, 44)']]);
        assert.equal(await page.locator('.kelvora-legend h2').textContent(), 'Needed');

        // Shown on 20 m alone, FN31 is worked there (and confirmed).
        await page.locator('.kelvora-band-list button', { hasText: /^20m$/ }).click();
        assert.equal((await coloured()).FN31, NEEDED_COLOURS.confirmed);
        await page.locator('.kelvora-band-list button', { hasText: /^all$/ }).click();

        await page.reload();
        await waitForSquares(page, 4);
        assert.deepEqual(await coloured(), expected);
        await page.locator('select[name=colourBy]').selectOption('age');
        for (const square of await drawnSquares(page)) assert.equal(square.colour, '#ff6a00', square.grid);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('the hover text per band and the calls worked before; the log\'s counters in the panel', async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
        const { page, context } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 4);
        // One case a line: the square, its lines per band, its calls as shown.
        const HOVER = [
            ['JO65', ['new on 20m'], 'OZ1ABC 20m'],
            ['FN31', ['worked on 20m, confirmed', 'new on 6m'], 'W1AW 6m (worked on another band) K1XYZ 20m (worked)'],
            ['EM10', ['worked on 20m'], 'N5ABC 20m'],
            ['PM95', ['worked on 6m, confirmed'], 'JA1XYZ 6m (worked)'],
        ];
        for (const [grid, lines, calls] of HOVER) {
            const tip = await hoverSquare(page, grid);
            assert.deepEqual(await tip.locator('.kelvora-needed-line').allTextContents(), lines, grid);
            assert.equal(await tip.locator('.kelvora-calls').textContent(), calls, grid);
        }
        assert.deepEqual(await page.$$eval('.kelvora-log tr', (rows) => rows.map((r) => r.textContent)),
            ['QSOs in the log1234', 'Squares worked3', 'Squares confirmed2', 'Log files read2', 'Records skipped1']);
        // The roster marks them too, and says per row what is needed.
        assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden])', (rows) => rows.map((row) =>
            [row.querySelector('.kelvora-col-call').textContent, row.dataset.worked,
                row.querySelector('.kelvora-col-needed').textContent]).sort()),
        [['JA1XYZ', 'band', 'confirmed'], ['K1XYZ', 'band', 'confirmed'], ['N5ABC', '', 'worked'],
            ['OZ1ABC', '', 'new'], ['W1AW', 'other', 'new on 6m']]);
        await context.close();
    });

    test('at 1280 px the roster\'s Needed column holds each state\'s text whole, the legend\'s names with the band',
        async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
        const { page, context } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 4);
        await page.locator('select[name=colourBy]').selectOption('needed');
        const legend = await page.$$eval('.kelvora-legend .kelvora-swatch-text', (texts) => texts.map((t) => t.textContent));
        const cells = await page.$$eval('.kelvora-roster-row:not([hidden])', (rows) => rows.map((row) => {
            const cell = row.querySelector('.kelvora-col-needed');
            const action = row.querySelector('.kelvora-col-action');
            return { text: cell.textContent, whole: cell.scrollWidth <= cell.clientWidth,
                     clear: cell.getBoundingClientRect().right <= action.getBoundingClientRect().left };
        }));
        const withBand = legend.map((text) => (text === 'new band' ? 'new on 6m' : text));
        assert.deepEqual([...new Set(cells.map((c) => c.text))].sort(), withBand.sort());
        for (const cell of cells) assert.ok(cell.whole && cell.clear, JSON.stringify(cell));
        await context.close();
    });

    // One case a line: the document's log while nothing of it is read, and
    // whether the features still carry what the log says (here the marks of
    // a log read before, which the page must not believe) or leave it out.
    const UNREAD = [
        ['files 0 and qsos 0, the features with the log\'s fields', { ...LOG, files: 0, qsos: 0 }, true],
        ['files 0 and qsos 0, the features without them', { ...LOG, files: 0, qsos: 0 }, false],
        ['no log at all, the features with the log\'s fields', undefined, true],
    ];
    const withoutLog = ({ workedBands, confirmedBands, callsWorked, ...rest }) => rest;
    for (const [name, log, fields] of UNREAD) {
        test(`no log read (${name}): no needed text, no call marked, needed colouring says so; then a log read`,
            async () => {
                const neededTexts = (page) => page.$$eval('.kelvora-roster-row:not([hidden])', (rows) =>
                    rows.map((row) => row.querySelector('.kelvora-col-needed').textContent + row.dataset.worked));
                setup.server.collection = collection(fields ? SQUARES : SQUARES.map(withoutLog), {}, INSTANCES, log);
                const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
                await waitForSquares(page, 4);
                assert.deepEqual(await neededTexts(page), ['', '', '', '', '']);
                assert.equal(await page.locator('.kelvora-roster-row .kelvora-col-needed').first().isVisible(), false);
                assert.equal(await page.locator('.kelvora-needed-only').isVisible(), false);
                const tip = await hoverSquare(page, 'FN31');
                assert.equal(await tip.locator('.kelvora-needed, .kelvora-call-worked').count(), 0);
                assert.equal(await tip.locator('.kelvora-calls').textContent(), 'W1AW 6m K1XYZ 20m');
                const note = page.locator('.kelvora-legend-note');
                assert.equal(await page.locator('select[name=colourBy]').isVisible(), log !== undefined);
                if (log !== undefined) {
                    await page.locator('select[name=colourBy]').selectOption('needed');
                    for (const square of await drawnSquares(page)) assert.equal(square.colour, '#ff6a00', square.grid);
                    assert.equal(await note.textContent(), 'No log read yet: coloured by last heard.');
                    assert.equal(await note.isVisible(), true);
                    assert.equal(await page.locator('.kelvora-legend h2').textContent(), 'Last heard');
                }
                // The same squares once a log is read: their needed, colours and marks.
                setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
                await page.reload();
                await waitForSquares(page, 4);
                await page.locator('select[name=colourBy]').selectOption('needed');
                assert.equal(await note.isVisible(), false);
                assert.equal((await drawnSquares(page)).find((s) => s.grid === 'JO65').colour, NEEDED_COLOURS.new);
                assert.deepEqual((await neededTexts(page)).sort(), ['confirmedband', 'confirmedband', 'new', 'new on 6mother',
                    'worked']);
                assert.deepEqual(errors, []);
                await context.close();
            });
    }

    test('without the log\'s fields: no colouring choice, no log counters, no needed column, the hover as it was',
        async () => {
            const plain = SQUARES.map(({ grid, calls, callBands, bands, age, colour, width }) =>
                ({ grid, calls, callBands, bands, age, colour, width }));
            setup.server.collection = collection(plain, {}, INSTANCES);
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 4);
            assert.equal(await page.locator('select[name=colourBy]').isVisible(), false);
            assert.equal(await page.locator('.kelvora-log').isVisible(), false);
            assert.equal(await page.locator('.kelvora-needed-only').isVisible(), false);
            assert.equal(await page.locator('.kelvora-roster-row .kelvora-col-needed').first().isVisible(), false);
            assert.equal(await page.locator('.kelvora-call-button').count(), 0);
            const tip = await hoverSquare(page, 'FN31');
            assert.equal(await tip.locator('.kelvora-needed').count(), 0);
            assert.equal(await tip.locator('.kelvora-calls').textContent(), 'W1AW 6m K1XYZ 20m');
            assert.deepEqual(errors, []);
            await context.close();
        });
});

describe('call', () => {
    test('a Call button per row: enabled with a decode kept, disabled with the reason otherwise', async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
        const { page, context } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 4);
        const buttons = await page.$$eval('.kelvora-roster-row:not([hidden])', (rows) => rows.map((row) => {
            const button = row.querySelector('.kelvora-call-button');
            return [row.querySelector('.kelvora-col-call').textContent, button.disabled, button.title];
        }).sort());
        assert.deepEqual(buttons, [
            ['JA1XYZ', true, 'no decode of this call is kept'],
            ['K1XYZ', false, 'Call K1XYZ from WSJT-X'],
            ['N5ABC', true, 'no decode of this call is kept'],
            ['OZ1ABC', false, 'Call OZ1ABC from WSJT-X'],
            ['W1AW', false, 'Call W1AW from WSJT-X'],
        ]);
        await context.close();
    });

    // One case a line: the program's answer and its body, what the page says.
    const ANSWERS = [
        [204, '', 'sent to WSJT-X, waiting for WSJT-X to take it', true],
        [404, '', 'not found: no decode of that call is kept', false],
        [409, '', 'not sent: no such WSJT-X instance', false],
        [409, 'silent', 'not sent: WSJT-X is silent: not heard for 45 s', false],
        [403, '', 'refused by the program', false],
        [400, '', 'refused: the program could not read the request', false],
        [500, '', 'not sent: the program answered 500', false],
    ];
    for (const [status, answerBody, said, ok] of ANSWERS) {
        test(`a click sends the page's token, JSON and the instance on the call's band; ${status}: "${said}"`,
            async () => {
                setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
                setup.server.replyStatus = status;
                setup.server.replyBody = answerBody;
                setup.server.replies = [];
                const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
                await waitForSquares(page, 4);
                await page.locator('.kelvora-roster-row', { hasText: 'K1XYZ' }).locator('.kelvora-call-button').click();
                const answer = page.locator('.kelvora-roster-status');
                await answer.filter({ hasText: said }).waitFor();
                assert.equal(await answer.textContent(), `K1XYZ: ${said}`);
                assert.equal(await answer.evaluate((e) => e.classList.contains('kelvora-failed')), !ok);
                assert.equal(setup.server.replies.length, 1);
                const [{ headers, body }] = setup.server.replies;
                assert.equal(headers['content-type'], 'application/json');
                assert.equal(headers['x-kelvora-token'], setup.server.token);
                assert.equal(headers.origin, setup.server.origin);
                // K1XYZ was heard on 20 m by both instances: the one on 20 m.
                assert.deepEqual(JSON.parse(body), { call: 'K1XYZ', id: 'WSJT-X' });
                // Chromium logs a refusal's status itself; nothing else is an error.
                assert.deepEqual(errors, ok ? [] : [`Failed to load resource: the server responded with a status of ${status} (${
                    { 404: 'Not Found', 409: 'Conflict', 403: 'Forbidden', 400: 'Bad Request', 500: 'Internal Server Error' }[status]})`]);
                await context.close();
            });
    }

    test('a click on a square opens its calls with their Call buttons; the answer shows there too', async () => {
        setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
        setup.server.replyStatus = 204;
        setup.server.replies = [];
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin);
        await waitForSquares(page, 4);
        await setView(page, centre('FN31'), 5);
        const at = await pagePoint(page, centre('FN31'));
        await page.mouse.click(at.x, at.y);
        const popup = page.locator('.kelvora-popup');
        await popup.waitFor();
        assert.deepEqual(await popup.locator('.kelvora-call').evaluateAll((items) => items.map((item) =>
            [item.firstChild.textContent, item.querySelector('.kelvora-call-button').disabled])),
        [['W1AW', false], ['K1XYZ', false]]);
        await popup.locator('.kelvora-call', { hasText: 'W1AW' }).locator('button').click();
        await popup.locator('.kelvora-reply-answer', { hasText: 'W1AW: sent to WSJT-X (6), waiting' }).waitFor();
        assert.deepEqual(JSON.parse(setup.server.replies[0].body), { call: 'W1AW', id: 'WSJT-X - 6' });
        assert.deepEqual(errors, []);
        await context.close();
    });
    // Moves the page's clock on by POLL_MS at a time, each after the page
    // has done what it could, until `locator` says `text` (at most `steps`
    // times: TAKE_MS and a few reads more); then checks that it does.
    async function clockUntil(page, locator, text, steps = TAKE_MS / POLL_MS + 10) {
        for (let i = 0; i < steps && (await locator.textContent()) !== text; ++i) await page.clock.runFor(POLL_MS);
        assert.equal(await locator.textContent(), text);
    }

    // One case a line: the DX call of WSJT-X's next Status (null: none
    // comes), what the page says at last, and whether that reads as done.
    const NOT_TAKEN = 'K1XYZ: sent to WSJT-X, not taken: is Settings > Reporting > Accept UDP requests on?';
    const TAKEN = [
        ['its Status names the call', 'K1XYZ', 'WSJT-X took K1XYZ', true],
        ['its Status names another call', 'W1AW', NOT_TAKEN, false],
        ['no Status comes', null, NOT_TAKEN, false],
    ];
    for (const [name, dxCall, said, ok] of TAKEN) {
        test(`after a Reply the page reads what WSJT-X did (${name}): "${said}"`, async () => {
            setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
            setup.server.replyStatus = 204;
            setup.server.replyBody = '';
            const { page, context, errors } = await openMap(setup.browser, setup.server.origin, { clock: true });
            await waitForSquares(page, 4);
            await pauseClock(page);
            const answer = page.locator('.kelvora-roster-status');
            const firstRead = page.waitForResponse((r) => r.url().endsWith('/squares.geojson'));
            await page.locator('.kelvora-roster-row', { hasText: 'K1XYZ' }).locator('.kelvora-call-button').click();
            await firstRead;
            // Read once after the Reply, before WSJT-X said anything: waiting.
            assert.equal(await answer.textContent(), 'K1XYZ: sent to WSJT-X, waiting for WSJT-X to take it');
            if (dxCall !== null) {
                setup.server.collection = collection(SQUARES, {}, [{ ...INSTANCES[0], dxCall, dxGrid: 'FN31' },
                    INSTANCES[1]], LOG);
            }
            await clockUntil(page, answer, said);
            assert.equal(await answer.evaluate((e) => e.classList.contains('kelvora-failed')), !ok);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }

    test('a silent instance: its calls\' buttons say why, another instance takes the call, its refusal shown',
        async () => {
            const silent = [{ ...INSTANCES[0], silent: true }, INSTANCES[1]];
            setup.server.collection = collection(SQUARES, {}, silent, LOG);
            setup.server.replyStatus = 204;
            setup.server.replies = [];
            const { page, context } = await openMap(setup.browser, setup.server.origin);
            await waitForSquares(page, 4);
            const button = (call) => page.locator('.kelvora-roster-row', { hasText: call }).locator('.kelvora-call-button');
            // OZ1ABC was heard by WSJT-X alone; K1XYZ by both, on 20 m where WSJT-X is.
            assert.equal(await button('OZ1ABC').isDisabled(), true);
            assert.equal(await button('OZ1ABC').getAttribute('title'), 'WSJT-X is silent: not heard for 45 s');
            assert.equal(await button('K1XYZ').isDisabled(), false);
            await button('K1XYZ').click();
            await page.locator('.kelvora-roster-status', { hasText: 'K1XYZ: sent to WSJT-X (6)' }).waitFor();
            assert.deepEqual(JSON.parse(setup.server.replies[0].body), { call: 'K1XYZ', id: 'WSJT-X - 6' });
            // Heard again: its button is back.
            setup.server.collection = collection(SQUARES, {}, INSTANCES, LOG);
            await page.reload();
            await waitForSquares(page, 4);
            assert.equal(await button('OZ1ABC').isDisabled(), false);
            await context.close();
        });
});
