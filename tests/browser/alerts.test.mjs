// The alert rules without a browser: which kinds a call rings for under the
// choices and the filters, one case a line; a call, band and kind once, again
// only after a silence; one summary for a burst; the calls read from the
// document, with the fields of today's program and without them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
    alertCandidates, alertChoicesValid, alertText, AlertRules, parseWatch, spokenBand, summary,
} from '../../map/web/alerts.js';

const MINUTE = 60000;
const candidate = (fields = {}) => ({
    call: 'JA1ABC', grid: 'PM95', band: '20m', mode: 'FT8', kind: 'cq', needed: ['dxcc', 'square'],
    dxcc: 339, entity: 'Japan', cqZone: 25, age: 0, ...fields,
});
const choices = (fields = {}) => ({ kinds: ['dxcc'], cqOnly: false, watch: [], sound: 'tone', ...fields });
const shown = (bands = [], modes = []) => ({ bands: new Set(bands), modes: new Set(modes) });

describe('what one call rings for', () => {
    // name, the call's fields, the choices, the bands and modes shown, the kinds due.
    const CASES = [
        ['a new DXCC', {}, {}, [[], []], ['dxcc']],
        ['nothing chosen', {}, { kinds: [] }, [[], []], []],
        ['another kind chosen', { needed: ['squareBand'] }, { kinds: ['dxcc', 'square'] }, [[], []], []],
        ['strongest first', {}, { kinds: ['square', 'dxcc'] }, [[], []], ['dxcc', 'square']],
        ['CQ only, a CQ', {}, { cqOnly: true }, [[], []], ['dxcc']],
        ['CQ only, in a QSO', { kind: 'other' }, { cqOnly: true }, [[], []], []],
        ['CQ only, not known', { kind: null }, { cqOnly: true }, [[], []], []],
        ['its band shown', {}, {}, [['20m', '40m'], []], ['dxcc']],
        ['its band not shown', {}, {}, [['40m'], []], []],
        ['band unknown, bands chosen', { band: null }, {}, [['20m'], []], []],
        ['its mode shown', {}, {}, [[], ['FT8']], ['dxcc']],
        ['FT8 under FT4', {}, {}, [[], ['FT4']], []],
        ['mode unknown, modes chosen', { mode: null }, {}, [[], ['FT8']], []],
        ['calling me', { kind: 'me', needed: [] }, { kinds: ['me'] }, [[], []], ['me']],
        ['not calling me', { needed: [] }, { kinds: ['me'] }, [[], []], []],
        ['a watched prefix', { needed: [] }, { kinds: ['watch'], watch: ['JA'] }, [[], []], ['watch']],
        ['a watched call, portable', { call: 'K1ABC/P', needed: [] }, { kinds: ['watch'], watch: ['K1ABC'] },
            [[], []], ['watch']],
        ['a longer watched call', { call: 'K1AB', needed: [] }, { kinds: ['watch'], watch: ['K1ABC'] },
            [[], []], []],
        ['watched but nothing typed', { needed: [] }, { kinds: ['watch'] }, [[], []], []],
        ['every kind at once', { kind: 'me', needed: ['dxccBand', 'cqZone', 'squareBand'] },
            { kinds: ['watch', 'me', 'squareBand', 'cqZone', 'dxccBand', 'dxcc', 'square'], watch: ['JA1'] },
            [[], []], ['dxccBand', 'cqZone', 'squareBand', 'me', 'watch']],
    ];
    for (const [name, fields, chosen, [bands, modes], expected] of CASES) {
        test(name, () => {
            const due = new AlertRules().take([candidate(fields)], choices(chosen), shown(bands, modes), 0);
            assert.deepEqual(due.map((alert) => alert.kind), expected);
        });
    }
});

describe('repeats and silence', () => {
    test('decoded every 15 s for 10 minutes: one alert', () => {
        const rules = new AlertRules();
        let rang = 0;
        for (let t = 0; t <= 10 * MINUTE; t += 15000) rang += rules.take([candidate()], choices(), shown(), t).length;
        assert.equal(rang, 1);
    });
    // One case a line: the minutes the call was gone from the table, or
    // silent in it (its age growing), before it was heard again; whether it rings again.
    const SILENCES = [[5, false], [14, false], [15, true], [40, true]];
    for (const [minutes, again] of SILENCES) {
        test(`gone ${minutes} minutes: ${again ? 'rings' : 'quiet'}`, () => {
            const rules = new AlertRules();
            assert.equal(rules.take([candidate()], choices(), shown(), 0).length, 1);
            rules.take([], choices(), shown(), (minutes / 2) * MINUTE);
            assert.equal(rules.take([candidate()], choices(), shown(), minutes * MINUTE).length, again ? 1 : 0);
        });
        test(`silent ${minutes} minutes in the table: ${again ? 'rings' : 'quiet'}`, () => {
            const rules = new AlertRules();
            rules.take([candidate()], choices(), shown(), 0);
            for (let m = 1; m < Math.min(minutes, 15); ++m) {
                assert.equal(rules.take([candidate({ age: m })], choices(), shown(), m * MINUTE).length, 0);
            }
            assert.equal(rules.take([candidate()], choices(), shown(), minutes * MINUTE).length, again ? 1 : 0);
        });
    }
    test('another band, or a kind chosen later, rings once more; the first stays quiet', () => {
        const rules = new AlertRules();
        assert.equal(rules.take([candidate()], choices(), shown(), 0).length, 1);
        const both = [candidate(), candidate({ band: '40m' })];
        assert.deepEqual(rules.take(both, choices(), shown(), MINUTE).map((a) => a.band), ['40m']);
        assert.deepEqual(rules.take(both, choices({ kinds: ['dxcc', 'square'] }), shown(), 2 * MINUTE)
            .map((a) => `${a.band} ${a.kind}`), ['20m square', '40m square']);
    });
    test('kept quiet by CQ only, it rings when it calls CQ', () => {
        const rules = new AlertRules();
        assert.equal(rules.take([candidate({ kind: 'other' })], choices({ cqOnly: true }), shown(), 0).length, 0);
        assert.equal(rules.take([candidate()], choices({ cqOnly: true }), shown(), 15000).length, 1);
    });
});

describe('a burst', () => {
    test('makes one summary', () => {
        const calls = ['JA1ABC', 'JA2DEF', 'JA3GHI'].map((call) => candidate({ call }));
        const due = new AlertRules().take(calls, choices(), shown(), 0);
        const signal = summary(due);
        assert.equal(due.length, 3);
        assert.equal(signal.title, 'Kelvora: 3 alerts');
        assert.equal(signal.words, '3 alerts. New DXCC, Japan, on 20 metres, and 2 more');
        assert.deepEqual(signal.lines, ['JA1ABC: New DXCC, Japan, on 20 metres', 'JA2DEF: New DXCC, Japan, on 20 metres',
            'JA3GHI: New DXCC, Japan, on 20 metres']);
        assert.equal(summary([]), null);
    });
    test('one alert says itself', () => {
        assert.deepEqual(summary([{ ...candidate(), kind: 'dxcc' }]),
            { title: 'Kelvora: JA1ABC', words: 'New DXCC, Japan, on 20 metres', lines: ['JA1ABC: New DXCC, Japan, on 20 metres'] });
    });
});

test('the words of each kind', () => {
    const CASES = [
        ['dxcc', {}, 'New DXCC, Japan, on 20 metres'],
        ['dxccBand', { band: '6m' }, 'New DXCC on band, Japan, on 6 metres'],
        ['dxcc', { entity: null }, 'New DXCC, JA1ABC, on 20 metres'],
        ['cqZone', {}, 'New CQ zone, 25, on 20 metres'],
        ['square', { band: '70cm' }, 'New square, PM95, on 70 centimetres'],
        ['squareBand', { band: null }, 'New square on band, PM95, on an unknown band'],
        ['me', {}, 'JA1ABC calling you on 20 metres'],
        ['watch', { band: '2m' }, 'JA1ABC heard on 2 metres'],
    ];
    for (const [kind, fields, words] of CASES) assert.equal(alertText({ ...candidate(fields), kind }), words);
    assert.equal(spokenBand('1.25m'), '1.25 metres');
    assert.equal(spokenBand('other'), 'other');
});

test('the watch list as typed', () => {
    assert.deepEqual(parseWatch(' ja1abc, K1 ;vk9* K1\n<b>'), ['JA1ABC', 'K1', 'VK9']);
    assert.deepEqual(parseWatch(''), []);
});

test('stored choices are read back checked', () => {
    assert.equal(alertChoicesValid(choices()), true);
    assert.equal(alertChoicesValid(choices({ kinds: ['dxcc', 'planets'] })), false);
    assert.equal(alertChoicesValid(choices({ sound: 'siren' })), false);
    assert.equal(alertChoicesValid(choices({ watch: [1] })), false);
    assert.equal(alertChoicesValid(null), false);
});

describe('the calls of the document', () => {
    const feature = (properties) => ({ type: 'Feature', properties: { grid: 'PM95', age: 3, bands: ['20m'], ...properties } });
    test('with the per-call fields', () => {
        const collection = {
            entities: { 339: 'Japan' },
            features: [feature({
                calls: ['JA1ABC', 'JA2DEF'], callBands: ['20m', '40m'], callsMode: ['FT8', 'FT4'],
                callsKind: ['cq', 'me'], callsNeeded: [['dxcc', 'square'], []], callsDxcc: [339, null],
                callsCqZone: [25, null], callsAge: [0, 7], workedBands: [],
            })],
        };
        assert.deepEqual(alertCandidates(collection), [
            { call: 'JA1ABC', grid: 'PM95', band: '20m', mode: 'FT8', kind: 'cq', needed: ['dxcc', 'square'],
              dxcc: 339, entity: 'Japan', cqZone: 25, age: 0 },
            { call: 'JA2DEF', grid: 'PM95', band: '40m', mode: 'FT4', kind: 'me', needed: [],
              dxcc: null, entity: null, cqZone: null, age: 7 },
        ]);
    });
    test('without them: the square\'s needs from its worked bands, the square\'s age', () => {
        const collection = {
            features: [
                feature({ calls: ['Q1AA', 'Q2BB'], callBands: ['20m', '40m'], workedBands: ['40m'],
                          confirmedBands: [], callsWorked: [null, null] }),
                feature({ grid: 'FN42', calls: ['Q3CC', 'Q4DD'], callBands: ['20m', '20m'], workedBands: [],
                          callsWorked: [null, 'band'] }),
                feature({ grid: 'JO65', calls: ['Q5EE'] }),  // no log
            ],
        };
        assert.deepEqual(alertCandidates(collection).map((c) => [c.call, c.needed, c.mode, c.kind, c.age]), [
            ['Q1AA', ['squareBand'], null, null, 3], ['Q2BB', [], null, null, 3],
            ['Q3CC', ['square'], null, null, 3], ['Q4DD', [], null, null, 3], ['Q5EE', [], null, null, 3],
        ]);
    });
    test('a broken document gives nothing', () => {
        assert.deepEqual(alertCandidates(null), []);
        assert.deepEqual(alertCandidates({ features: [null, { properties: { grid: 1 } }] }), []);
    });
});
