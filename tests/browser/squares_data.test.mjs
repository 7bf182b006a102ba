// The reading of /squares.geojson without a browser: what the page takes
// from a document as the program writes it, what it leaves out of one that
// is not, and that fields an older program does not send read as absent.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { bandOrder, parseDocument, readCollection, readSquare } from '../../map/web/squares-data.js';
import { AGE_COLOURS, COUNTRY, HEARD, collection, feature } from './squares.mjs';

const FN42 = { grid: 'FN42', calls: ['Q1AAA', 'Q2BBB'], age: 2, colour: '#e6b800', width: 1.5 };
const HEARD_FN42 = { callsAge: [0, 2], callsSnr: [-7, 4], callsDt: [0.3, -1.3], callsMode: ['FT8', 'FT4'],
    callsMessage: ['CQ DX Q1AAA FN42', 'K1ABC Q2BBB FN42'], callsKind: ['cq', 'me'], callsCq: ['DX', null] };
const COUNTRY_FN42 = { callsDxcc: [291, null], callsCont: ['NA', null], callsCqZone: [5, null],
    callsItuZone: [8, null], callsNeeded: [['cqZone', 'squareBand'], []] };

describe('a square', () => {
    test('as the program writes it, with every field of the log, the reply, the decodes and the countries', () => {
        const written = feature({ ...FN42, bands: ['40m', '20m'], callBands: ['20m', '40m'] });
        Object.assign(written.properties, { workedBands: ['20m'], confirmedBands: [], callsWorked: ['band', null],
                                             callsReply: [['WSJT-X'], []], ...HEARD_FN42, ...COUNTRY_FN42 });
        assert.deepEqual(readSquare(written), {
            grid: 'FN42', corners: [[42, -72], [42, -70], [43, -70], [43, -72]], centre: [42.5, -71],
            calls: ['Q1AAA', 'Q2BBB'], callBands: ['20m', '40m'], callsMode: ['FT8', 'FT4'], modes: ['FT8', 'FT4'],
            callsWorked: ['band', null],
            callsReply: [['WSJT-X'], []], bands: ['40m', '20m'], workedBands: ['20m'], confirmedBands: [],
            ...HEARD_FN42, ...COUNTRY_FN42, age: 2, colour: '#e6b800', width: 1.5,
        });
    });

    test('of a program that sends no bands, log, reply, decodes or countries: each reads as absent', () => {
        const square = readSquare(feature(FN42));
        assert.deepEqual([square.callBands, square.callsWorked, square.callsReply, square.bands, square.workedBands,
            square.confirmedBands, square.modes], [[null, null], [null, null], [[], []], [], null, null, []]);
        // A call without a decode of its own is as old as its square.
        assert.deepEqual(square.callsAge, [2, 2]);
        for (const name of [...HEARD, ...COUNTRY].filter((n) => n !== 'callsAge' && n !== 'callsNeeded')) {
            assert.deepEqual(square[name], [null, null], name);
        }
        assert.equal(square.callsNeeded, null);
    });

    test('what the log needs of each call reads as absent while nothing is known of the log', () => {
        const written = feature({ ...FN42, ...COUNTRY_FN42 });
        assert.equal(readSquare(written, false).callsNeeded, null);
        assert.deepEqual(readSquare(written, true).callsNeeded, COUNTRY_FN42.callsNeeded);
    });

    // One case a line: what is wrong in the lists beside the calls, and what
    // the page makes of it (entries of the wrong type, lists too short).
    const LISTS = [
        ['callBands', ['20m', 7], 'callBands', ['20m', null]],
        ['callBands', ['20m'], 'callBands', ['20m', null]],
        ['callsMode', ['FT8', 8], 'callsMode', ['FT8', null]],
        ['callsMode', ['FT8', 'FT8'], 'modes', ['FT8']],
        ['callsWorked', ['band', 'yes'], 'callsWorked', ['band', null]],
        ['callsWorked', 'band', 'callsWorked', [null, null]],
        ['callsReply', [['A', 3], 'B'], 'callsReply', [['A'], []]],
        ['bands', ['20m', null, '<b>'], 'bands', ['20m', '<b>']],
        ['workedBands', ['20m', 1], 'workedBands', ['20m']],
        ['workedBands', '20m', 'workedBands', null],
        ['callsAge', [0, '3'], 'callsAge', [0, 2]],
        ['callsSnr', [-7, '-7'], 'callsSnr', [-7, null]],
        ['callsDt', [0.3], 'callsDt', [0.3, null]],
        ['callsMode', ['FT8', 8], 'callsMode', ['FT8', null]],
        ['callsMessage', [null, 'CQ Q2BBB FN42'], 'callsMessage', [null, 'CQ Q2BBB FN42']],
        ['callsKind', ['cq', 'shout'], 'callsKind', ['cq', null]],
        ['callsCq', ['', 5], 'callsCq', ['', null]],
        ['callsDxcc', [291, 'x'], 'callsDxcc', [291, null]],
        ['callsCont', ['NA', 'XX'], 'callsCont', ['NA', null]],
        ['callsNeeded', [['dxcc', 7], 'dxcc'], 'callsNeeded', [['dxcc'], null]],
    ];
    for (const [field, value, read, expected] of LISTS) {
        test(`${field} ${JSON.stringify(value)}`, () => {
            const written = feature(FN42);
            written.properties[field] = value;
            assert.deepEqual(readSquare(written)[read], expected);
        });
    }

    // One case a line: a feature the program does not write is left out.
    const BROKEN = [
        ['colour not #rrggbb', (f) => { f.properties.colour = 'red'; }],
        ['colour with markup', (f) => { f.properties.colour = '#ff0000"><img src=x>'; }],
        ['width a text', (f) => { f.properties.width = '3'; }],
        ['age missing', (f) => { delete f.properties.age; }],
        ['grid a number', (f) => { f.properties.grid = 42; }],
        ['not a polygon', (f) => { f.geometry.type = 'Point'; }],
        ['a corner not a number', (f) => { f.geometry.coordinates[0][1] = ['x', 1]; }],
        ['a ring of three', (f) => { f.geometry.coordinates[0] = f.geometry.coordinates[0].slice(0, 3); }],
        ['no properties', (f) => { delete f.properties; }],
    ];
    for (const [name, spoil] of BROKEN) {
        test(`left out: ${name}`, () => {
            const written = feature(FN42);
            spoil(written);
            assert.equal(readSquare(written), null);
        });
    }
});

describe('a document', () => {
    test('the counters, colours, instances and squares; a grid twice is drawn once', () => {
        const document = collection([FN42, { ...FN42, calls: ['Q9ZZZ'] }, { ...FN42, grid: 'JO65' }],
            { udpMessages: 9, decodes: 5, gridReports: 3 },
            [{ id: 'WSJT-X', band: '20m', mode: 'FT8', call: 'K1ABC', grid: 'FN42' }, { id: 7 }, null,
                { id: 'WSJT-X - IC7300', band: '6m', mode: 'FT8', call: 'K1ABC', grid: 'FN42', dxCall: 'JA1ZKM',
                  dxGrid: 'PM95', silent: true },
                { id: 'JTDX', dxCall: 5, dxGrid: null, silent: 'yes' }]);
        const read = readCollection(document);
        assert.deepEqual(read.counters, { squares: 3, gridReports: 3, decodes: 5, udpMessages: 9 });
        assert.deepEqual(read.ageColours, AGE_COLOURS);
        assert.deepEqual(read.squares.map((s) => [s.grid, s.calls]), [['FN42', ['Q1AAA', 'Q2BBB']], ['JO65', ['Q1AAA', 'Q2BBB']]]);
        // A DX call or grid not sent (an older program) reads as none, and
        // an instance is silent only when the document says true.
        const none = { dxCall: '', dxGrid: '', silent: false };
        assert.deepEqual(read.instances, [{ id: 'WSJT-X', band: '20m', mode: 'FT8', call: 'K1ABC', grid: 'FN42', ...none },
            { id: '', band: null, mode: '', call: '', grid: '', ...none },
            { id: 'WSJT-X - IC7300', band: '6m', mode: 'FT8', call: 'K1ABC', grid: 'FN42', dxCall: 'JA1ZKM',
              dxGrid: 'PM95', silent: true },
            { id: 'JTDX', band: null, mode: '', call: '', grid: '', ...none }]);
        assert.equal(read.log, null);
        assert.equal(read.replies, false);
    });

    test('the log\'s counters, and whether calls can be called back', () => {
        const document = collection([FN42]);
        document.log = { files: 2, qsos: 100, skipped: 1, squaresWorked: 40, squaresConfirmed: '12' };
        document.features[0].properties.callsReply = [[], []];
        const read = readCollection(document);
        assert.deepEqual(read.log, { files: 2, qsos: 100, skipped: 1, squaresWorked: 40, squaresConfirmed: null });
        assert.equal(read.replies, true);
    });

    test('the entities\' names by their ADIF number; anything else in their place is left out', () => {
        const document = collection([FN42], {}, undefined, undefined,
            { 339: 'Japan', 291: 'United States', x: 'Nowhere', 5: 7 });
        assert.deepEqual([...readCollection(document).entities], [[291, 'United States'], [339, 'Japan']]);
        assert.deepEqual([...readCollection(collection([FN42])).entities], []);
    });

    // The document as the program writes it: what each call's decode says
    // once a call in `heard`, each call's country as a number of `places`.
    const WRITTEN = () => ({
        type: 'FeatureCollection',
        features: [feature({ ...FN42, calls: ['Q1AAA', 'Q2BBB', 'Q3CCC'], callBands: ['20m', '20m', null] }),
            feature({ ...FN42, grid: 'JO65', calls: ['Q2BBB'], age: 5 })],
        heard: [['Q2BBB', 1, 4, -1.3, 'FT4', 'K1ABC Q2BBB FN42', 'me', null, ['WSJT-X', 'JTDX']],
            ['Q1AAA', 0, -7, 0.3, 'FT8', 'CQ DX Q1AAA FN42', 'cq', 'DX', ['WSJT-X']]],
        places: { 0: [291, 'NA', 5, 8], 3: [null, 'EU', 14, 27] },
    });

    test('what each call\'s decode says, and where a Reply can go, from the document\'s "heard"', () => {
        const read = readCollection(WRITTEN());
        const [fn42, jo65] = read.squares;
        assert.deepEqual([fn42.callsAge, fn42.callsSnr, fn42.callsDt, fn42.callsMode, fn42.callsMessage, fn42.callsKind,
            fn42.callsCq, fn42.callsReply], [[0, 1, 2], [-7, 4, null], [0.3, -1.3, null], ['FT8', 'FT4', null],
            ['CQ DX Q1AAA FN42', 'K1ABC Q2BBB FN42', null], ['cq', 'me', null], ['DX', null, null],
            [['WSJT-X'], ['WSJT-X', 'JTDX'], []]]);
        // A call is the same in every square that holds it.
        assert.deepEqual([jo65.callsAge, jo65.callsKind, jo65.callsReply], [[1], ['me'], [['WSJT-X', 'JTDX']]]);
        assert.deepEqual(fn42.modes, ['FT8', 'FT4']);
        assert.equal(read.replies, true);
        // The alerts read the collection itself: its features carry the lists.
        const document = WRITTEN();
        readCollection(document);
        assert.deepEqual(document.features[1].properties.callsKind, ['me']);
    });

    test('each call\'s country from its place\'s number', () => {
        const document = WRITTEN();
        document.features[0].properties.callsPlace = [0, null, 3];
        document.features[1].properties.callsPlace = [7];  // a number the places do not give
        const [fn42, jo65] = readCollection(document).squares;
        assert.deepEqual([fn42.callsDxcc, fn42.callsCont, fn42.callsCqZone, fn42.callsItuZone],
            [[291, null, null], ['NA', null, 'EU'], [5, null, 14], [8, null, 27]]);
        assert.deepEqual([jo65.callsDxcc, jo65.callsCont], [[null], [null]]);
    });

    // One case a line: what is wrong in "heard" or "places", and what the
    // page makes of it: the entry passed over, the value read as readSquare
    // reads a list's entry.
    const COMPACT = [
        ['an entry that is no list', (d) => { d.heard.unshift('Q1AAA', null, 7); }, 'callsMode', ['FT8', 'FT4', null]],
        ['an entry without its call', (d) => { d.heard.unshift([5, 0, 0, 0, 'JT65']); }, 'callsMode', ['FT8', 'FT4', null]],
        ['a call twice: the first', (d) => { d.heard.push(['Q1AAA', 9, 0, 0, 'JT9']); }, 'callsMode', ['FT8', 'FT4', null]],
        ['an entry cut short', (d) => { d.heard[0] = ['Q2BBB', 1, 4]; }, 'callsMode', ['FT8', null, null]],
        ['an age that is none', (d) => { d.heard[0][1] = '1'; }, 'callsAge', [0, 2, 2]],
        ['a kind unknown', (d) => { d.heard[0][6] = 'shout'; }, 'callsKind', ['cq', null, null]],
        ['Ids that are no texts', (d) => { d.heard[0][8] = ['A', 3]; }, 'callsReply', [['WSJT-X'], ['A'], []]],
        ['Ids that are no list', (d) => { d.heard[0][8] = 'A'; }, 'callsReply', [['WSJT-X'], [], []]],
        ['calls named as the objects\' own fields', (d) => { d.features[0].properties.calls = ['__proto__', 'constructor', 'Q1AAA']; },
            'callsMode', [null, null, 'FT8']],
        ['a place that is no list', (d) => { d.places[0] = 291; d.features[0].properties.callsPlace = [0]; },
            'callsDxcc', [null, null, null]],
        ['a place cut short', (d) => { d.places[0] = [291]; d.features[0].properties.callsPlace = [0]; },
            'callsCont', [null, null, null]],
        ['places that are no object', (d) => { d.places = [[291, 'NA', 5, 8]]; d.features[0].properties.callsPlace = [0]; },
            'callsDxcc', [null, null, null]],
        ['a number that is a text', (d) => { d.features[0].properties.callsPlace = ['0']; }, 'callsDxcc', [null, null, null]],
    ];
    for (const [name, spoil, field, expected] of COMPACT) {
        test(`from "heard" or "places": ${name}`, () => {
            const document = WRITTEN();
            spoil(document);
            assert.deepEqual(readCollection(document).squares[0][field], expected);
        });
    }

    test('without "heard" (a program that sends no Reply) the lists its features carry, if any', () => {
        const document = WRITTEN();
        delete document.heard;
        document.features[0].properties.callsMode = ['JT65', null, null];
        const [fn42, jo65] = readCollection(document).squares;
        assert.deepEqual([fn42.callsMode, fn42.callsAge, fn42.callsReply, jo65.callsMode], [['JT65', null, null], [2, 2, 2],
            [[], [], []], [null]]);
        assert.equal(readCollection(document).replies, false);
        assert.equal(readCollection({ ...WRITTEN(), heard: [] }).replies, true);
    });

    // One case a line: the document's log, whether anything of it is read.
    // Unread, nothing a feature says of the log is believed: no call is new.
    const LOGS = [
        ['no log', undefined, false],
        ['no file read, no QSO', { files: 0, qsos: 0 }, false],
        ['a file read, empty', { files: 1, qsos: 0 }, true],
        ['no file, a QSO logged live', { files: 0, qsos: 1 }, true],
        ['counters that are no numbers', { files: '1', qsos: null }, false],
    ];
    for (const [name, log, read] of LOGS) {
        test(`the log read or not: ${name}`, () => {
            const document = collection([{ ...FN42, workedBands: ['20m'], confirmedBands: [], callsWorked: ['band', null] }],
                {}, undefined, log);
            const result = readCollection(document);
            const [square] = result.squares;
            assert.equal(result.logRead, read);
            assert.deepEqual([square.workedBands, square.confirmedBands, square.callsWorked],
                read ? [['20m'], [], ['band', null]] : [null, null, [null, null]]);
        });
    }

    test('colours up to the first that is none; anything but a document reads as an empty one', () => {
        const document = collection([]);
        document.ageColours = ['#ff0000', '#00ff00', 'blue', '#0000ff'];
        assert.deepEqual(readCollection(document).ageColours, ['#ff0000', '#00ff00']);
        for (const nothing of [null, undefined, 42, 'text', [], { features: 'x' }]) {
            const read = readCollection(nothing);
            assert.deepEqual([read.squares, read.ageColours, read.instances, read.log, read.counters.squares],
                [[], [], [], null, null], String(nothing));
        }
    });
});

describe('a document read after another', () => {
    const LOGGED = { ...FN42, bands: ['20m'], callBands: ['20m', '20m'], workedBands: ['20m'], confirmedBands: [],
                     callsWorked: ['band', null], callsReply: [['WSJT-X'], []], ...HEARD_FN42, ...COUNTRY_FN42 };
    const JO65 = { ...FN42, grid: 'JO65', calls: ['Q3CCC'] };
    const LOG = { files: 1, qsos: 10, skipped: 0, squaresWorked: 1, squaresConfirmed: 0 };
    const before = (log = LOG) => collection([LOGGED, JO65], {}, undefined, log);
    // What a document says of a call in its `heard`.
    const heardOf = (d, call) => d.heard.find((entry) => entry[0] === call);
    // One case a line: a change to FN42 between the two documents, in the
    // document `d` as the program writes it (`p`, FN42's properties); each
    // one makes FN42 a square of its own, read as a fresh reading reads it.
    const CHANGES = [
        ['its age', (d, p) => { p.age = 3; }],
        ['its colour', (d, p) => { p.colour = '#ff0000'; }],
        ['its width', (d, p) => { p.width = 3; }],
        ['a call more', (d, p) => { p.calls = [...p.calls, 'Q4DDD']; p.callBands = [...p.callBands, '20m'];
            p.callsWorked = [...p.callsWorked, null]; }],
        ['a call for another', (d, p) => { p.calls = ['Q1AAA', 'Q5EEE']; }],
        ['a call\'s band', (d, p) => { p.callBands = ['20m', '6m']; }],
        ['a call to mend', (d, p) => { p.calls = ['Q1AAA', 7]; }],
        ['a call worked', (d, p) => { p.callsWorked = ['band', 'other']; }],
        ['an instance to call back', (d) => { heardOf(d, 'Q2BBB')[8] = ['WSJT-X']; }],
        ['the bands', (d, p) => { p.bands = ['20m', '6m']; }],
        ['the log gone', (d, p) => { delete p.workedBands; delete p.confirmedBands; }],
        ['a band confirmed', (d, p) => { p.confirmedBands = ['20m']; }],
        ['the lists beside the calls gone', (d, p) => { delete p.callBands; delete p.callsWorked; delete p.callsPlace; }],
        ['a call heard again', (d) => { heardOf(d, 'Q2BBB')[1] = 0; }],
        ['a call\'s snr', (d) => { heardOf(d, 'Q2BBB')[2] = 5; }],
        ['a call\'s message', (d) => { heardOf(d, 'Q2BBB').splice(5, 3, 'CQ Q2BBB FN42', 'cq', ''); }],
        ['a call\'s mode', (d) => { heardOf(d, 'Q2BBB')[4] = 'FT8'; }],
        ['a call placed', (d, p) => { p.callsPlace = [p.callsPlace[0], p.callsPlace[0]]; }],
        ['a place that means another', (d, p) => { d.places[p.callsPlace[0]] = [339, 'AS', 25, 45]; }],
        ['a call needed no more', (d, p) => { p.callsNeeded = [['cqZone'], []]; }],
        ['the decodes gone', (d) => { d.heard = []; }],
        ['the countries gone', (d, p) => { delete p.callsPlace; delete p.callsNeeded; }],
    ];
    for (const [name, change] of CHANGES) {
        test(name, () => {
            const first = readCollection(before());
            const next = before();
            change(next, next.features[0].properties);
            const read = readCollection(next, first);
            assert.deepEqual(read, readCollection(next));
            assert.notEqual(read.squares[0], first.squares[0]);
            assert.equal(read.squares[1], first.squares[1], 'JO65, unchanged, is the same object');
        });
    }
    test('a corner moved, a ring that is none, a square gone and one new', () => {
        const first = readCollection(before());
        const next = collection([LOGGED, { ...JO65, grid: 'KP20' }]);
        next.features[0].geometry.coordinates[0][2] = [-70, 43.5];
        const read = readCollection(next, first);
        assert.deepEqual(read, readCollection(next));
        assert.notEqual(read.squares[0], first.squares[0]);
        next.features[0].geometry = { type: 'Point', coordinates: [-71, 42] };
        assert.deepEqual(readCollection(next, first).squares.map((s) => s.grid), ['KP20']);
    });
    test('a log read, or none read any more, between the two: the squares with the log\'s fields read afresh', () => {
        for (const [from, to] of [[{ ...LOG, files: 0, qsos: 0 }, LOG], [LOG, null]]) {
            const first = readCollection(before(from));
            const next = before(to);
            const read = readCollection(next, first);
            assert.deepEqual(read, readCollection(next));
            assert.notEqual(read.squares[0], first.squares[0]);
            assert.equal(read.squares[1], first.squares[1], 'JO65, without the log\'s fields, is the same object');
        }
    });
    test('nothing changed: every square the same object', () => {
        const first = readCollection(before());
        const read = readCollection(before(), first);
        assert.deepEqual(read, first);
        assert.ok(read.squares.every((square, i) => square === first.squares[i]));
    });
});

describe('the text of a document', () => {
    const text = JSON.stringify(collection([FN42, { ...FN42, grid: 'JO65', calls: ['Q3CCC'] }]));
    // With what the program writes after the features: "heard", "places"
    // and "entities", whose brackets close after the features' own.
    const after = JSON.stringify(collection([{ ...FN42, ...HEARD_FN42, ...COUNTRY_FN42, callsReply: [['WSJT-X'], []] },
        { ...FN42, grid: 'JO65', calls: ['Q3CCC'] }], {}, undefined, undefined, { 291: 'United States' }));
    // One case a line: a text, read as JSON.parse reads it (or refused as
    // it refuses it), whatever its features hold and wherever they are.
    const TEXTS = [
        ['as the program writes it', text],
        ['with what the program writes after the features', after],
        ['a bracket inside what comes after the features', after.replace('"United States"', '"]}],[{"')],
        ['calls with brackets, commas, quotes and escapes', text.replace('"Q1AAA"', '"Q1\\"],[{\\\\,}"')],
        ['spaces everywhere', JSON.stringify(JSON.parse(text), null, 2)],
        ['no features', '{"type":"FeatureCollection","features":[]}'],
        ['features spaced out', '{"features" : [ ] , "squares": 0}'],
        ['features before the counters', `{"features":${JSON.stringify(JSON.parse(text).features)},"squares":2}`],
        ['a feature that is no object', '{"features":[1,"x",null,{"a":[]}]}'],
        ['features no array', '{"features":{"a":[1,2]}}'],
        ['features twice', '{"features":[1],"features":[2,3]}'],
        ['features written with an escape', '{"feat\\u0075res":[1],"features":[2]}'],
        ['"features" as a value', '{"type":"features","features":[4]}'],
        ['a document that is a list', '[{"features":[1]}]'],
        ['a list after the features', `${text.slice(0, -1)},"more":[1,2]}`],
        ['a feature inside a feature', '{"features":[{"type":"Feature","x":[1,{"type":"Feature","y":2}]}]}'],
        ['features of another kind', '{"features":[{"type":"Feature","a":1},{"type":"Other"},{"type":"Feature"}]}'],
        ['a cut inside a string', '{"features":[{"type":"Feature","a":"x,{"type":"Feature","b":1}"}]}'],
        ['features nested, at the top no list', '{"a":{"features":[{"type":"Feature"}]},"features":5}'],
        ['features nested, then at the top', '{"a":{"features":[{"type":"Feature","c":1}]},"features":[3]}'],
        ['a comma too many', '{"features":[{},]}'],
        ['an empty entry', '{"features":[,{}]}'],
        ['cut short', text.slice(0, text.length / 2)],
        ['a bracket too many', `${text.slice(0, -1)}]}`],
        ['a string never closed', '{"features":["abc]}'],
        ['nothing', ''],
    ];
    for (const [name, written] of TEXTS) {
        test(name, () => {
            let expected;
            try {
                expected = JSON.parse(written);
            } catch {
                assert.throws(() => parseDocument(written, new Map()), SyntaxError);
                return;
            }
            assert.deepEqual(parseDocument(written, new Map()).collection, expected);
        });
    }
    test('read after the last: the features whose text is the same are the objects parsed then', () => {
        for (const written of [text, after]) {
            const first = parseDocument(written, new Map());
            const next = parseDocument(written.replace('"Q3CCC"', '"Q4DDD"'), first.kept);
            assert.equal(next.collection.features[0], first.collection.features[0]);
            assert.notEqual(next.collection.features[1], first.collection.features[1]);
            assert.deepEqual(next.collection, JSON.parse(written.replace('"Q3CCC"', '"Q4DDD"')));
        }
        const first = parseDocument(text, new Map());
        const changed = text.replace('"Q3CCC"', '"Q4DDD"');
        const next = parseDocument(changed, first.kept);
        assert.deepEqual(next.collection, JSON.parse(changed));
        assert.equal(next.collection.features[0], first.collection.features[0]);
        assert.notEqual(next.collection.features[1], first.collection.features[1]);
        const again = parseDocument(changed, next.kept);
        assert.ok(again.collection.features.every((f, i) => f === next.collection.features[i]));
        assert.equal(readCollection(again.collection, readCollection(next.collection)).squares.length, 2);
    });
});

test('bands in the order of their frequencies, "other" after them, other names after that', () => {
    const names = ['other', '2m', 'x', '160m', '70cm', '1.25m', '20m', '6m', '2200m', 'abc'];
    assert.deepEqual([...names].sort(bandOrder), ['2200m', '160m', '20m', '6m', '2m', '1.25m', '70cm', 'other', 'abc', 'x']);
});
