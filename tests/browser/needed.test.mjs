// What a square is to the log, without a browser: its state over the bands
// it is heard on (and those the band filter shows), whether it is needed on
// one band, and its hover lines per band.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { neededLines, neededOn, neededState } from '../../map/web/needed.js';

const square = (bands, workedBands, confirmedBands = []) => ({ bands, workedBands, confirmedBands });

describe('state', () => {
    // One case a line: heard on, worked on, confirmed on, the bands shown
    // ([] all), the state.
    const CASES = [
        [['6m'], [], [], [], 'new'],
        [['20m', '6m'], ['20m'], [], [], 'newBand'],
        [['20m', '6m'], ['20m'], [], ['20m'], 'worked'],
        [['20m'], ['20m'], [], [], 'worked'],
        [['20m', '40m'], ['20m', '40m'], ['20m'], [], 'worked'],
        [['20m', '40m'], ['20m', '40m'], ['20m'], ['20m'], 'confirmed'],
        [['20m'], ['20m', '40m'], ['20m', '40m'], [], 'confirmed'],
        [['20m'], [], ['20m'], [], 'confirmed'],          // confirmed counts as worked
        [['6m'], ['20m'], ['20m'], ['6m', '20m'], 'newBand'],
        [[], [], [], [], 'new'],                          // no band known: judged over every band
        [[], ['40m'], [], [], 'worked'],
        [[], ['40m'], ['40m'], [], 'confirmed'],
    ];
    for (const [heard, worked, confirmed, shown, state] of CASES) {
        test(`heard ${heard}, worked ${worked}, confirmed ${confirmed}, shown ${shown}: ${state}`, () => {
            assert.equal(neededState(square(heard, worked, confirmed), new Set(shown)), state);
        });
    }
    test('without the log there is no state, and nothing is needed', () => {
        const unknown = { bands: ['20m'], workedBands: null, confirmedBands: null };
        assert.equal(neededState(unknown), null);
        assert.equal(neededOn(unknown, '20m'), false);
        assert.deepEqual(neededLines(unknown), []);
    });
});

test('needed on one band, or with the band not known on none', () => {
    const worked20 = square(['20m', '6m'], ['20m']);
    assert.deepEqual([neededOn(worked20, '20m'), neededOn(worked20, '6m'), neededOn(worked20, null)],
        [false, true, false]);
    assert.equal(neededOn(square(['20m'], []), null), true);
});

test('one hover line per band heard', () => {
    assert.deepEqual(neededLines(square(['20m', '6m', '40m'], ['20m', '40m'], ['20m'])),
        ['worked on 20m, confirmed', 'new on 6m', 'worked on 40m']);
    assert.deepEqual(neededLines(square([], [])), ['new']);
    assert.deepEqual(neededLines(square([], ['20m'], ['20m'])), ['worked on 20m, confirmed']);
});
