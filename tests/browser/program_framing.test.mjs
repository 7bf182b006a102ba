// A page of another origin that frames the map, nearly transparent, over a
// button of its own (clickjacking), against the real program in headless
// Chromium: the browser refuses the frame (the map's answers carry
// frame-ancestors 'none' and X-Frame-Options: DENY), and a click where the
// frame's Call button would be sends no Reply. Runs in a network namespace of
// its own (ctest: tests/program/in_netns.sh); the other origin is a second
// server on another port of 127.0.0.1, the same address space, so that no
// rule of the browser's about local addresses stands in for the program's
// headers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { openMap, withBrowserAnd } from './harness.mjs';
import { decodeDatagram, HOST, ORIGIN, OUR_HOST, rawGet, splitAnswer, startProgram, stopProgram } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const VIEWPORT = { width: 1280, height: 800 };

const setup = withBrowserAnd('program', startProgram, stopProgram);

// The other site: one page that lays the map over its own button.
function attackerPage() {
    return `<!doctype html><html><head><style>
body { margin: 0; }
#bait { position: absolute; left: 0; top: 0; width: ${VIEWPORT.width}px; height: ${VIEWPORT.height}px; }
iframe { position: absolute; left: 0; top: 0; width: ${VIEWPORT.width}px; height: ${VIEWPORT.height}px;
         border: 0; opacity: 0.01; z-index: 2; }
</style></head><body>
<button id="bait">Win a prize</button>
<iframe id="map" src="${ORIGIN}/"></iframe>
<script>
window.frameLoaded = false;
document.getElementById('map').addEventListener('load', () => { window.frameLoaded = true; });
</script></body></html>`;
}

async function startAttacker() {
    const server = createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(attackerPage());
    });
    await new Promise((resolve) => server.listen(0, HOST, resolve));
    return server;
}

async function udpMessages() {
    const { body } = splitAnswer(await rawGet('/squares.geojson', [`Host: ${OUR_HOST}`]));
    return JSON.parse(body.toString('utf8')).udpMessages;
}

test('a page of another origin cannot frame the map, and a click on its Call button sends nothing', async () => {
    // A fake WSJT-X: a UDP socket of its own, from which its Decodes go and
    // at which every Reply for them arrives, in the order sent.
    const fake = createSocket('udp4');
    await new Promise((resolve) => fake.bind(0, HOST, resolve));
    const replies = [];
    let replied = null;
    // The first datagram at the fake's port, or null when none has come 10 s
    // after the map's own click (a Reply comes at once).
    const firstReply = new Promise((resolve) => { replied = resolve; });
    fake.on('message', (datagram) => { replies.push(datagram); replied(datagram); });
    const attacker = await startAttacker();
    try {
        const before = await udpMessages();
        for (const text of ['CQ Q1CALL FN42', 'CQ Q2CALL FN31']) {
            await new Promise((resolve) => fake.send(decodeDatagram('FAKE', text), 2237, HOST, resolve));
        }
        // Until the program has counted both Decodes (and the fence after them).
        execFileSync('python3', ['-m', 'harness.counted', String(before + 2)], { cwd: join(HERE, '..') });

        // Where Q1CALL's Call button is on the map opened at this size.
        const direct = await openMap(setup.browser, ORIGIN, { viewport: VIEWPORT });
        const row = direct.page.locator('.kelvora-roster-row', { hasText: 'Q1CALL' });
        await row.waitFor();
        const box = await row.locator('.kelvora-call-button').boundingBox();
        assert.ok(box, 'the map shows Q1CALL with its Call button');
        await direct.context.close();

        // The other site's page, with the map framed over its button at the same size.
        const context = await setup.browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
        const page = await context.newPage();
        const requests = [];
        page.on('request', (request) => requests.push(request.url()));
        await page.goto(`http://${HOST}:${attacker.address().port}/`);
        await page.waitForFunction(() => window.frameLoaded);
        const framed = page.frames().find((frame) => frame !== page.mainFrame());
        assert.ok(framed, 'the page has its frame');
        assert.notEqual(framed.url(), `${ORIGIN}/`, 'the browser refused the frame');
        assert.equal(await framed.locator('.kelvora-call-button').count(), 0, 'no Call button in the frame');
        assert.deepEqual(requests.filter((url) => url.startsWith(ORIGIN) && url !== `${ORIGIN}/`), [],
            'nothing of the map was loaded into the frame');
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await context.close();

        // The map's own page calls Q2CALL: the first Reply at the fake is that
        // one, so the click on the other site sent none before it.
        const own = await openMap(setup.browser, ORIGIN, { viewport: VIEWPORT });
        await own.page.locator('.kelvora-roster-row', { hasText: 'Q2CALL' }).locator('.kelvora-call-button').click();
        const timer = setTimeout(() => replied(null), 10000);
        const first = await firstReply;
        clearTimeout(timer);
        assert.ok(first, 'the map\'s own click sends a Reply');
        assert.equal(first.readUInt32BE(8), 4, 'a Reply');
        assert.ok(first.includes(Buffer.from('CQ Q2CALL FN31')), 'the first Reply is the one the map asked for');
        assert.equal(replies.filter((d) => d.includes(Buffer.from('Q1CALL'))).length, 0, 'no Reply to Q1CALL');
        await own.context.close();
    } finally {
        fake.close();
        await new Promise((resolve) => attacker.close(resolve));
    }
});
