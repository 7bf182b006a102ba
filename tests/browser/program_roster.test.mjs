// The map page with its roster, served by the real program in headless
// Chromium, the program fed over UDP with a Status from each of two WSJT-X
// instances (20 m and 6 m, the own station's grid FN42) and Decodes on both
// bands. Runs in a network namespace of its own (ctest:
// tests/program/in_netns.sh). Every wait is on what the program has counted
// (its counters in /squares.geojson reaching the datagrams sent:
// tests/harness/counted.py), never on something appearing. The cases run in order on one program: the roster
// lists every call of the table as text, sorted as asked; a call heard only
// in WSPR; the grey line on the night side for a fixed time; the dark page;
// 1000 squares of 10 calls.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { canvasPixel, framesDrawn, openMap, paneDrawn, waitForSquares, withBrowserAnd } from './harness.mjs';
import { decodeDatagram, HOST, ORIGIN, OUR_HOST, rawGet, splitAnswer, startProgram, stopProgram } from './program.mjs';
import { manySquares } from './squares.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const BUILD = join(HERE, '..', '..', 'build');

const setup = withBrowserAnd('program', startProgram, stopProgram);

// Sends the datagrams (send_datagrams.py's JSON lines) and returns once the
// program has counted them all; throws when it did not.
function sendCounted(items) {
    execFileSync('python3', [join(HERE, 'send_datagrams.py')],
        { input: `${items.map((item) => JSON.stringify(item)).join('\n')}\n`, encoding: 'utf8' });
}

async function document() {
    return JSON.parse(splitAnswer(await rawGet('/squares.geojson', [`Host: ${OUR_HOST}`])).body.toString('utf8'));
}

const status = (sender, dialHz) => ({ status: { sender, dial_hz: dialHz, de_call: 'K1ABC', de_grid: 'FN42' } });
const decode = (sender, text) => ({ decode: { sender, text } });
const HOSTILE = '"><img/src=x/onerror=alert(1)>';

test('the roster lists every call of the table as text, with its band, sorted as asked', async () => {
    sendCounted([
        status('WSJT-X - 20', 14074000), status('WSJT-X - 6', 50313000),
        decode('WSJT-X - 20', 'CQ W1AW FN31'), decode('WSJT-X - 20', 'CQ OZ1ABC JO65'),
        decode('WSJT-X - 6', 'CQ K1XYZ FN31'), decode('WSJT-X - 6', 'CQ JA1XYZ PM95'),
        decode('WSJT-X - 20', `CQ ${HOSTILE} IO91`),
    ]);
    const table = await document();
    const expected = table.features.flatMap(({ properties }) =>
        properties.calls.map((call, i) => [call, properties.grid, properties.callBands[i]]));
    assert.equal(expected.length, 5);

    const { page, context, errors } = await openMap(setup.browser, ORIGIN);
    await waitForSquares(page, table.features.length);
    await page.locator('.kelvora-roster-head button', { hasText: 'Call' }).click();
    const rows = await page.$$eval('.kelvora-roster-row:not([hidden])', (elements) => elements.map((row) =>
        ['call', 'grid', 'band'].map((key) => row.querySelector(`.kelvora-col-${key}`).textContent)));
    assert.deepEqual(rows, expected.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)));
    assert.ok(rows.some(([call, , band]) => call === HOSTILE && band === '20m'));
    assert.equal(await page.locator('img[src=x]').count(), 0);
    assert.equal(await page.evaluate(() => window.__kelvoraTest.dialogs), 0);
    // The 6 m button shows the 6 m calls alone.
    await page.locator('.kelvora-band-list button', { hasText: /^6m$/ }).click();
    assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden]) .kelvora-col-call',
        (cells) => cells.map((c) => c.textContent)), ['JA1XYZ', 'K1XYZ']);
    assert.deepEqual(await page.$$eval('.kelvora-instances li', (items) => items.map((i) => i.textContent)).then(
        (items) => items.sort()), ['WSJT-X (20) 20m FT8 K1ABC', 'WSJT-X (6) 6m FT8 K1ABC']);
    assert.deepEqual(errors, []);
    await context.close();
});

// In the squares of the test before, so that the table holds no more of
// them: a CQ DX, a call to the operator (K1ABC, the instances' own call) and
// a QSO of others, each with the snr and mode its Decode carried.
test('each call\'s mark, mode and snr from its last Decode, and its country; a call to the own call marked "me"',
    async () => {
        sendCounted([
            { decode: { sender: 'WSJT-X - 20', text: 'CQ DX JA1ABC PM95', snr: -7 } },
            { decode: { sender: 'WSJT-X - 20', text: 'K1ABC 9A5GM JO65', snr: 3, mode: '+' } },
            { decode: { sender: 'WSJT-X - 6', text: 'W1AW OZ2XYZ JO65', snr: -20 } },
        ]);
        const { page, context, errors } = await openMap(setup.browser, ORIGIN);
        await page.locator('.kelvora-roster-row', { hasText: 'OZ2XYZ' }).waitFor();
        const rows = await page.$$eval('.kelvora-roster-row:not([hidden])', (elements) => Object.fromEntries(
            elements.map((row) => [row.querySelector('.kelvora-col-call').textContent,
                ['kind', 'mode', 'snr', 'age', 'country', 'cont', 'cqZone'].map((key) =>
                    row.querySelector(`.kelvora-col-${key}`).textContent)])));
        // The countries from the program's own country list.
        assert.deepEqual([rows.JA1ABC, rows['9A5GM'], rows.OZ2XYZ],
            [['CQ DX', 'FT8', '-7', '0', 'Japan', 'AS', '25'], ['me', 'FT4', '3', '0', 'Croatia', 'EU', '15'],
                ['', 'FT8', '-20', '0', 'Denmark', 'EU', '14']]);
        assert.deepEqual(errors, []);
        await context.close();
    });

// WSJT-X 2.6.1 in WSPR mode spotting W2KXY FN31 37, in a square of the
// first test: the roster shows the spot in WSPR, the mode filter offers
// WSPR and shows the spot alone with it, and the call has no Call button to
// press (no Reply can name a spot).
test('a call heard only in WSPR: mode WSPR, offered by the mode filter, no Call to press', async () => {
    sendCounted([{ file: 'tests/data/wsjtx-more/wspr_status_decoding_true.bin' },
        { file: 'tests/data/wsjtx-more/wspr_1800_1_w2kxy_fn31.bin' }]);
    const { page, context, errors } = await openMap(setup.browser, ORIGIN);
    const row = page.locator('.kelvora-roster-row', { hasText: 'W2KXY' });
    await row.waitFor();
    assert.deepEqual(await row.evaluate((element) => ['mode', 'snr', 'band'].map((key) =>
        element.querySelector(`.kelvora-col-${key}`).textContent)), ['WSPR', '-14', '20m']);
    assert.match(await row.getAttribute('title'), /W2KXY FN31 37/);
    assert.equal(await row.locator('.kelvora-call-button').isDisabled(), true);
    const modes = await page.$$eval('.kelvora-mode-list button', (buttons) => buttons.map((b) => b.textContent));
    assert.ok(modes.includes('WSPR'), `the modes offered: ${modes}`);
    await page.locator('.kelvora-mode-list button', { hasText: /^WSPR$/ }).click();
    assert.deepEqual(await page.$$eval('.kelvora-roster-row:not([hidden]) .kelvora-col-call',
        (cells) => cells.map((c) => c.textContent)), ['W2KXY']);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the grey line on the night side for a fixed time; the dark page dark', async () => {
    const { page, context, errors } = await openMap(setup.browser, ORIGIN,
        { clock: Date.parse('2024-06-20T12:00:00Z'), colorScheme: 'dark' });
    await paneDrawn(page, 'night');
    assert.ok((await canvasPixel(page, 'night', [0, 179]))[3] > 40, 'night over the Pacific at noon UTC');
    assert.equal((await canvasPixel(page, 'night', [0, 0]))[3], 0, 'day at Greenwich');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const [r, g, b] = background.match(/\d+/g).map(Number);
    assert.ok(r + g + b < 120, `the page's background ${background}`);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the Call button: the program sends the Reply to the port the fake WSJT-X sends from; the page says so',
    async () => {
        // A fake WSJT-X: a UDP socket of its own, from which its Decode goes.
        const fake = createSocket('udp4');
        await new Promise((resolve) => fake.bind(0, HOST, resolve));
        // The first datagram that comes to the fake's port, or null after 5 s.
        const reply = new Promise((resolve) => {
            const timer = setTimeout(() => resolve(null), 5000);
            fake.once('message', (datagram) => { clearTimeout(timer); resolve(datagram); });
        });
        const before = (await document()).udpMessages;
        await new Promise((resolve) => fake.send(decodeDatagram('FAKE', 'CQ Q1CALL FN42'), 2237, HOST, resolve));
        try {
            // Until the program has counted the fake's Decode (and the fence after it).
            execFileSync('python3', ['-m', 'harness.counted', String(before + 1)], { cwd: join(HERE, '..') });
            const { page, context, errors } = await openMap(setup.browser, ORIGIN);
            await page.locator('.kelvora-roster-row', { hasText: 'Q1CALL' }).waitFor();
            await page.locator('.kelvora-roster-row', { hasText: 'Q1CALL' }).locator('.kelvora-call-button').click();
            await page.locator('.kelvora-roster-status', { hasText: 'Q1CALL: sent' }).waitFor();
            const datagram = await reply;
            assert.ok(datagram, 'a Reply at the fake\'s port');
            // Type 4, and the Decode's message in it (tests/program/test_reply.py
            // checks each of its fields).
            assert.equal(datagram.readUInt32BE(8), 4);
            assert.ok(datagram.includes(Buffer.from('CQ Q1CALL FN42')), 'the Reply echoes the Decode\'s message');
            assert.deepEqual(errors, []);
            await context.close();
        } finally {
            fake.close();
        }
    });

test('1000 squares of 10 calls: every square drawn and every call in the roster\'s count', async () => {
    const squares = manySquares(1000).map((square, i) => ({ ...square,
        calls: Array.from({ length: 10 }, (_, k) => `Q${k}${String(i).padStart(4, '0')}`) }));
    sendCounted(squares.flatMap(({ grid, calls }, i) => calls.map((call) =>
        decode(i % 2 ? 'WSJT-X - 20' : 'WSJT-X - 6', `CQ ${call} ${grid}`))));
    const table = await document();
    const calls = table.features.reduce((n, { properties }) => n + properties.calls.length, 0);
    assert.equal(table.features.length, 1000);
    const { page, context, errors } = await openMap(setup.browser, ORIGIN);
    await waitForSquares(page, 1000);
    await page.locator('.kelvora-roster-count', { hasText: `${calls} calls` }).waitFor();
    assert.ok(calls >= 9950, `${calls} calls`);
    await framesDrawn(page);  // the last polygons on screen, for the screenshot
    mkdirSync(BUILD, { recursive: true });
    await page.screenshot({ path: join(BUILD, 'map-program-roster.png') });
    assert.deepEqual(errors, []);
    await context.close();
});
