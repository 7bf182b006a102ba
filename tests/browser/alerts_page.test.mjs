// The alerts and the mode filter on the map page in headless Chromium, served
// by the tests' own server with fixture documents; the page's Web Audio,
// speechSynthesis and Notification are replaced by recorders before its
// scripts run. A needed decode arriving makes one alert (one sound, one
// notification) however often it is decoded after; nothing rings until a
// kind is chosen; the words are spoken when chosen; with the mode filter at
// FT4 a FT8 decode draws nothing and rings nothing; "Colour calls in WSJT-X"
// shows and changes the program's own choice.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { drawnSquares, openMap, withFixture } from './harness.mjs';
import { collection } from './squares.mjs';

const setup = withFixture();

const RECORDERS = `
window.__signals = { tones: 0, spoken: [], notes: [], asked: 0 };
class RecordedAudio {
    constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
    createOscillator() {
        return { frequency: { value: 0 }, connect() {}, start() { window.__signals.tones += 1; }, stop() {} };
    }
    createGain() { return { gain: { setValueAtTime() {}, linearRampToValueAtTime() {} }, connect() {} }; }
    resume() {}
}
window.AudioContext = RecordedAudio;
window.webkitAudioContext = RecordedAudio;
window.SpeechSynthesisUtterance = function (text) { this.text = text; };
Object.defineProperty(window, 'speechSynthesis', { configurable: true,
    value: { speak(utterance) { window.__signals.spoken.push(utterance.text); } } });
class RecordedNotification {
    constructor(title, options) { window.__signals.notes.push({ title, body: options.body }); }
}
RecordedNotification.permission = 'default';
RecordedNotification.requestPermission = () => {
    window.__signals.asked += 1;
    RecordedNotification.permission = 'granted';
    return Promise.resolve('granted');
};
window.Notification = RecordedNotification;
`;

// A square of one call as today's program writes it, log known.
const heard = (grid, call, { mode = 'FT8', needed = ['dxcc', 'square'], kind = 'cq', dxcc = 339 } = {}) => ({
    grid, calls: [call], age: 0, colour: '#ff0000', width: 1, bands: ['20m'], callBands: ['20m'],
    callsMode: [mode], callsKind: [kind], callsNeeded: [needed], callsDxcc: [dxcc], callsAge: [0],
    workedBands: [], confirmedBands: [], callsWorked: [null],
});
const LOG = { files: 1, qsos: 0, skipped: 0, squaresWorked: 0, squaresConfirmed: 0 };

// Serves `squares` as the document numbered `n` (its UDP counter), lets the
// page's refresh come and waits until the page has drawn it.
let documentNumber = 1000;
async function serve(page, squares) {
    const n = ++documentNumber;
    const document = collection(squares, { udpMessages: n }, [], LOG);
    document.entities = { 339: 'Japan', 291: 'United States' };
    setup.server.collection = document;
    await page.clock.runFor(10500);
    await page.waitForFunction((text) => [...document.querySelectorAll('.kelvora-counters tr')]
        .some((row) => row.textContent === text), `UDP messages${n}`);
}

const signals = (page) => page.evaluate(() => window.__signals);
// The choices start folded under their title, which says what is chosen.
async function unfold(page) {
    const fold = page.locator('.kelvora-alerts .kelvora-fold');
    if (await fold.getAttribute('aria-expanded') === 'false') await fold.click();
}
async function choose(page, kind) {
    await unfold(page);
    await page.locator(`.kelvora-alerts input[data-kind="${kind}"]`).check();
}

describe('alerts', () => {
    test('nothing rings until a kind is chosen, and nothing is asked', async () => {
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true, init: RECORDERS });
        await serve(page, [heard('PM95', 'JA1ABC')]);
        await serve(page, [heard('PM95', 'JA1ABC'), heard('PM96', 'JA2ABC')]);
        assert.deepEqual(await signals(page), { tones: 0, spoken: [], notes: [], asked: 0 });
        await context.close();
    });

    test('a new DXCC decoded for 10 minutes: one tone, one notification, its row marked', async () => {
        const { page, context, errors } = await openMap(setup.browser, setup.server.origin,
            { clock: true, init: RECORDERS });
        await serve(page, [heard('FN42', 'W1AW', { needed: [], dxcc: 291 })]);
        await choose(page, 'dxcc');
        assert.equal((await signals(page)).asked, 1, 'notifications asked for on the first choice');
        // CQ JA1ABC PM95 with no JA in the log, then decoded again and again.
        for (let i = 0; i < 60; ++i) await serve(page, [heard('FN42', 'W1AW', { needed: [], dxcc: 291 }), heard('PM95', 'JA1ABC')]);
        const got = await signals(page);
        assert.equal(got.tones, 1);
        assert.deepEqual(got.notes, [{ title: 'Kelvora: JA1ABC', body: 'JA1ABC: New DXCC, Japan, on 20 metres' }]);
        assert.deepEqual(got.spoken, []);
        assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden])',
            (rows) => rows.map((row) => [row.querySelector('.kelvora-col-call').textContent, row.dataset.alert])),
        [['JA1ABC', 'dxcc'], ['W1AW', '']]);
        assert.equal(await page.locator('.kelvora-alert-status').textContent(), 'New DXCC, Japan, on 20 metres');
        assert.deepEqual(errors, []);

        // Folded, the title says the choice, which stays across a reload.
        await page.locator('.kelvora-alerts .kelvora-fold').click();
        assert.equal(await page.locator('.kelvora-alerts .kelvora-fold').textContent(), 'Alerts: new DXCC');
        await page.reload();
        await page.waitForFunction(() => window.__kelvoraTest.maps.length === 1);
        assert.equal(await page.locator('.kelvora-alerts .kelvora-fold').textContent(), 'Alerts: new DXCC');
        await unfold(page);
        assert.equal(await page.locator('.kelvora-alerts input[data-kind="dxcc"]').isChecked(), true);
        await context.close();
    });

    test('a burst of new calls in one document makes one summary; chosen, the words are spoken', async () => {
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true, init: RECORDERS });
        await serve(page, []);
        await choose(page, 'dxcc');
        await page.locator('.kelvora-alerts select[name="alert-sound"]').selectOption('speech');
        assert.equal(await page.locator('.kelvora-alerts .kelvora-fold').getAttribute('aria-expanded'), 'true');
        await serve(page, [heard('PM95', 'JA1ABC'), heard('PM96', 'JA2ABC'), heard('PM97', 'JA3ABC')]);
        const got = await signals(page);
        assert.equal(got.tones, 0);
        assert.deepEqual(got.spoken, ['3 alerts. New DXCC, Japan, on 20 metres, and 2 more']);
        assert.equal(got.notes.length, 1);
        assert.equal(got.notes[0].title, 'Kelvora: 3 alerts');
        await context.close();
    });
});

describe('the mode filter', () => {
    test('at FT4, a FT8 decode draws nothing and rings nothing; a FT4 one does both', async () => {
        const { page, context } = await openMap(setup.browser, setup.server.origin, { clock: true, init: RECORDERS });
        await serve(page, [heard('FN42', 'W1AW', { mode: 'FT4', needed: [] })]);
        await choose(page, 'dxcc');
        assert.deepEqual(await page.$$eval('.kelvora-mode-list button', (b) => b.map((x) => x.textContent)),
            ['all', 'FT4']);
        await page.locator('.kelvora-mode-list button', { hasText: /^FT4$/ }).click();
        await serve(page, [heard('FN42', 'W1AW', { mode: 'FT4', needed: [] }), heard('PM95', 'JA1ABC', { mode: 'FT8' })]);
        assert.deepEqual((await drawnSquares(page)).map((s) => s.grid), ['FN42']);
        assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden]) .kelvora-col-call',
            (cells) => cells.map((c) => c.textContent)), ['W1AW']);
        assert.equal((await signals(page)).tones, 0);
        await serve(page, [heard('FN42', 'W1AW', { mode: 'FT4', needed: [] }), heard('PM95', 'JA1ABC', { mode: 'FT8' }),
            heard('PM96', 'JA2ABC', { mode: 'FT4' })]);
        const got = await signals(page);
        assert.equal(got.tones, 1);
        assert.deepEqual(got.notes.map((n) => n.title), ['Kelvora: JA2ABC']);
        assert.deepEqual((await drawnSquares(page)).map((s) => s.grid).sort(), ['FN42', 'PM96']);
        await context.close();
    });
});

describe('colour calls in WSJT-X', () => {
    test('shows the program\'s choice and changes it with the page\'s token', async () => {
        setup.server.highlightCalls = true;
        setup.server.settingsPosts = [];
        const { page, context } = await openMap(setup.browser, setup.server.origin);
        await unfold(page);
        const box = page.locator('.kelvora-alerts input[name="highlight-calls"]');
        await page.waitForFunction(() => !document.querySelector('input[name="highlight-calls"]').disabled);
        assert.equal(await box.isChecked(), true);
        await box.uncheck();
        await page.waitForFunction(() => document.querySelector('.kelvora-alert-status').textContent !== '');
        assert.equal(setup.server.highlightCalls, false);
        const last = setup.server.settingsPosts.at(-1);
        assert.equal(last.body, '{"highlightCalls":false}');
        assert.equal(last.headers['x-kelvora-token'], setup.server.token);
        assert.equal(last.headers['content-type'], 'application/json');
        assert.equal(await page.locator('.kelvora-alert-status').textContent(), 'No colours in WSJT-X');
        await context.close();
    });
});
