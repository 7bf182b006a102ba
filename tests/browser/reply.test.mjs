// What the page makes of a Call without a browser: the name it gives each
// WSJT-X instance, which instance a Call goes to and why none can take it,
// and its wait for WSJT-X's Status after the Reply, its reads of the map's
// data and its clock given by the test.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { awaitTaken, instanceName, POLL_MS, replyTarget, TAKE_MS, whyNoReply } from '../../map/web/reply.js';

describe('instance names', () => {
    // One case a line: the Id as WSJT-X (or another program) sends it, its name on the page.
    const NAMES = [
        ['WSJT-X', 'WSJT-X'],
        ['WSJT-X - IC7300', 'WSJT-X (IC7300)'],
        ['WSJT-X - 6', 'WSJT-X (6)'],
        ['WSJT-X - FT-991A - 2', 'WSJT-X (FT-991A - 2)'],
        ['WSJT-X -  IC7300 ', 'WSJT-X (IC7300)'],
        ['WSJT-X - ', 'WSJT-X - '],
        ['JTDX', 'JTDX'],
        [' - x', ' - x'],
        ['', ''],
    ];
    for (const [id, name] of NAMES) test(`"${id}" is "${name}"`, () => assert.equal(instanceName(id), name));
});

describe('the instance a Call goes to', () => {
    const instances = [
        { id: 'WSJT-X', band: '20m', silent: false },
        { id: 'WSJT-X - 6', band: '6m', silent: false },
        { id: 'WSJT-X - 2', band: '20m', silent: true },
    ];
    // One case a line: the instances holding the call's decode, its band,
    // where the Call goes, why it cannot (null: it can).
    const CASES = [
        [['WSJT-X', 'WSJT-X - 6'], '6m', 'WSJT-X - 6', null],
        [['WSJT-X', 'WSJT-X - 6'], '40m', 'WSJT-X', null],
        [['WSJT-X - 2', 'WSJT-X - 6'], '20m', 'WSJT-X - 6', null],
        [['WSJT-X - 2'], '20m', 'WSJT-X - 2', 'WSJT-X (2) is silent: not heard for 45 s'],
        [['WSJT-X - 2', 'WSJT-X - 2'], '20m', 'WSJT-X - 2', 'WSJT-X (2), WSJT-X (2) are silent: not heard for 45 s'],
        [['JTDX'], null, 'JTDX', null],  // no Status of it: nothing known of its silence
        [[], '20m', undefined, 'no decode of this call is kept'],
    ];
    for (const [ids, band, target, why] of CASES) {
        test(`${JSON.stringify(ids)} on ${band}: to ${target}, ${why ?? 'callable'}`, () => {
            assert.equal(replyTarget(ids, band, instances), target);
            assert.equal(whyNoReply(true, ids, instances), why);
        });
    }
    test('a program that says nothing of Calls has none', () => {
        assert.equal(whyNoReply(false, ['WSJT-X'], instances), 'this Kelvora does not call stations');
    });
});

describe('waiting for WSJT-X to take the call', () => {
    // Runs awaitTaken for K1ABC of "WSJT-X - IC7300" against `documents`,
    // the instances each read gives in turn (an Error: the read fails; past
    // the last, the last again), on a clock that moves only by its waits.
    async function run(documents) {
        let time = 1000;
        let reads = 0;
        const read = async () => {
            const next = documents[Math.min(reads++, documents.length - 1)];
            if (next instanceof Error) throw next;
            return next;
        };
        const waits = [];
        const wait = async (ms) => { waits.push(ms); time += ms; };
        const took = await awaitTaken('K1ABC', 'WSJT-X - IC7300', { read, wait, now: () => time });
        return { took, reads, waited: time - 1000, waits };
    }
    const ID = 'WSJT-X - IC7300';
    const calling = (dxCall, id = ID) => [{ id, dxCall }];

    test('taken at the first read that shows the call as its DX call', async () => {
        const { took, reads, waits } = await run([calling(''), calling('W9XYZ'), calling('K1ABC')]);
        assert.deepEqual([took, reads], [true, 3]);
        assert.deepEqual(waits, [POLL_MS, POLL_MS]);
    });
    // One case a line: what every read shows; none of them is taken.
    const NEVER = [
        ['the DX call stays empty', [calling('')]],
        ['another call', [calling('K1ABCD')]],
        ['the call, but of another instance', [calling('K1ABC', 'WSJT-X')]],
        ['no instances at all', [[]]],
        ['every read fails', [new Error('offline')]],
    ];
    for (const [name, documents] of NEVER) {
        test(`not taken when ${name}: after TAKE_MS, reading every POLL_MS`, async () => {
            const { took, reads, waited } = await run(documents);
            assert.equal(took, false);
            assert.equal(waited, TAKE_MS);
            assert.equal(reads, TAKE_MS / POLL_MS + 1);
        });
    }
    test('a failed read is tried again, and the next one counts', async () => {
        const { took, reads } = await run([new Error('offline'), calling('K1ABC')]);
        assert.deepEqual([took, reads], [true, 2]);
    });
});
