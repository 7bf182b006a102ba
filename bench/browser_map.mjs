// The map page in headless Chromium against the running program (which must
// already hold 1000 squares of 10 calls), with its roster and, in the same
// run, without it (the page's own "Roster" choice off, set in localStorage
// before the page loads):
//   - navigation to everything drawn: from the start of navigation to the
//     first animation frame at which the map holds all 1000 polygons, the
//     land is drawn and (with the roster) the roster counts its calls, plus
//     one frame to paint them; RUNS fresh contexts (nothing cached);
//   - one redraw after a fetch: the script time (Chromium's ScriptDuration)
//     from just after one redraw to just after the next, the median of 3;
//   - the tab's CPU while it redraws every 10 s: the CPU time of the page's
//     renderer and of the GPU process (which paints the canvases) over
//     CPU_SECONDS, in a browser of its own, as a share of one core.
//   node bench/browser_map.mjs ORIGIN OUT.txt [RUNS] [CPU_SECONDS]
import { writeFileSync } from 'node:fs';

import { launch } from '../tests/browser/harness.mjs';

const [origin, out, runsText = '7', cpuText = '60'] = process.argv.slice(2);
if (!origin || !out) {
    console.error('usage: node bench/browser_map.mjs ORIGIN OUT.txt [RUNS] [CPU_SECONDS]');
    process.exit(2);
}
const SQUARES = 1000;
const RUNS = Number(runsText);
const CPU_SECONDS = Number(cpuText);

// Before the page's scripts: the roster on or off, and a watch at every
// frame, from Leaflet's own init hook, for everything drawn.
const watch = (roster) => `
localStorage.setItem('kelvora.map', JSON.stringify({ roster: ${roster} }));
window.__kelvoraBench = { drawnAt: null };
Object.defineProperty(window, 'L', { configurable: true, set(value) {
    Object.defineProperty(window, 'L', { value, writable: true, configurable: true });
    queueMicrotask(() => value.Map.addInitHook(function () {
        const map = this;
        const frame = () => {
            let n = 0;
            map.eachLayer((l) => { if (l instanceof value.Polygon && l.options.pane === 'squares') n += 1; });
            const land = document.querySelector('.leaflet-land-pane canvas');
            const count = document.querySelector('.kelvora-roster-count');
            const roster = !${roster} || (count && count.textContent.endsWith(' calls')
                && document.querySelector('.kelvora-roster-row:not([hidden])'));
            if (n >= ${SQUARES} && land && roster) window.__kelvoraBench.drawnAt = performance.now();
            else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
    }));
} });
`;

async function open(browser, roster) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(watch(roster));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__kelvoraBench.drawnAt !== null, null, { timeout: 30000 });
    // One more frame, so the canvas has painted what the last one added.
    const drawnAt = await page.evaluate(() => new Promise((resolve) =>
        requestAnimationFrame(() => resolve(performance.now()))));
    return { context, page, drawnAt };
}

async function navigation(browser, roster) {
    const times = [];
    for (let run = 0; run < RUNS; ++run) {
        const { context, drawnAt } = await open(browser, roster);
        times.push(drawnAt);
        await context.close();
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], max: times.at(-1) };
}

const updatedText = (page) => page.locator('.kelvora-status').textContent();

async function nextRedraw(page, before) {
    await page.waitForFunction((text) => document.querySelector('.kelvora-status').textContent !== text, before,
        { timeout: 15000 });
    // The redraw runs in the same task as the text's change; the frame after
    // it holds its painting.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

async function redrawScript(browser, roster) {
    const { context, page } = await open(browser, roster);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const script = async () => (await cdp.send('Performance.getMetrics')).metrics
        .find((m) => m.name === 'ScriptDuration').value * 1000;
    await nextRedraw(page, await updatedText(page));
    const costs = [];
    for (let i = 0; i < 3; ++i) {
        const text = await updatedText(page);
        const before = await script();
        await nextRedraw(page, text);
        costs.push(await script() - before);
    }
    await context.close();
    costs.sort((a, b) => a - b);
    return costs[1];
}

async function cpu(roster) {
    const browser = await launch();
    try {
        const { page } = await open(browser, roster);
        await nextRedraw(page, await updatedText(page));
        const cdp = await browser.newBrowserCDPSession();
        const used = async () => (await cdp.send('SystemInfo.getProcessInfo')).processInfo
            .filter((p) => p.type === 'renderer' || p.type === 'GPU').reduce((sum, p) => sum + p.cpuTime, 0);
        const before = await used();
        const started = Date.now();
        await new Promise((resolve) => setTimeout(resolve, CPU_SECONDS * 1000));
        const after = await used();
        return ((after - before) / ((Date.now() - started) / 1000)) * 100;
    } finally {
        await browser.close();
    }
}

const results = { runs: RUNS, cpu_seconds: CPU_SECONDS };
const browser = await launch();
try {
    for (const [name, roster] of [['roster', true], ['plain', false]]) {
        const { median, max } = await navigation(browser, roster);
        results[`${name}_drawn_ms_median`] = median.toFixed(1);
        results[`${name}_drawn_ms_max`] = max.toFixed(1);
        results[`${name}_redraw_script_ms`] = (await redrawScript(browser, roster)).toFixed(2);
    }
} finally {
    await browser.close();
}
for (const [name, roster] of [['roster', true], ['plain', false]]) {
    results[`${name}_cpu_percent`] = (await cpu(roster)).toFixed(3);
}
writeFileSync(out, Object.entries(results).map(([k, v]) => `${k}=${v}\n`).join(''));
for (const name of ['roster', 'plain']) {
    console.log(`${name === 'roster' ? 'with the roster' : 'without it'}: navigation to everything drawn median `
        + `${results[`${name}_drawn_ms_median`]} ms (slowest ${results[`${name}_drawn_ms_max`]}), one redraw `
        + `${results[`${name}_redraw_script_ms`]} ms of script, ${results[`${name}_cpu_percent`]}% of a core`);
}
