// The map for other devices in headless Chromium, against the real program
// started with --listen. Runs in a network namespace of its own (ctest:
// tests/program/in_netns.sh), which is given a dummy interface with
// 10.229.0.1: a browser that opens that address reaches the program from
// it, not from the loopback, as a tablet of the network would (skipped when
// the interface cannot be made: that needs root). The local page shows the
// address with its key as a link and a QR code of it; the other device's
// page, opened with the key, draws the map and shows Call disabled, "only on
// the machine running Kelvora".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openMap, waitForSquares } from './harness.mjs';
import { ORIGIN, programPath, sendDecodes, startProgram, stopProgram, waitForOutput } from './program.mjs';

const SHACK = '10.229.0.1';
const REMOTE_ORIGIN = `http://${SHACK}:2280`;
const ADDRESS_LINE = /other devices: (http:\/\/10\.229\.0\.1:2280\/\?key=([0-9a-f]{32}))\n/;

let reason = null;
try {
    execFileSync('ip', ['link', 'add', 'kv-shack', 'type', 'veth', 'peer', 'name', 'kv-other'], { stdio: 'ignore' });
    execFileSync('ip', ['addr', 'add', `${SHACK}/24`, 'dev', 'kv-shack'], { stdio: 'ignore' });
    execFileSync('ip', ['link', 'set', 'kv-shack', 'up'], { stdio: 'ignore' });
} catch (e) {
    reason = `no interface of the network can be made here (${e.message.split('\n')[0]})`;
}

const setup = { browser: null, program: null, address: null, key: null };
before(async () => {
    if (reason) return;
    process.env.XDG_CONFIG_HOME = mkdtempSync(join(tmpdir(), 'kelvora_other_devices_'));
    setup.program = await startProgram([programPath(), '--listen', SHACK]);
    await waitForOutput(setup.program, ADDRESS_LINE);
    const m = ADDRESS_LINE.exec(setup.program.output);
    assert.ok(m, `the line with the address: ${setup.program.output}`);
    [, setup.address, setup.key] = m;
    sendDecodes(['CQ K1ABC FN42']);
    setup.browser = await launch();
});
after(async () => {
    await setup.browser?.close();
    if (setup.program) await stopProgram(setup.program);
    if (!reason) execFileSync('ip', ['link', 'del', 'kv-shack'], { stdio: 'ignore' });
});

test('the local page shows the address with its key, as a link and a QR code of it', { skip: reason ?? false }, async () => {
    const { page, context, errors } = await openMap(setup.browser, ORIGIN);
    const section = page.locator('#other-devices');
    await section.waitFor();
    const link = section.locator('a.kelvora-lan-address');
    assert.equal(await link.textContent(), setup.address);
    assert.equal(await link.getAttribute('href'), setup.address);
    const code = section.locator('.kelvora-lan-code svg');
    assert.equal(await code.getAttribute('aria-label'), `QR code of ${setup.address}`);
    const box = await code.boundingBox();
    assert.ok(box.width >= 120 && Math.abs(box.width - box.height) < 1, `a square a camera can take: ${box.width}`);
    // The dark modules drawn are those of the address's own code, quiet zone and all.
    const same = await page.evaluate(async (address) => {
        const { encode } = await import('/uqr.js');
        const { size, data } = encode(address, { border: 4 });
        const drawn = new Set(document.querySelector('.kelvora-lan-code path').getAttribute('d')
            .match(/M\d+ \d+/g));
        let dark = 0;
        for (let y = 0; y < size; ++y) {
            for (let x = 0; x < size; ++x) {
                if (data[y][x] !== drawn.has(`M${x} ${y}`)) return false;
                dark += data[y][x];
            }
        }
        return dark === drawn.size && document.querySelector('.kelvora-lan-code svg')
            .getAttribute('viewBox') === `0 0 ${size} ${size}`;
    }, setup.address);
    assert.ok(same, 'the QR code is the address\'s');
    assert.equal(await page.locator('.kelvora-call-refusal').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the other device\'s page draws the map and shows Call disabled, only on the machine running Kelvora',
    { skip: reason ?? false }, async () => {
        const { page, context, errors, requests } = await openMap(setup.browser, REMOTE_ORIGIN,
            { path: `/?key=${setup.key}` });
        await waitForSquares(page, 1);
        // The page's own requests went with the cookie alone.
        assert.ok(requests.some((url) => url === `${REMOTE_ORIGIN}/squares.geojson`), requests.join('\n'));
        const section = page.locator('#other-devices');
        await section.waitFor();
        assert.equal(await section.locator('h2').textContent(), 'Call disabled');
        assert.match(await section.locator('.kelvora-call-refusal').textContent(),
            /only on the machine running Kelvora/);
        assert.equal(await section.locator('.kelvora-lan-address').count(), 0, 'no address on the other device');
        const call = page.locator('.kelvora-roster-row', { hasText: 'K1ABC' }).locator('.kelvora-call-button');
        await call.waitFor();
        assert.equal(await call.isDisabled(), true);
        assert.equal(await call.getAttribute('title'), 'only on the machine running Kelvora');
        assert.deepEqual(errors, []);
        await context.close();
    });
