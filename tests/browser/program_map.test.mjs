// The map page served by the real program, in headless Chromium, with the
// program fed over UDP as WSJT-X feeds it. Runs in a network namespace of its
// own (ctest: tests/program/in_netns.sh), where only the loopback is up.
// The cases run in order on one program, whose table grows from case to case:
// load and draw; hostile calls; a square sent while the page is open; the
// Host check (a rebinding page refused, localhost served) with /kml and the
// 404 as they always were; 1000 squares and the screenshot; the exit code.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
    drawnSquares, drawnThenSaved, launch, openMap, pagePoint, setView, view, waitForSquares, withBrowserAnd,
} from './harness.mjs';
import { loadAndDraw, LOAD_AND_DRAW } from './load_and_draw.mjs';
import { KML_PREFIX, KML_SUFFIX, ORIGIN, OUR_HOST, placemarkCount, rawGet, sendDecodes, splitAnswer,
    startProgram, stopProgram } from './program.mjs';
import { centre, manySquares } from './squares.mjs';

const setup = withBrowserAnd('program', startProgram, stopProgram);
let squaresInTable = 0;

test('the page loads from the program alone and draws the squares sent over UDP', async () => {
    const { context } = await loadAndDraw(setup.browser, ORIGIN);
    squaresInTable += LOAD_AND_DRAW.length;
    await context.close();
});

test('the page answers carry the security policy, no framing and nosniff', async () => {
    for (const target of ['/', '/map.js', '/squares.geojson']) {
        const { status, head } = splitAnswer(await rawGet(target, [`Host: ${OUR_HOST}`]));
        assert.equal(status, 200, target);
        assert.match(head, /\r\nContent-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n/, target);
        assert.equal(head.split('Content-Security-Policy:').length - 1, 1, `${target}: one policy`);
        assert.match(head, /\r\nX-Frame-Options: DENY\r\n/, target);
        assert.match(head, /\r\nX-Content-Type-Options: nosniff\r\n/, target);
    }
});

// Calls are words of a decoded message: anyone on the air can send these.
const HOSTILE = ['"><img/src=x/onerror=alert(1)>', 'K1<script>alert(2)</script>', '&amp;<b>x</b>'];

test('hostile calls show as their own characters and run nothing', async () => {
    // Returns once all three calls are counted: the square holds every one.
    sendDecodes(HOSTILE.map((call) => `CQ ${call} IO91`));
    squaresInTable += 1;
    assert.equal(await placemarkCount(), squaresInTable);
    const { page, context, errors } = await openMap(setup.browser, ORIGIN);
    await waitForSquares(page, squaresInTable);
    const at = await pagePoint(page, centre('IO91'));
    await page.mouse.move(at.x, at.y);
    const tip = page.locator('.kelvora-tooltip');
    await tip.waitFor();
    assert.equal(await tip.locator('.kelvora-grid').textContent(), 'IO91');
    assert.equal(await tip.locator('.kelvora-calls').textContent(), HOSTILE.join(' '));
    assert.equal(await page.locator('img[src=x], .leaflet-pane script, b').count(), 0);
    assert.equal(await page.evaluate(() => window.__kelvoraTest.dialogs), 0);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a square sent while the page is open appears within 10 s, the view and the polygons kept', async () => {
    const { page, context } = await openMap(setup.browser, ORIGIN);
    await waitForSquares(page, squaresInTable);
    await setView(page, [45, -60], 4);
    const viewBefore = await view(page);
    const before = await drawnSquares(page);

    const sent = Date.now();
    sendDecodes(['CQ N1NEW EN52']);
    squaresInTable += 1;
    // The page asks every 10 s: the square comes with the next answer.
    await waitForSquares(page, squaresInTable);
    const seconds = (Date.now() - sent) / 1000;
    assert.ok(seconds < 11.5, `drawn ${seconds} s after it was sent`);

    assert.deepEqual(await view(page), viewBefore);
    const afterRedraw = await drawnSquares(page);
    for (const square of before) {
        assert.equal(afterRedraw.find((s) => s.grid === square.grid)?.id, square.id, `${square.grid} keeps its polygon`);
    }
    assert.ok(afterRedraw.some((s) => s.grid === 'EN52'));
    await context.close();
});

const FORBIDDEN = 'HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n\r\n';
const MAP_FORBIDDEN = 'HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n'
    + "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n"
    + 'X-Content-Type-Options: nosniff\r\n\r\n';

test('a request for the map or the feed naming another host gets the 403; the feed is the same for every Host of ours; the 404 as it was', async () => {
    for (const target of ['/', '/squares.geojson', '/map.js', '/world.json', '/kml']) {
        const bytes = await rawGet(target, ['Host: rebind.example:2280', 'Connection: keep-alive']);
        assert.equal(bytes.toString('latin1'), target === '/kml' ? FORBIDDEN : MAP_FORBIDDEN, target);
    }
    const ours = await rawGet('/kml', [`Host: ${OUR_HOST}`]);
    const local = await rawGet('/kml', ['Host: localhost:2280']);
    const { head, body } = splitAnswer(ours);
    assert.equal(head, `HTTP/1.1 200 OK\r\nContent-length: ${body.length}\r\n`
        + 'Content-Type: application/vnd.google-earth.kml\r\n\r\n');
    const text = body.toString('latin1');
    assert.ok(text.startsWith(KML_PREFIX) && text.endsWith(KML_SUFFIX));
    assert.equal(text.split('<Placemark>').length - 1, squaresInTable);
    assert.ok(local.equals(ours), 'the feed is the same for either name of this server');
    assert.equal((await rawGet('/x', ['Host: rebind.example:2280'])).toString('latin1'), 'HTTP/1.1 404 Not found\r\n\r\n');
    // A client that sends no Host at all (HTTP/1.0) is the user's own tool.
    assert.equal(splitAnswer(await rawGet('/', [], 'HTTP/1.0')).status, 200);
});

test('a page of another name resolved to 127.0.0.1 (DNS rebinding) gets nothing; localhost gets the map', async () => {
    // Chromium itself keeps a public page's requests from the loopback
    // (Local Network Access); these switches take that away, as an older or
    // another browser would not have it, so that what stops the page is the
    // program's own answer.
    const rebinding = await launch({
        args: ['--host-resolver-rules=MAP rebind.example 127.0.0.1'],
        disableFeatures: ['LocalNetworkAccessChecks', 'BlockInsecurePrivateNetworkRequests',
            'PrivateNetworkAccessSendPreflights'],
    });
    try {
        const context = await rebinding.newContext();
        const page = await context.newPage();
        // Opened directly, the page itself is refused: Chromium shows its
        // own error page for an empty 403.
        const statuses = [];
        page.on('response', (response) => statuses.push([response.url(), response.status()]));
        await assert.rejects(page.goto('http://rebind.example:2280/'), /ERR_HTTP_RESPONSE_CODE_FAILURE/);
        assert.deepEqual(statuses, [['http://rebind.example:2280/', 403]]);
        // The other site's own page, whose name now points at 127.0.0.1,
        // asks for the table from its own origin.
        await page.route('http://rebind.example:2280/', (route) =>
            route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>another site</title>' }));
        await page.goto('http://rebind.example:2280/');
        const data = await page.evaluate(async () => {
            const answer = await fetch('/squares.geojson');
            return { status: answer.status, text: await answer.text() };
        });
        assert.deepEqual(data, { status: 403, text: '' });
        await context.close();
    } finally {
        await rebinding.close();
    }
    const { page, context, errors } = await openMap(setup.browser, 'http://localhost:2280');
    await waitForSquares(page, squaresInTable);
    assert.deepEqual(errors, []);
    await context.close();
});

test('1000 squares drawn, saved for a look', async () => {
    // The table keeps 1000 squares; the ones sent after it is full are dropped.
    const squares = manySquares(1000);
    sendDecodes(squares.flatMap(({ grid, calls }) => calls.map((call) => `CQ ${call} ${grid}`)));
    assert.equal(await placemarkCount(), 1000, 'the table holds 1000 squares');
    const { page, context, errors } = await openMap(setup.browser, ORIGIN);
    await drawnThenSaved(page, 1000);
    const counters = await page.$$eval('.kelvora-counters td', (cells) => cells.map((c) => c.textContent));
    assert.equal(counters[0], '1000');
    assert.deepEqual(errors, []);
    await context.close();
});

test('SIGTERM ends the program with exit code 0', async () => {
    await setup.browser.close();
    setup.browser = null;
    const code = await stopProgram(setup.program);
    setup.program = null;
    assert.equal(code, 0);
});
