// The map page in headless Chromium, from the start of navigation to 1000
// squares drawn, against the running program (which must already hold 1000
// squares), in a fresh browser context each run (nothing cached).
//   node bench/browser_map.mjs ORIGIN OUT.txt [RUNS]
// Writes runs=, drawn_ms_median= and drawn_ms_max= to OUT.txt. "Drawn" is the
// first animation frame at which the map holds all 1000 polygons, timed by
// the page's own clock from the start of its navigation.
import { writeFileSync } from 'node:fs';

import { launch } from '../tests/browser/harness.mjs';

const [origin, out, runsText = '7'] = process.argv.slice(2);
if (!origin || !out) {
    console.error('usage: node bench/browser_map.mjs ORIGIN OUT.txt [RUNS]');
    process.exit(2);
}
const SQUARES = 1000;

// Counts the squares' polygons at every frame, from Leaflet's own init hook.
const WATCH = `
window.__kelvoraBench = { drawnAt: null };
Object.defineProperty(window, 'L', { configurable: true, set(value) {
    Object.defineProperty(window, 'L', { value, writable: true, configurable: true });
    queueMicrotask(() => value.Map.addInitHook(function () {
        const map = this;
        const frame = () => {
            let n = 0;
            map.eachLayer((l) => { if (l instanceof value.Polygon && l.options.pane === 'squares') n += 1; });
            if (n >= ${SQUARES}) window.__kelvoraBench.drawnAt = performance.now();
            else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
    }));
} });
`;

const browser = await launch();
const times = [];
try {
    for (let run = 0; run < Number(runsText); ++run) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        await page.addInitScript(WATCH);
        await page.goto(`${origin}/`);
        await page.waitForFunction(() => window.__kelvoraBench.drawnAt !== null, null, { timeout: 30000 });
        // One more frame, so the canvas has painted what the last one added.
        const drawnAt = await page.evaluate(() => new Promise((resolve) =>
            requestAnimationFrame(() => resolve(performance.now()))));
        times.push(drawnAt);
        await context.close();
    }
} finally {
    await browser.close();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
writeFileSync(out, `runs=${times.length}\ndrawn_ms_median=${median.toFixed(1)}\ndrawn_ms_max=${times.at(-1).toFixed(1)}\n`);
console.log(`navigation to ${SQUARES} squares drawn: median ${median.toFixed(1)} ms, slowest ${times.at(-1).toFixed(1)} ms`);
