// What the page says of a Call, served by the real program in headless
// Chromium, with a fake WSJT-X ("WSJT-X - IC7300", a UDP socket on a port of
// its own from which all its datagrams go, where its Replies arrive) as the
// only instance. Runs in a network namespace of its own (ctest:
// tests/program/in_netns.sh). Every wait is on a count or a state: the
// program's counters reaching the datagrams sent (tests/harness/counted.py),
// the page's own reads of the map's data, and the page's clock (page.clock)
// moved on by the test, so that "a few seconds" take none. The cases run in
// order on one program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { POLL_MS, TAKE_MS } from '../../map/web/reply.js';
import { openMap, pauseClock, withBrowserAnd } from './harness.mjs';
import {
    clearDatagram, decodeDatagram, HOST, OUR_HOST, ORIGIN, rawGet, splitAnswer, startProgram, statusDatagram,
    stopProgram,
} from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ID = 'WSJT-X - IC7300';
const NAME = 'WSJT-X (IC7300)';
const NOT_TAKEN = 'sent to WSJT-X (IC7300), not taken: is Settings > Reporting > Accept UDP requests on?';

const setup = withBrowserAnd('program', startProgram, stopProgram);

async function document() {
    return JSON.parse(splitAnswer(await rawGet('/squares.geojson', [`Host: ${OUR_HOST}`])).body.toString('utf8'));
}

// The fake WSJT-X: its socket, and the datagrams that came to it, in order.
const fake = { socket: null, received: [], waiting: [] };
before(async () => {
    fake.socket = createSocket('udp4');
    fake.socket.on('message', (datagram) => {
        const next = fake.waiting.shift();
        if (next) next(datagram);
        else fake.received.push(datagram);
    });
    await new Promise((resolve) => fake.socket.bind(0, HOST, resolve));
});
after(() => fake.socket?.close());

// The next datagram that comes to the fake's port (or came since the last).
function nextAtFake() {
    if (fake.received.length > 0) return Promise.resolve(fake.received.shift());
    return new Promise((resolve) => fake.waiting.push(resolve));
}

// Sends `datagrams` from the fake's port and returns once the program has
// counted every one of them (and the fence after them).
async function fakeSends(datagrams) {
    const counted = (await document()).udpMessages;
    for (const datagram of datagrams) {
        await new Promise((resolve, reject) => fake.socket.send(datagram, 2237, HOST, (e) => (e ? reject(e) : resolve())));
    }
    execFileSync('python3', ['-m', 'harness.counted', String(counted + datagrams.length)], { cwd: join(HERE, '..') });
}

// Moves the page's clock on by POLL_MS at a time, each after the page has
// done what it could, until `locator` says `text` (at most TAKE_MS and a few
// reads more); then checks that it does.
async function clockUntil(page, locator, text) {
    for (let i = 0; i < TAKE_MS / POLL_MS + 10 && (await locator.textContent()) !== text; ++i) {
        await page.clock.runFor(POLL_MS);
    }
    assert.equal(await locator.textContent(), text);
}

// Moves the page's clock on, a tenth of POLL_MS at a time, until the page
// has read the map's data once more (at most a few reads' worth of time).
async function clockUntilRead(page) {
    let reads = 0;
    const count = (response) => { if (response.url().endsWith('/squares.geojson')) reads += 1; };
    page.on('response', count);
    try {
        for (let i = 0; i < 30 && reads === 0; ++i) {
            await page.clock.runFor(POLL_MS / 10);
            // The read, once the page has asked for it, is answered in real time.
            if (reads === 0) await page.waitForResponse((r) => r.url().endsWith('/squares.geojson'), { timeout: 200 })
                .catch(() => {});
        }
    } finally {
        page.off('response', count);
    }
    assert.ok(reads > 0, 'the page read the map\'s data again');
}

// The page's own read of the map's data, the next one it makes.
const nextRead = (page) => page.waitForResponse((response) => response.url().endsWith('/squares.geojson'));

async function clickCall(page, call, clock = true) {
    const row = page.locator('.kelvora-roster-row', { hasText: call });
    await row.waitFor();
    if (clock) await pauseClock(page);
    const read = nextRead(page);
    await row.locator('.kelvora-call-button').click();
    await read;  // the first read after the program answered
}

test('after a Call the page says WSJT-X took the call only once the fake\'s Status names it as DX call', async () => {
    await fakeSends([statusDatagram(ID), decodeDatagram(ID, 'CQ Q1CALL FN42')]);
    const { page, context, errors } = await openMap(setup.browser, ORIGIN, { clock: true });
    const answer = page.locator('.kelvora-roster-status');
    await clickCall(page, 'Q1CALL');
    assert.equal(await answer.textContent(), 'Q1CALL: sent to WSJT-X (IC7300), waiting for WSJT-X to take it');
    const datagram = await nextAtFake();
    assert.equal(datagram.readUInt32BE(8), 4, 'a Reply at the fake\'s port');
    assert.ok(datagram.includes(Buffer.from('CQ Q1CALL FN42')));

    // WSJT-X's first Status after a Reply it takes moves its Tx DF alone
    // (as 2.6.1 does): read by the page, it is not yet the call.
    await fakeSends([statusDatagram(ID, { txDf: 1200 })]);
    await clockUntilRead(page);
    assert.equal(await answer.textContent(), 'Q1CALL: sent to WSJT-X (IC7300), waiting for WSJT-X to take it');

    await fakeSends([statusDatagram(ID, { dxCall: 'Q1CALL', txDf: 1200 }),
        statusDatagram(ID, { dxCall: 'Q1CALL', dxGrid: 'FN42', txDf: 1200 })]);
    await clockUntil(page, answer, `${NAME} took Q1CALL`);
    assert.equal(await answer.evaluate((e) => e.classList.contains('kelvora-failed')), false);
    const instance = (await document()).instances.find((i) => i.id === ID);
    assert.deepEqual([instance.dxCall, instance.dxGrid, instance.silent], ['Q1CALL', 'FN42', false]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a Call the fake does not take: "not taken" once a few seconds pass without its Status', async () => {
    await fakeSends([decodeDatagram(ID, 'CQ Q2CALL JO65')]);
    const { page, context, errors } = await openMap(setup.browser, ORIGIN, { clock: true });
    const answer = page.locator('.kelvora-roster-status');
    await clickCall(page, 'Q2CALL');
    assert.ok((await nextAtFake()).includes(Buffer.from('CQ Q2CALL JO65')), 'the Reply went out');
    // The fake's DX call stays Q1CALL, from the case before.
    await clockUntil(page, answer, `Q2CALL: ${NOT_TAKEN}`);
    assert.equal(await answer.evaluate((e) => e.classList.contains('kelvora-failed')), true);
    assert.deepEqual(errors, []);
    await context.close();
});

test('after the fake\'s Clear its calls cannot be called: the button says why, /reply sends nothing', async () => {
    await fakeSends([clearDatagram(ID), decodeDatagram(ID, 'CQ Q3CALL PM95')]);
    const { page, context } = await openMap(setup.browser, ORIGIN);
    const button = (call) => page.locator('.kelvora-roster-row', { hasText: call }).locator('.kelvora-call-button');
    await button('Q3CALL').waitFor();
    for (const call of ['Q1CALL', 'Q2CALL']) {
        assert.equal(await button(call).isDisabled(), true, call);
        assert.equal(await button(call).getAttribute('title'), 'no decode of this call is kept', call);
    }
    // The page's own request for a cleared call, as a click would send it.
    const status = await page.evaluate(async () => (await fetch('/reply', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json',
                   'X-Kelvora-Token': document.querySelector('meta[name="kelvora-token"]').content },
        body: JSON.stringify({ call: 'Q1CALL', id: 'WSJT-X - IC7300' }),
    })).status);
    assert.equal(status, 404);
    // Nothing went to the fake for it: the next datagram there is Q3CALL's Reply.
    await clickCall(page, 'Q3CALL', false);
    assert.ok((await nextAtFake()).includes(Buffer.from('CQ Q3CALL PM95')));
    await context.close();
});
