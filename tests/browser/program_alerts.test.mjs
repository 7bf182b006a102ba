// The alerts and the mode filter on the page the real program serves, in
// headless Chromium, the program fed over UDP as WSJT-X would and started
// with an empty log (so every entity is new); the page's Web Audio,
// speechSynthesis and Notification replaced by recorders. Runs in a network
// namespace of its own (ctest: tests/program/in_netns.sh). Every wait is on
// what the program has counted (send_datagrams.py) or on what the page has
// drawn, never on a quiet time. With "new DXCC" chosen, "CQ JA1ABC PM95"
// rings once however often it is decoded in the next 10 minutes; with the
// mode filter at FT4, an FT8 decode draws nothing and rings nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { drawnSquares, openMap, withBrowserAnd } from './harness.mjs';
import { ORIGIN, programPath, startProgram, stopProgram } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const folder = mkdtempSync(join(tmpdir(), 'kelvora-alerts-'));
const log = join(folder, 'empty.adi');
writeFileSync(log, 'Nothing worked yet\n<adif_ver:5>3.1.0\n<eoh>\n');

const setup = withBrowserAnd('program', () => startProgram([programPath(), log]), async (run) => {
    await stopProgram(run);
    rmSync(folder, { recursive: true, force: true });
});

const RECORDERS = `
window.__signals = { tones: 0, spoken: [], notes: [] };
window.AudioContext = class {
    constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
    createOscillator() {
        return { frequency: { value: 0 }, connect() {}, start() { window.__signals.tones += 1; }, stop() {} };
    }
    createGain() { return { gain: { setValueAtTime() {}, linearRampToValueAtTime() {} }, connect() {} }; }
};
class RecordedNotification {
    constructor(title, options) { window.__signals.notes.push({ title, body: options.body }); }
}
RecordedNotification.permission = 'default';
RecordedNotification.requestPermission = () => { RecordedNotification.permission = 'granted'; return Promise.resolve('granted'); };
window.Notification = RecordedNotification;
`;

let decodes = 0;  // Decodes sent, as the program counts them
function sendCounted(items) {
    execFileSync('python3', [join(HERE, 'send_datagrams.py')],
        { input: `${items.map((item) => JSON.stringify(item)).join('\n')}\n`, encoding: 'utf8' });
    decodes += items.filter((item) => item.decode).length;
}
const status = { status: { sender: 'WSJT-X', dial_hz: 14074000, de_call: 'K1ABC', de_grid: 'FN42' } };
let second = 0;
const decode = (text, mode = '~') => ({ decode: { sender: 'WSJT-X', text, mode, time_ms: 61200000 + 15000 * ++second } });

// Lets the page's refresh come and waits until it has drawn the program's
// document with every Decode sent.
async function refreshed(page) {
    await page.clock.runFor(10500);
    await page.waitForFunction((text) => [...document.querySelectorAll('.kelvora-counters tr')]
        .some((row) => row.textContent === text), `Decodes${decodes}`);
}

const signals = (page) => page.evaluate(() => window.__signals);

test('a new DXCC rings once over ten minutes of decodes; at FT4 an FT8 decode draws and rings nothing', async () => {
    sendCounted([status]);
    const { page, context, errors } = await openMap(setup.browser, ORIGIN, { clock: true, init: RECORDERS });
    await page.waitForFunction(() => document.querySelector('.kelvora-counters')?.textContent.includes('QSOs'));
    await page.locator('.kelvora-alerts .kelvora-fold').click();
    await page.locator('.kelvora-alerts input[data-kind="dxcc"]').check();

    sendCounted([decode('CQ JA1ABC PM95')]);
    await refreshed(page);
    await page.waitForFunction(() => window.__signals.tones === 1);
    for (let i = 0; i < 40; ++i) {
        sendCounted([decode('CQ JA1ABC PM95')]);
        await refreshed(page);
    }
    let got = await signals(page);
    assert.equal(got.tones, 1);
    assert.deepEqual(got.notes, [{ title: 'Kelvora: JA1ABC', body: 'JA1ABC: New DXCC, Japan, on 20 metres' }]);

    // An FT4 station, then the filter at FT4: an FT8 decode of a new entity
    // is not drawn and does not ring; the next FT4 one does both.
    sendCounted([decode('CQ VK2ABC QF56', '+')]);
    await refreshed(page);
    await page.waitForFunction(() => window.__signals.tones === 2);
    await page.locator('.kelvora-mode-list button', { hasText: /^FT4$/ }).click();
    sendCounted([decode('CQ ZL1ABC RF72')]);
    await refreshed(page);
    assert.deepEqual((await drawnSquares(page)).map((s) => s.grid), ['QF56']);
    assert.equal((await signals(page)).tones, 2);
    sendCounted([decode('CQ ZS1ABC JF96', '+')]);
    await refreshed(page);
    await page.waitForFunction(() => window.__signals.tones === 3);
    got = await signals(page);
    assert.deepEqual(got.notes.map((n) => n.title), ['Kelvora: JA1ABC', 'Kelvora: VK2ABC', 'Kelvora: ZS1ABC']);
    assert.deepEqual((await drawnSquares(page)).map((s) => s.grid).sort(), ['JF96', 'QF56']);
    assert.deepEqual(errors, []);
    await context.close();
});
