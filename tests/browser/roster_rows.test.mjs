// The roster's rows without a browser: one per call, measured from the own
// station, sorted by each column (rows without the value last), filtered by
// band, time window and "needed only"; and the page's choices read back.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { gridCentre } from '../../map/web/maidenhead.js';
import { NEEDED_KINDS, neededText } from '../../map/web/needed.js';
import { markOf } from '../../map/web/roster.js';
import { filterRows, RosterRows, rosterRows, SORT_KEYS, sortRows } from '../../map/web/roster-rows.js';
import { DEFAULTS, loadSettings } from '../../map/web/settings.js';
import { readCollection } from '../../map/web/squares-data.js';
import { collection } from './squares.mjs';

const LOG = { files: 1, qsos: 1, skipped: 0, squaresWorked: 1, squaresConfirmed: 0 };
// FN42 worked on 20 m; JO65 and PM95 never worked; KP20 heard on no band known.
const document = collection([
    { grid: 'FN42', calls: ['W1AW', 'K1ABC'], callBands: ['20m', '6m'], bands: ['20m', '6m'], age: 4,
      colour: '#00c257', width: 1.5 },
    { grid: 'JO65', calls: ['OZ1ABC'], callBands: ['40m'], bands: ['40m'], age: 0, colour: '#ff0000', width: 1 },
    { grid: 'PM95', calls: ['JA1XYZ', 'JA2XYZ'], callBands: ['20m', '20m'], bands: ['20m'], age: 12,
      colour: '#3c3c3c', width: 1.5 },
    { grid: 'KP20', calls: ['OH2XX'], callBands: [null], bands: [], age: 1, colour: '#ff6a00', width: 1 },
], {}, undefined, LOG);
for (const feature of document.features) {
    feature.properties.workedBands = feature.properties.grid === 'FN42' ? ['20m'] : [];
    feature.properties.confirmedBands = [];
}
const { squares } = readCollection(document);
const station = { centre: gridCentre('FN42') };
const calls = (rows) => rows.map((row) => row.call);

test('a row per call, with its square, band, age, distance, bearing and need', () => {
    const rows = rosterRows(squares, station);
    assert.deepEqual(rows.map(({ call, grid, band, age, needed }) => [call, grid, band, age, needed]), [
        ['W1AW', 'FN42', '20m', 4, 'worked'], ['K1ABC', 'FN42', '6m', 4, 'newBand'],
        ['OZ1ABC', 'JO65', '40m', 0, 'new'], ['JA1XYZ', 'PM95', '20m', 12, 'new'],
        ['JA2XYZ', 'PM95', '20m', 12, 'new'], ['OH2XX', 'KP20', null, 1, 'new'],
    ]);
    assert.deepEqual([rows[0].km, rows[0].bearing], [0, 0]);
    assert.ok(rows[2].km > 5800 && rows[2].km < 6000 && rows[2].bearing > 30 && rows[2].bearing < 50);
    assert.deepEqual(rosterRows(squares, null).map((row) => row.km), [null, null, null, null, null, null]);
});

describe('sort', () => {
    // One case a line: the column, the direction, the calls in order.
    const CASES = [
        ['call', true, ['JA1XYZ', 'JA2XYZ', 'K1ABC', 'OH2XX', 'OZ1ABC', 'W1AW']],
        ['call', false, ['W1AW', 'OZ1ABC', 'OH2XX', 'K1ABC', 'JA2XYZ', 'JA1XYZ']],
        ['grid', true, ['K1ABC', 'W1AW', 'OZ1ABC', 'OH2XX', 'JA1XYZ', 'JA2XYZ']],
        ['age', true, ['OZ1ABC', 'OH2XX', 'K1ABC', 'W1AW', 'JA1XYZ', 'JA2XYZ']],
        ['age', false, ['JA1XYZ', 'JA2XYZ', 'K1ABC', 'W1AW', 'OH2XX', 'OZ1ABC']],
        ['band', true, ['OZ1ABC', 'JA1XYZ', 'JA2XYZ', 'W1AW', 'K1ABC', 'OH2XX']],  // no band: last
        ['band', false, ['K1ABC', 'JA1XYZ', 'JA2XYZ', 'W1AW', 'OZ1ABC', 'OH2XX']],
        ['km', true, ['K1ABC', 'W1AW', 'OZ1ABC', 'OH2XX', 'JA1XYZ', 'JA2XYZ']],
        ['needed', true, ['JA1XYZ', 'JA2XYZ', 'OH2XX', 'OZ1ABC', 'K1ABC', 'W1AW']],
    ];
    for (const [key, ascending, expected] of CASES) {
        test(`${key} ${ascending ? 'ascending' : 'descending'}`, () => {
            assert.deepEqual(calls(sortRows(rosterRows(squares, station), { key, ascending })), expected);
        });
    }
    test('without a station the distance leaves the order of call and square', () => {
        assert.deepEqual(calls(sortRows(rosterRows(squares, null), { key: 'km', ascending: false })),
            ['JA1XYZ', 'JA2XYZ', 'K1ABC', 'OH2XX', 'OZ1ABC', 'W1AW']);
    });
});

describe('filter', () => {
    // One case a line: bands shown, window, needed only, the calls left.
    const CASES = [
        [[], 15, false, ['W1AW', 'K1ABC', 'OZ1ABC', 'JA1XYZ', 'JA2XYZ', 'OH2XX']],
        [['20m'], 15, false, ['W1AW', 'JA1XYZ', 'JA2XYZ']],
        [['20m', '6m'], 15, false, ['W1AW', 'K1ABC', 'JA1XYZ', 'JA2XYZ']],
        [[], 5, false, ['W1AW', 'K1ABC', 'OZ1ABC', 'OH2XX']],
        [[], 2, false, ['OZ1ABC', 'OH2XX']],
        [[], 10, false, ['W1AW', 'K1ABC', 'OZ1ABC', 'OH2XX']],
        [[], 15, true, ['K1ABC', 'OZ1ABC', 'JA1XYZ', 'JA2XYZ', 'OH2XX']],
        [['20m'], 15, true, ['JA1XYZ', 'JA2XYZ']],
        [['20m'], 5, true, []],
    ];
    for (const [bands, window, neededOnly, expected] of CASES) {
        test(`bands ${bands.join(' ') || 'all'}, last ${window} min${neededOnly ? ', needed only' : ''}`, () => {
            const rows = filterRows(rosterRows(squares, station), { bands: new Set(bands), window, neededOnly });
            assert.deepEqual(calls(rows), expected);
        });
    }
});

// What each call's last decode says and its country, beside the calls: a
// CQ DX from Japan needed as a DXCC on 20 m, a call to the operator, a QSO
// of others, and a call with no decode kept.
describe('the calls heard', () => {
    const heard = collection([
        { grid: 'PM95', calls: ['JA1ABC', 'JA2XYZ', 'JA3QQQ'], callBands: ['20m', '20m', '20m'], bands: ['20m'], age: 0,
          colour: '#ff0000', width: 3, workedBands: [], confirmedBands: [],
          callsAge: [0, 2, 1], callsSnr: [-7, 4, -21], callsDt: [0.3, -1.3, 0], callsMode: ['FT8', 'FT4', 'FT8'],
          callsMessage: ['CQ DX JA1ABC PM95', 'K1ABC JA2XYZ PM95', 'JA1ABC JA3QQQ R-09'],
          callsKind: ['cq', 'me', 'other'], callsCq: ['DX', null, null], callsDxcc: [339, 339, 339],
          callsCont: ['AS', 'AS', 'AS'], callsCqZone: [25, 25, 25], callsItuZone: [45, 45, 45],
          callsNeeded: [['dxccBand', 'square'], ['square'], ['cqZone']] },
        { grid: 'FN42', calls: ['W1AW', 'K1XYZ'], callBands: ['20m', '20m'], bands: ['20m'], age: 3,
          colour: '#8acf00', width: 1.5, workedBands: ['20m'], confirmedBands: ['20m'] },
    ], {}, undefined, LOG, { 339: 'Japan' });
    const read = readCollection(heard);
    const rows = rosterRows(read.squares, station, read.entities);

    test('each row with its own age, snr, Delta time, mode, message, kind, country and need', () => {
        const shown = rows.map((row) => [row.call, row.age, row.snr, row.dt, row.mode, markOf(row), row.country,
            row.cont, row.cqZone, row.ituZone, neededText(row.neededKinds, row.band, row.needed)]);
        assert.deepEqual(shown, [
            ['JA1ABC', 0, -7, 0.3, 'FT8', 'CQ DX', 'Japan', 'AS', 25, 45, 'new DXCC on 20m'],
            ['JA2XYZ', 2, 4, -1.3, 'FT4', 'me', 'Japan', 'AS', 25, 45, 'new'],
            ['JA3QQQ', 1, -21, 0, 'FT8', '', 'Japan', 'AS', 25, 45, 'new zone'],
            // No decode kept: the square's age; the log's need from the square alone.
            ['W1AW', 3, null, null, null, '', null, null, null, null, 'confirmed'],
            ['K1XYZ', 3, null, null, null, '', null, null, null, null, 'confirmed'],
        ]);
        assert.equal(rows[0].message, 'CQ DX JA1ABC PM95');
    });

    // One case a line: the column, the direction, the calls in order.
    const SORTS = [
        ['age', true, ['JA1ABC', 'JA3QQQ', 'JA2XYZ', 'K1XYZ', 'W1AW']],
        ['snr', false, ['JA2XYZ', 'JA1ABC', 'JA3QQQ', 'K1XYZ', 'W1AW']],   // no decode: last
        ['dt', true, ['JA2XYZ', 'JA3QQQ', 'JA1ABC', 'K1XYZ', 'W1AW']],
        ['mode', true, ['JA2XYZ', 'JA1ABC', 'JA3QQQ', 'K1XYZ', 'W1AW']],
        ['kind', true, ['JA2XYZ', 'JA1ABC', 'JA3QQQ', 'K1XYZ', 'W1AW']],    // me, CQ, the rest
        ['needed', true, ['JA1ABC', 'JA3QQQ', 'JA2XYZ', 'K1XYZ', 'W1AW']],  // DXCC on the band, zone, square
        ['country', true, ['JA1ABC', 'JA2XYZ', 'JA3QQQ', 'K1XYZ', 'W1AW']],
        ['cqZone', false, ['JA1ABC', 'JA2XYZ', 'JA3QQQ', 'K1XYZ', 'W1AW']],
    ];
    for (const [key, ascending, expected] of SORTS) {
        test(`sorted by ${key} ${ascending ? 'ascending' : 'descending'}`, () => {
            assert.deepEqual(calls(sortRows([...rows], { key, ascending })), expected);
        });
    }

    // One case a line: the calls shown by message, needed only and its
    // kinds, the calls left.
    const FILTERS = [
        ['all', false, NEEDED_KINDS, ['JA1ABC', 'JA2XYZ', 'JA3QQQ', 'W1AW', 'K1XYZ']],
        ['cq', false, NEEDED_KINDS, ['JA1ABC']],
        ['me', false, NEEDED_KINDS, ['JA2XYZ']],
        ['cqOrMe', false, NEEDED_KINDS, ['JA1ABC', 'JA2XYZ']],
        ['all', true, NEEDED_KINDS, ['JA1ABC', 'JA2XYZ', 'JA3QQQ']],
        ['all', true, ['dxcc', 'dxccBand'], ['JA1ABC']],
        ['all', true, ['cqZone'], ['JA3QQQ']],
        ['all', true, ['square'], ['JA1ABC', 'JA2XYZ']],
        ['all', true, [], []],
        ['me', true, ['cqZone'], []],
    ];
    for (const [shown, neededOnly, kinds, expected] of FILTERS) {
        test(`calls ${shown}${neededOnly ? `, needed only for ${kinds.join(' ') || 'nothing'}` : ''}`, () => {
            const left = filterRows(rows, { bands: new Set(), window: 15, neededOnly, kinds: new Set(kinds), calls: shown });
            assert.deepEqual(calls(left), expected);
        });
    }
});

test('1000 squares of 10 calls: rows, sort and filter', () => {
    const many = collection(Array.from({ length: 1000 }, (_, i) => ({
        grid: `${'ABCDEFGHIJ'[i % 10]}${'ABCDEFGHIJ'[Math.floor(i / 10) % 10]}${Math.floor(i / 100)}0`,
        calls: Array.from({ length: 10 }, (_, k) => `Q${k}${i}`), callBands: Array(10).fill('20m'),
        bands: ['20m'], age: i % 16, colour: '#ff0000', width: 3 })));
    const rows = rosterRows(readCollection(many).squares, station);
    assert.equal(rows.length, 10000);
    const sorted = sortRows(filterRows(rows, { bands: new Set(), window: 5, neededOnly: false }),
        { key: 'km', ascending: true });
    // Ages 0 to 4 of i % 16 for i below 1000: 63 squares each (1000 = 62 x 16 + 8).
    assert.equal(sorted.length, 5 * 63 * 10);
    for (let i = 1; i < sorted.length; ++i) assert.ok(sorted[i - 1].km <= sorted[i].km);
});

// The rows kept from one document to the next against the rows made afresh
// from each: a run of documents, each changed from the last as a live band
// changes it, read as the page reads them (each after the one before).
test('the rows kept across documents are the rows made afresh', () => {
    let seed = 7;
    const random = (n) => { seed = (seed * 16807) % 2147483647; return Math.floor((seed / 2147483647) * n); };
    const BANDS = ['40m', '20m', '6m'];
    const grids = Array.from({ length: 40 }, (_, i) => `${'ABCDEFGHIJ'[i % 10]}${'KLMN'[Math.floor(i / 10)]}${i % 7}${i % 3}`);
    const make = (grid) => {
        const n = 1 + random(4);
        const callBands = Array.from({ length: n }, () => BANDS[random(3)]);
        return { grid, calls: Array.from({ length: n }, (_, k) => `Q${k}${grid}`), callBands, bands: [...new Set(callBands)],
                 age: random(15), colour: '#ff0000', width: 1, workedBands: random(2) ? ['20m'] : [], confirmedBands: [] };
    };
    let table = grids.slice(0, 25).map(make);
    let stations = [{ centre: gridCentre('FN42') }, { centre: gridCentre('JO65') }, null];
    let station = stations[0];
    const kept = new RosterRows();
    let read = null;
    const fields = (rows) => rows.map(({ call, grid, band, age, km, bearing, needed, worked, replyIds }) =>
        [call, grid, band, age, km, bearing, needed, worked, replyIds]);
    for (let step = 0; step < 60; ++step) {
        const change = random(8);
        const at = random(table.length);
        if (change === 0) table.splice(at, 1);                                     // a square gone
        else if (change === 1) table.push(make(grids[25 + random(15)]));           // one new (or again)
        else if (change === 2) table[at] = { ...table[at], age: random(15) };       // a minute on
        else if (change === 3) {                                                    // a call more
            const square = table[at];
            table[at] = { ...square, calls: [...square.calls, `Q9${step}`], callBands: [...square.callBands, '6m'],
                          bands: [...new Set([...square.bands, '6m'])] };
        } else if (change === 4) table[at] = make(table[at].grid);                 // made again, fewer calls or more
        else if (change === 5) station = stations[random(3)];                      // the own station moved
        else if (change === 6) table[at] = { ...table[at], confirmedBands: ['20m'] }; // the log read again
        table = table.filter((square, i) => table.findIndex((s) => s.grid === square.grid) === i);
        read = readCollection(collection(table, {}, undefined, LOG), read);
        kept.update(read.squares, station);
        const sort = { key: SORT_KEYS[random(SORT_KEYS.length)], ascending: random(2) === 1 };
        const fresh = sortRows(rosterRows(read.squares, station), sort);
        assert.equal(kept.count(), fresh.length, `step ${step}`);
        assert.deepEqual(fields(kept.sorted(sort)), fields(fresh), `step ${step}, ${sort.key}`);
    }
    // A document read again unchanged keeps every row object where it was.
    const before = [...kept.sorted({ key: 'call', ascending: true })];
    kept.update(readCollection(collection(table, {}, undefined, LOG), read).squares, station);
    const after = kept.sorted({ key: 'call', ascending: true });
    assert.ok(after.length === before.length && after.every((row, i) => row === before[i]));
    kept.update([], station);
    assert.deepEqual([kept.count(), kept.sorted({ key: 'age', ascending: true })], [0, []]);
});

describe('the choices read back', () => {
    const storage = (text) => ({ getItem: () => text });
    test('as stored', () => {
        const stored = { ...DEFAULTS, window: 5, paths: 'needed', theme: 'dark', bands: ['6m'],
            sort: { key: 'snr', ascending: false }, colourBy: 'needed', neededOnly: true,
            neededKinds: ['dxcc', 'cqZone'], calls: 'cqOrMe' };
        assert.deepEqual(loadSettings(storage(JSON.stringify(stored))), stored);
    });
    // One case a line: what is stored, and that every choice is the default.
    const UNUSABLE = [null, '', 'not json', '42', 'null', '[]',
        JSON.stringify({ window: 7, paths: 'yes', theme: 'blue', bands: [1], sort: { key: 'x', ascending: true },
            colourBy: 'age2', greyLine: 1, neededOnly: null, bandsFolded: 'no', neededKinds: ['dxcc', 'zone'],
            calls: 'some' }),
        // An older page's paths, on or off.
        JSON.stringify({ paths: true })];
    for (const text of UNUSABLE) {
        test(`the defaults from ${text}`, () => assert.deepEqual(loadSettings(storage(text)), DEFAULTS));
    }
    test('without any storage', () => assert.deepEqual(loadSettings(null), DEFAULTS));
});
