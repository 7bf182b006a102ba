// The roster's rows: one per call of each square, with its square, band,
// minutes since heard, distance and bearing from the own station and what
// the log says of it; their order and their filter. Plain functions without
// Leaflet or the DOM, so that they can be checked on their own, and quick
// over 1000 squares of 10 calls.

import { greatCircle } from './great-circle.js';
import { neededState } from './needed.js';
import { bandOrder } from './squares-data.js';

export const SORT_KEYS = ['call', 'grid', 'band', 'age', 'km', 'bearing', 'needed'];

// The rows of `squares` (readCollection's), measured from `station` (the own
// station or null: then km and bearing are null).
export function rosterRows(squares, station) {
    const rows = [];
    const every = new Set();
    for (const square of squares) {
        const measured = station ? greatCircle(station.centre, square.centre) : null;
        const km = measured ? measured.km : null;
        const bearing = measured ? measured.bearing : null;
        // A square's state on a band, once per band rather than per call.
        const states = new Map();
        const stateOn = (band) => {
            if (square.workedBands === null) return null;
            if (!states.has(band)) states.set(band, neededState(square, band === null ? every : new Set([band])));
            return states.get(band);
        };
        const { calls, callBands, callsWorked, callsReply, grid, age } = square;
        for (let i = 0; i < calls.length; ++i) {
            const band = callBands[i];
            rows.push({ call: calls[i], grid, band, age, km, bearing, needed: stateOn(band), worked: callsWorked[i],
                        replyIds: callsReply[i], square });
        }
    }
    return rows;
}

const NEEDED_RANK = { new: 0, newBand: 1, worked: 2, confirmed: 3 };
const text = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const COMPARE = {
    call: (a, b) => text(a.call, b.call),
    grid: (a, b) => text(a.grid, b.grid),
    band: (a, b) => bandOrder(a.band, b.band),
    age: (a, b) => a.age - b.age,
    km: (a, b) => a.km - b.km,
    bearing: (a, b) => a.bearing - b.bearing,
    needed: (a, b) => NEEDED_RANK[a.needed] - NEEDED_RANK[b.needed],
};
// A row without the value sorted on (no band, no station, no log) goes last
// in either direction.
const MISSING = { band: 'band', km: 'km', bearing: 'km', needed: 'needed' };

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
// table keeps), on a band `bands` (a Set; empty: every band) has, and with
// `neededOnly` on the square still needed on the row's band.
export function filterRows(rows, { bands, window, neededOnly }) {
    return rows.filter((row) => (window >= 15 || row.age < window)
        && (bands.size === 0 || bands.has(row.band))
        && (!neededOnly || row.needed === 'new' || row.needed === 'newBand'));
}
