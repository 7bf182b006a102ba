// The roster's rows: one per call of each square, with its square, band,
// its own minutes since heard, what its last decode says (snr, Delta time,
// mode, message, whether it is a CQ or calls the operator), its country,
// distance and bearing from the own station and what the log says of it;
// their order and their filter. Plain functions without
// Leaflet or the DOM, so that they can be checked on their own, and quick
// over 1000 squares of 10 calls.

import { greatCircle } from './great-circle.js';
import { NEEDED_KINDS, neededKinds, neededState } from './needed.js';
import { bandOrder } from './squares-data.js';

export const SORT_KEYS = ['call', 'grid', 'band', 'mode', 'age', 'snr', 'dt', 'km', 'bearing', 'country', 'cont',
    'cqZone', 'ituZone', 'needed', 'kind'];
// What the roster shows by the message heard: everything, the CQs, the
// calls to the operator, or both of those.
export const CALL_KINDS = ['all', 'cq', 'me', 'cqOrMe'];

const EVERY = new Set();

// The rows of one square, written into `rows` from `start` on (objects
// already there are filled again, more are added); returns how many.
function squareRows(square, station, rows, start, entities) {
    const measured = station ? greatCircle(station.centre, square.centre) : null;
    const km = measured ? measured.km : null;
    const bearing = measured ? measured.bearing : null;
    // A square's state on a band, once per band rather than per call.
    const states = new Map();
    const stateOn = (band) => {
        if (square.workedBands === null) return null;
        if (!states.has(band)) states.set(band, neededState(square, band === null ? EVERY : new Set([band])));
        return states.get(band);
    };
    const { calls, callBands, callsWorked, callsReply, callsAge, callsNeeded, grid } = square;
    for (let i = 0; i < calls.length; ++i) {
        const band = callBands[i];
        const row = rows[start + i] || (rows[start + i] = {});
        row.call = calls[i];
        row.grid = grid;
        row.band = band;
        row.age = callsAge[i];
        row.km = km;
        row.bearing = bearing;
        row.needed = stateOn(band);
        row.neededKinds = neededKinds(callsNeeded === null ? undefined : callsNeeded[i], row.needed);
        row.worked = callsWorked[i];
        row.replyIds = callsReply[i];
        row.snr = square.callsSnr[i];
        row.dt = square.callsDt[i];
        row.mode = square.callsMode[i];
        row.message = square.callsMessage[i];
        row.kind = square.callsKind[i];
        row.cq = square.callsCq[i];
        row.dxcc = square.callsDxcc[i];
        row.country = row.dxcc === null ? null : (entities.get(row.dxcc) ?? null);
        row.cont = square.callsCont[i];
        row.cqZone = square.callsCqZone[i];
        row.ituZone = square.callsItuZone[i];
        row.square = square;
    }
    return calls.length;
}

// The rows of `squares` (readCollection's), measured from `station` (the own
// station or null: then km and bearing are null), their countries named from
// `entities` (readCollection's Map).
export function rosterRows(squares, station, entities = new Map()) {
    const rows = [];
    for (const square of squares) squareRows(square, station, rows, rows.length, entities);
    return rows;
}

// Needed first by its strongest kind, then what is worked, then what is
// confirmed.
const STATE_RANK = { new: 0, newBand: 1, worked: 2, confirmed: 3 };
const neededRank = (row) => (row.neededKinds.length > 0 ? NEEDED_KINDS.indexOf(row.neededKinds[0])
    : NEEDED_KINDS.length + (STATE_RANK[row.needed] ?? 0));
// A call to the operator first, then a CQ, then the rest.
const KIND_RANK = { me: 0, cq: 1, other: 2 };
const text = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const COMPARE = {
    call: (a, b) => text(a.call, b.call),
    grid: (a, b) => text(a.grid, b.grid),
    band: (a, b) => bandOrder(a.band, b.band),
    mode: (a, b) => text(a.mode, b.mode),
    age: (a, b) => a.age - b.age,
    snr: (a, b) => a.snr - b.snr,
    dt: (a, b) => a.dt - b.dt,
    km: (a, b) => a.km - b.km,
    bearing: (a, b) => a.bearing - b.bearing,
    country: (a, b) => text(a.country, b.country),
    cont: (a, b) => text(a.cont, b.cont),
    cqZone: (a, b) => a.cqZone - b.cqZone,
    ituZone: (a, b) => a.ituZone - b.ituZone,
    needed: (a, b) => neededRank(a) - neededRank(b),
    kind: (a, b) => KIND_RANK[a.kind] - KIND_RANK[b.kind],
};
// A row without the value sorted on (no band, no station, no log, no decode,
// no country) goes last in either direction.
const MISSING = { band: 'band', mode: 'mode', snr: 'snr', dt: 'dt', km: 'km', bearing: 'km', country: 'country',
    cont: 'cont', cqZone: 'cqZone', ituZone: 'ituZone', needed: 'neededKinds', kind: 'kind' };

// Sorts `rows` in place by `key` (one of SORT_KEYS), ascending or not; rows
// equal on it stay in the order of call, then square.
export function sortRows(rows, { key, ascending }) {
    const compare = COMPARE[key] || COMPARE.age;
    const missing = MISSING[key];
    const sign = ascending ? 1 : -1;
    return rows.sort((a, b) => {
        if (missing) {
            const am = a[missing] === null;
            const bm = b[missing] === null;
            if (am || bm) return am === bm ? COMPARE.call(a, b) || COMPARE.grid(a, b) : am ? 1 : -1;
        }
        return sign * compare(a, b) || COMPARE.call(a, b) || COMPARE.grid(a, b);
    });
}

// The rows shown: heard within the last `window` minutes (15: all the
// table keeps), on a band `bands` (a Set; empty: every band) has, in a mode
// `modes` has (likewise), with `neededOnly` needed for one of the kinds
// `kinds` (a Set of NEEDED_KINDS; absent: any), and of the message kind
// `calls` (CALL_KINDS; absent: all). With nothing to leave out, `rows` itself.
export function filterRows(rows, { bands, modes = EVERY, window, neededOnly, kinds = new Set(NEEDED_KINDS),
    calls = 'all' }) {
    if (window >= 15 && bands.size === 0 && modes.size === 0 && !neededOnly && calls === 'all') return rows;
    const wanted = calls === 'cq' ? (kind) => kind === 'cq' : calls === 'me' ? (kind) => kind === 'me'
        : calls === 'cqOrMe' ? (kind) => kind === 'cq' || kind === 'me' : () => true;
    return rows.filter((row) => (window >= 15 || row.age < window)
        && (bands.size === 0 || bands.has(row.band))
        && (modes.size === 0 || modes.has(row.mode))
        && (!neededOnly || (row.neededKinds !== null && row.neededKinds.some((kind) => kinds.has(kind))))
        && wanted(row.kind));
}

const sameEntities = (a, b) => a === b || (a.size === b.size && [...a].every(([n, name]) => b.get(n) === name));
const sameStation = (a, b) => (a === null || b === null ? a === b
    : a.centre[0] === b.centre[0] && a.centre[1] === b.centre[1]);

// The roster's rows kept from one document to the next, for a page that
// shows them every 10 seconds: a square the reading kept (the same object,
// see readCollection) with the station in the same place keeps its rows
// untouched, a changed square's rows are filled again in place, and the
// sorted order is kept, so that sorting again after a fetch has only the
// few rows that moved to place. What rows() and sorted() give is what
// rosterRows and sortRows give for the same squares and station.
export class RosterRows {
    constructor() {
        this._squares = new Map();  // grid -> { square, rows, generation }
        this._station = null;
        this._entities = new Map();
        this._generation = 0;
        this._order = [];           // every row, in the order last sorted
        this._sortedBy = null;      // that sort, as a text; null: to sort again
        this._count = 0;
    }

    // Takes the squares (readCollection's), the own station (or null) and
    // the entities' names (readCollection's) of a new document.
    update(squares, station, entities = new Map()) {
        const generation = ++this._generation;
        const moved = !sameStation(station, this._station) || !sameEntities(entities, this._entities);
        this._station = station;
        this._entities = entities;
        let changed = moved;
        const gone = new Set();
        for (const square of squares) {
            let kept = this._squares.get(square.grid);
            if (!kept) {
                kept = { square, rows: [], generation };
                this._squares.set(square.grid, kept);
                squareRows(square, station, kept.rows, 0, entities);
                for (const row of kept.rows) this._order.push(row);
                this._count += kept.rows.length;
                changed = true;
                continue;
            }
            kept.generation = generation;
            if (kept.square === square && !moved) continue;
            kept.square = square;
            changed = true;
            const before = kept.rows.length;
            const after = squareRows(square, station, kept.rows, 0, entities);
            for (let i = before; i < after; ++i) this._order.push(kept.rows[i]);
            for (let i = after; i < before; ++i) gone.add(kept.rows[i]);
            kept.rows.length = after;
            this._count += after - before;
        }
        for (const [grid, kept] of this._squares) {
            if (kept.generation === generation) continue;
            for (const row of kept.rows) gone.add(row);
            this._count -= kept.rows.length;
            this._squares.delete(grid);
            changed = true;
        }
        if (gone.size > 0) this._order = this._order.filter((row) => !gone.has(row));
        if (changed) this._sortedBy = null;
    }

    // How many rows there are.
    count() {
        return this._count;
    }

    // Every row, sorted by `sort` ({ key, ascending }, as sortRows takes
    // it). The list is the model's own: it stays as it is until the next
    // update() or sorted().
    sorted(sort) {
        const by = `${sort.key}\n${sort.ascending}`;
        if (by !== this._sortedBy) {
            sortRows(this._order, sort);
            this._sortedBy = by;
        }
        return this._order;
    }
}
