// What the browser tests of the whole program share: the built program
// started in this network namespace (tests/program/in_netns.sh gives every
// such test one of its own, so the fixed ports 2237 and 2280 are free), its
// squares fed as WSJT-X would through tests/browser/send_decodes.py (the
// Python harness's datagrams), and raw HTTP requests with the Host a test
// chooses. Only the processes started here are ended, each by its own pid.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));

export const HOST = '127.0.0.1';
export const HTTP_PORT = 2280;
export const ORIGIN = `http://${HOST}:${HTTP_PORT}`;
export const OUR_HOST = `${HOST}:${HTTP_PORT}`;

export const KML_PREFIX = '<?xml version="1.0" encoding="UTF-8"?><kml><Document>';
export const KML_SUFFIX = '</Document></kml>';

// The program the test runs: the path in KELVORA_PROGRAM (ctest sets it).
export function programPath() {
    const path = process.env.KELVORA_PROGRAM;
    if (!path) throw new Error('KELVORA_PROGRAM is not set: ctest sets it to the built kelvora');
    return path;
}

// Starts the program (no terminal, so no view: it runs until SIGTERM) and
// waits until it serves; returns { child, output } with `output` what it
// printed so far. Its settings folder (XDG_CONFIG_HOME) is a fresh one,
// removed by stopProgram, so that no test reads or changes the settings of
// the user who runs it.
export async function startProgram(command = [programPath()]) {
    const config = mkdtempSync(join(tmpdir(), 'kelvora-config-'));
    const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'],
        env: { ...process.env, XDG_CONFIG_HOME: config } });
    const run = { child, output: '', config };
    child.stdout.on('data', (chunk) => { run.output += chunk; });
    child.stderr.on('data', (chunk) => { run.output += chunk; });
    if (!(await waitForPort(10000, child))) {
        await stopProgram(run);
        throw new Error(`the program does not serve ${ORIGIN}: ${run.output}`);
    }
    return run;
}

// Resolves with whether the program's output (startProgram's `run`) matches
// `pattern`, now or once more of it is printed, within `ms`.
export function waitForOutput(run, pattern, ms = 5000) {
    return new Promise((resolve) => {
        const streams = [run.child.stdout, run.child.stderr];
        const done = (found) => {
            clearTimeout(timer);
            for (const stream of streams) stream.off('data', check);
            resolve(found);
        };
        // startProgram's listeners come first: the chunk is in run.output.
        const check = () => { if (pattern.test(run.output)) done(true); };
        const timer = setTimeout(() => done(pattern.test(run.output)), ms);
        for (const stream of streams) stream.on('data', check);
        check();
    });
}

// SIGTERM, then SIGKILL after `seconds`; resolves with the exit code.
export async function stopProgram({ child, config }, seconds = 10) {
    const removeConfig = () => { if (config) rmSync(config, { recursive: true, force: true }); };
    if (child.exitCode !== null || child.signalCode !== null) {
        removeConfig();
        return child.exitCode;
    }
    const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    const code = await ended;
    clearTimeout(timer);
    removeConfig();
    return code;
}

function tryConnect() {
    return new Promise((resolve) => {
        const socket = connect(HTTP_PORT, HOST, () => { socket.destroy(); resolve(true); });
        socket.on('error', () => resolve(false));
    });
}

export async function waitForPort(ms, child = null) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
        if (child && (child.exitCode !== null || child.signalCode !== null)) return false;
        if (await tryConnect()) return true;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return false;
}

// Sends one Decode datagram per text, as WSJT-X would, and returns once the
// program has counted every one (its counters in /squares.geojson): the
// table then holds them all. Throws when they were not counted.
export function sendDecodes(texts) {
    execFileSync('python3', [join(HERE, 'send_decodes.py')], { input: `${texts.join('\n')}\n` });
}

// One request of `target` with the header lines `headers` (["Host: ..."]),
// as HTTP/1.1 without keep-alive, so the server closes after its answer:
// resolves with every byte it sent, as a Buffer.
export function rawGet(target, headers, version = 'HTTP/1.1') {
    return new Promise((resolve, reject) => {
        const chunks = [];
        const socket = connect(HTTP_PORT, HOST, () => {
            socket.write(`GET ${target} ${version}\r\n${headers.map((h) => `${h}\r\n`).join('')}\r\n`);
        });
        socket.setTimeout(10000, () => socket.destroy(new Error(`no whole answer to ${target} within 10 s`)));
        socket.on('data', (chunk) => chunks.push(chunk));
        socket.on('end', () => resolve(Buffer.concat(chunks)));
        socket.on('error', reject);
    });
}

// An answer split at its blank line: { status, head, body }.
export function splitAnswer(bytes) {
    const end = bytes.indexOf('\r\n\r\n');
    const head = bytes.subarray(0, end + 4).toString('latin1');
    return { status: Number(head.split(' ')[1]), head, body: bytes.subarray(end + 4) };
}

// The number of placemarks /kml carries now.
export async function placemarkCount() {
    const { body } = splitAnswer(await rawGet('/kml', [`Host: ${OUR_HOST}`]));
    return body.toString('latin1').split('<Placemark>').length - 1;
}

// A string field of a WSJT-X message: its byte length, then its UTF-8 bytes.
function utf8(value) {
    const bytes = Buffer.from(value, 'utf8');
    const length = Buffer.alloc(4);
    length.writeUInt32BE(bytes.length);
    return Buffer.concat([length, bytes]);
}

// The header (magic, schema 2, `type`) and the Id of a WSJT-X message.
const head = (type, id) => Buffer.concat([Buffer.from([0xad, 0xbc, 0xcb, 0xda, 0, 0, 0, 2, 0, 0, 0, type]), utf8(id)]);

// A WSJT-X Decode (type 2, schema 2) from instance `id` with the message
// `text`: New, Time (12:00:00), snr -12, Delta time 0.2 s, Delta frequency
// 1500 Hz, Mode "~", Message, Low confidence and Off air false (the WSJT-X
// UDP protocol's NetworkMessage.hpp).
export function decodeDatagram(id, text) {
    const numbers = Buffer.alloc(1 + 4 + 4 + 8 + 4);
    numbers.writeUInt8(1, 0);
    numbers.writeUInt32BE(12 * 3600 * 1000, 1);
    numbers.writeInt32BE(-12, 5);
    numbers.writeDoubleBE(0.2, 9);
    numbers.writeUInt32BE(1500, 17);
    return Buffer.concat([head(2, id), numbers, utf8('~'), utf8(text), Buffer.from([0, 0])]);
}

// A WSJT-X Status (type 1, schema 2) of instance `id` on 20 m FT8, the own
// station K1ABC in FN42, set to work `dxCall` in `dxGrid` ("" when none):
// Dial frequency, Mode, DX call, Report, Tx mode, Tx enabled, Transmitting,
// Decoding, Rx DF, Tx DF, DE call, DE grid, DX grid (NetworkMessage.hpp; what
// WSJT-X sends after the DX grid is left out, as older versions do). `txDf`
// is the Tx DF, which a Reply WSJT-X takes moves first.
export function statusDatagram(id, { dxCall = '', dxGrid = '', txDf = 1500 } = {}) {
    const dial = Buffer.alloc(8);
    dial.writeBigUInt64BE(14074000n);
    const flagsAndDf = Buffer.alloc(3 + 4 + 4);
    flagsAndDf.writeUInt32BE(1500, 3);
    flagsAndDf.writeUInt32BE(txDf, 7);
    return Buffer.concat([head(1, id), dial, utf8('FT8'), utf8(dxCall), utf8('-15'), utf8('FT8'), flagsAndDf,
        utf8('K1ABC'), utf8('FN42'), utf8(dxGrid)]);
}

// A WSJT-X Clear (type 3, schema 2) of instance `id` as WSJT-X sends it when
// Band Activity is erased: the Id alone.
export function clearDatagram(id) {
    return head(3, id);
}
