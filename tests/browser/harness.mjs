// What the browser tests share: Debian's Chromium driven by playwright-core
// (from the build's npm packages; no browser is downloaded), and a page of
// the map opened with eyes on it: every request it makes, every blocked
// content-security-policy use, every script error and dialog, and a handle
// on its Leaflet map to read what is drawn.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname } from 'node:path';
import { after, before } from 'node:test';

import { FixtureServer } from './fixture_server.mjs';

function nodeModules() {
    const path = process.env.KELVORA_NODE_MODULES;
    if (!path) throw new Error('KELVORA_NODE_MODULES is not set: ctest sets it to build/<preset>/browser-driver/node_modules');
    return path;
}

const { chromium } = createRequire(`${nodeModules()}/`)('playwright-core');

export function chromiumPath() {
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // not this name
        }
    }
    throw new Error('no chromium on PATH: scripts/install-packages.sh scripts/packages/test.txt installs it');
}

// Keeps the browser's own traffic (updates, components, sync) quiet; the
// tests judge the page's requests, which these flags do not touch.
const QUIET = ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--no-default-browser-check', '--metrics-recording-only'];
const QUIET_FEATURES = ['Translate', 'OptimizationHints', 'MediaRouter'];

// `args`: more of Chromium's switches, such as --host-resolver-rules;
// `disableFeatures`: more of its features turned off (one switch holds them all).
export async function launch({ args = [], disableFeatures = [] } = {}) {
    const features = `--disable-features=${[...QUIET_FEATURES, ...disableFeatures].join(',')}`;
    return chromium.launch({ executablePath: chromiumPath(), args: [...QUIET, features, ...args], headless: true });
}

// For the test file that calls it: before its tests, `start()`'s server (the
// tests' fixture server, the program) is started and Chromium launched; after
// them both are ended, the server by `stop(server)`. Returns the object that
// holds them, as `browser` and as `key`; a test that ends one itself sets it
// to null.
export function withBrowserAnd(key, start, stop) {
    const setup = { browser: null, [key]: null };
    before(async () => {
        setup[key] = await start();
        setup.browser = await launch();
    });
    after(async () => {
        await setup.browser?.close();
        if (setup[key]) await stop(setup[key]);
    });
    return setup;
}

// Chromium and the tests' fixture server, as `setup.browser` and `setup.server`.
export function withFixture() {
    return withBrowserAnd('server', () => new FixtureServer().start(), (server) => server.stop());
}

// Set before the page's scripts run: the Leaflet map the page makes is
// kept where the tests can reach it, through Leaflet's own init hooks (the
// hook is added to the /leaflet.js the page receives; the page's files stay
// as they are); policy violations and dialogs are counted.
const WATCH = `
window.__kelvoraTest = { maps: [], violations: [], dialogs: 0 };
document.addEventListener('securitypolicyviolation', (e) =>
    window.__kelvoraTest.violations.push(e.violatedDirective + ' ' + e.blockedURI));
window.alert = window.confirm = window.prompt = () => { window.__kelvoraTest.dialogs += 1; };
`;
const HOOK = '\n;L.Map.addInitHook(function () { window.__kelvoraTest.maps.push(this); });\n';

// Opens the map at `origin` in a fresh context and returns { page, requests,
// errors }: `requests` lists the URL of every request the page made,
// `errors` every uncaught script error and console error.
// `clock`: true, or the time to start from (ms since 1970 or a Date), for the
// page's timers run by the test (page.clock); `colorScheme`: 'light' or
// 'dark', the system's preference the page sees; `init`: a script run before
// the page's own (after the watch), to replace what the page would use; `path`:
// the target opened (another device's carries its key).
export async function openMap(browser, origin,
    { viewport = { width: 1280, height: 800 }, clock = false, colorScheme = 'light', init = null, path = '/' } = {}) {
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1, colorScheme });
    const page = await context.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (request) => requests.push(request.url()));
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    page.on('dialog', (dialog) => { errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });
    await page.addInitScript(WATCH);
    if (init) await page.addInitScript(init);
    await page.route('**/leaflet.js', async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, body: (await response.text()) + HOOK });
    });
    if (clock) await page.clock.install(clock === true ? {} : { time: clock });
    await page.goto(`${origin}${path}`);
    await page.waitForFunction(() => window.__kelvoraTest.maps.length === 1);
    return { page, context, requests, errors };
}

// The squares the page has drawn: grid, fill and outline colour, fill
// opacity, outline width, and the Leaflet id of the polygon.
export async function drawnSquares(page) {
    return page.evaluate(() => {
        const map = window.__kelvoraTest.maps[0];
        const squares = [];
        map.eachLayer((layer) => {
            if (layer instanceof L.Polygon && layer.options.pane === 'squares') {
                squares.push({
                    grid: layer.options.grid ?? null,
                    colour: layer.options.color, fillColour: layer.options.fillColor,
                    fillOpacity: layer.options.fillOpacity, width: layer.options.weight,
                    id: L.stamp(layer),
                });
            }
        });
        return squares.sort((a, b) => (a.grid < b.grid ? -1 : 1));
    });
}

export async function waitForSquares(page, count) {
    await page.waitForFunction((n) => {
        const map = window.__kelvoraTest.maps[0];
        let drawn = 0;
        map.eachLayer((layer) => { if (layer instanceof L.Polygon && layer.options.pane === 'squares') drawn += 1; });
        return drawn === n;
    }, count);
}

// Where on the page the point [lat, lon] is drawn.
export async function pagePoint(page, latLng) {
    return page.evaluate((at) => {
        const map = window.__kelvoraTest.maps[0];
        const point = map.latLngToContainerPoint(at);
        const box = map.getContainer().getBoundingClientRect();
        return { x: box.left + point.x, y: box.top + point.y };
    }, latLng);
}

// The red, green, blue and alpha that the canvas of `pane` holds at [lat, lon].
export async function canvasPixel(page, pane, latLng) {
    return page.evaluate(({ paneName, at }) => {
        const map = window.__kelvoraTest.maps[0];
        const canvas = map.getPane(paneName).querySelector('canvas');
        const point = map.latLngToContainerPoint(at);
        const container = map.getContainer().getBoundingClientRect();
        const box = canvas.getBoundingClientRect();
        const x = Math.round((container.left + point.x - box.left) * (canvas.width / box.width));
        const y = Math.round((container.top + point.y - box.top) * (canvas.height / box.height));
        return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data);
    }, { paneName: pane, at: latLng });
}

export async function view(page) {
    return page.evaluate(() => {
        const map = window.__kelvoraTest.maps[0];
        const { lat, lng } = map.getCenter();
        return { lat, lng, zoom: map.getZoom() };
    });
}

export async function setView(page, latLng, zoom) {
    await page.evaluate(({ at, z }) => new Promise((resolve) => {
        const map = window.__kelvoraTest.maps[0];
        map.once('moveend', () => resolve());
        map.setView(at, z, { animate: false });
    }), { at: latLng, z: zoom });
}

export function hexToRgb(colour) {
    return [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
}

// Moves the pointer to `at` (page pixels) until `seen()` says the page took
// the move. Leaflet's canvas takes one pointer move in 32 ms and drops the
// others, so the pointer moves again, by a tenth of a pixel, until the page
// answers; it gives up after 5 s.
export async function pointerUntil(page, at, seen) {
    const deadline = Date.now() + 5000;
    for (let i = 0; Date.now() < deadline; ++i) {
        await page.mouse.move(at.x, at.y + (i % 2) / 10);
        if (await seen()) return;
    }
    throw new Error(`the page did not answer the pointer at ${at.x}, ${at.y}`);
}

// Resolves once the page has drawn two more frames, so that whatever was
// drawn before the call (a canvas redraws in the next frame) is on screen.
export async function framesDrawn(page) {
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Resolves once the canvas of `pane` is on the page and shows what was asked
// of it before the call: Leaflet's canvas draws a layer added or restyled in
// the next animation frame (only a move of the view redraws it at once), so
// a pixel read before then is the old one. Every read of a canvas's pixels
// after something changed waits here first.
export async function paneDrawn(page, pane) {
    await page.waitForFunction((name) => {
        const canvas = document.querySelector(`.leaflet-${name}-pane canvas`);
        return canvas && canvas.width > 0;
    }, pane);
    await framesDrawn(page);
}

// Waits until `count` squares and the land are drawn, then saves the page to
// the file named by KELVORA_MAP_SCREENSHOT, when one is named, for a look.
export async function drawnThenSaved(page, count) {
    await waitForSquares(page, count);
    await paneDrawn(page, 'land');
    const file = process.env.KELVORA_MAP_SCREENSHOT;
    if (file) {
        mkdirSync(dirname(file), { recursive: true });
        await page.screenshot({ path: file });
    }
}

// Stops the page's clock (installed by openMap, it runs as time does until
// then): from here on its timers fire only as the test moves it on. The
// clock runs on between reading its time and stopping it, the more so on a
// busy machine, and it cannot be stopped at a time it has passed: the stop is
// set a little ahead, and further ahead each time the clock was there first.
export async function pauseClock(page) {
    for (let ahead = 1; ; ahead *= 4) {
        try {
            await page.clock.pauseAt(await page.evaluate((ms) => Date.now() + ms, ahead));
            return;
        } catch (e) {
            if (ahead >= 1024 || !String(e && e.message).includes('Cannot fast-forward to the past')) throw e;
        }
    }
}
