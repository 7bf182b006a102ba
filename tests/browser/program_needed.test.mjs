// The map's "needed" colours and hover text from the real program, which
// reads a log given on its command line (in a temporary HOME, so no log of
// this machine's is read), fed a Status on 20 m and Decodes over UDP, in
// headless Chromium. Runs in a network namespace of its own (ctest:
// tests/program/in_netns.sh); every wait is on the program's own counts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { NEEDED_COLOURS } from '../../map/web/colours.js';
import { drawnSquares, launch, openMap, pagePoint, pointerUntil, setView, waitForSquares } from './harness.mjs';
import { ORIGIN, OUR_HOST, programPath, rawGet, splitAnswer, startProgram, stopProgram } from './program.mjs';
import { centre } from './squares.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
// FN42 confirmed on 20 m, JO65 worked on 40 m.
const LOG = '<adif_ver:5>3.1.1<eoh>\n'
    + '<call:5>Q1AAA <gridsquare:4>FN42 <band:3>20m <qsl_rcvd:1>Y <eor>\n'
    + '<call:6>OZ1AAA <gridsquare:4>JO65 <band:3>40m <eor>\n';

let browser;
let program;
let home;
before(async () => {
    home = mkdtempSync(join(tmpdir(), 'kelvora-needed-'));
    writeFileSync(join(home, 'export.adi'), LOG);
    process.env.HOME = home;
    process.env.XDG_DATA_HOME = join(home, 'share');
    program = await startProgram([programPath(), join(home, 'export.adi')]);
    browser = await launch();
});
after(async () => {
    await browser?.close();
    if (program) await stopProgram(program);
    if (home) rmSync(home, { recursive: true, force: true });
});

// Polls the program's counters every 50 ms until `counted(document)` holds or
// `ms` pass; whether it held.
async function untilCounted(counted, ms) {
    const deadline = Date.now() + ms;
    for (;;) {
        if (counted(await document())) return true;
        if (Date.now() >= deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

async function document() {
    return JSON.parse(splitAnswer(await rawGet('/squares.geojson', [`Host: ${OUR_HOST}`])).body.toString('utf8'));
}

test('colour by needed: confirmed, new band and never worked, with the hover text per band', async () => {
    assert.ok(await untilCounted((d) => d.log?.qsos === 2, 10000), 'the log\'s two QSOs counted');
    const items = [{ status: { sender: 'WSJT-X', dial_hz: 14074000, de_call: 'K1ABC', de_grid: 'FN31' } },
        ...['CQ W1AW FN42', 'CQ OZ1AAA JO65', 'CQ JA1XYZ PM95'].map((text) => ({ decode: { sender: 'WSJT-X', text } }))];
    // Returns once the program has counted them all.
    execFileSync('python3', [join(HERE, 'send_datagrams.py')],
        { input: `${items.map((item) => JSON.stringify(item)).join('\n')}\n`, encoding: 'utf8' });

    const { page, context, errors } = await openMap(browser, ORIGIN);
    await waitForSquares(page, 3);
    await page.locator('select[name=colourBy]').selectOption('needed');
    const colours = Object.fromEntries((await drawnSquares(page)).map((s) => [s.grid, s.colour]));
    assert.deepEqual(colours, { FN42: NEEDED_COLOURS.confirmed, JO65: NEEDED_COLOURS.newBand, PM95: NEEDED_COLOURS.new });

    await setView(page, centre('JO65'), 5);
    const at = await pagePoint(page, centre('JO65'));
    const tip = page.locator('.kelvora-tooltip', { hasText: 'JO65' });
    await pointerUntil(page, at, () => tip.isVisible());
    assert.deepEqual(await tip.locator('.kelvora-needed-line').allTextContents(), ['new on 20m']);
    assert.equal(await tip.locator('.kelvora-calls').textContent(), 'OZ1AAA 20m (worked on another band)');
    const log = await page.$$eval('.kelvora-log tr', (rows) => rows.map((r) => r.textContent));
    assert.deepEqual(log.slice(0, 3), ['QSOs in the log2', 'Squares worked2', 'Squares confirmed1']);
    assert.deepEqual(errors, []);
    await context.close();
});
