// Every choice made on the page (bands, modes, colouring, time window,
// toggles, the roster's sort and filter, the theme, the alerts), kept in localStorage so that it
// stays across redraws and reloads. What is stored is read back checked:
// a value of the wrong kind (an older page's, a hand-edited one) falls back
// to its default alone.

import { ALERT_DEFAULTS, alertChoicesValid } from './alerts.js';
import { NEEDED_KINDS } from './needed.js';
import { CALL_KINDS, SORT_KEYS } from './roster-rows.js';

const KEY = 'kelvora.map';
export const WINDOWS = [2, 5, 10, 15];  // minutes the page may show: the table keeps 15
export const THEMES = ['auto', 'light', 'dark'];
export const COLOUR_BY = ['age', 'needed'];
// Paths to no square, to the squares still needed, to the square selected
// (in the roster or on the map), or to every square shown.
export const PATHS = ['off', 'needed', 'selected', 'all'];

export const DEFAULTS = {
    bands: [],           // the bands on; empty: all
    bandsFolded: false,
    modes: [],           // the modes on; empty: all
    modesFolded: false,
    colourBy: 'age',
    window: 15,
    greyLine: true,
    paths: 'off',
    roster: true,
    theme: 'auto',       // auto follows the system's light or dark
    sort: { key: 'age', ascending: true },
    neededOnly: false,
    neededKinds: [...NEEDED_KINDS],  // the kinds "needed only" takes
    calls: 'all',                    // the calls shown by their message (CALL_KINDS)
    alerts: ALERT_DEFAULTS,  // off until chosen
    alertsFolded: true,      // the alert choices folded under their title
};

const CHECKS = {
    bands: (v) => Array.isArray(v) && v.every((band) => typeof band === 'string'),
    bandsFolded: (v) => typeof v === 'boolean',
    modes: (v) => Array.isArray(v) && v.every((mode) => typeof mode === 'string'),
    modesFolded: (v) => typeof v === 'boolean',
    colourBy: (v) => COLOUR_BY.includes(v),
    window: (v) => WINDOWS.includes(v),
    greyLine: (v) => typeof v === 'boolean',
    paths: (v) => PATHS.includes(v),
    roster: (v) => typeof v === 'boolean',
    theme: (v) => THEMES.includes(v),
    sort: (v) => v !== null && typeof v === 'object' && SORT_KEYS.includes(v.key) && typeof v.ascending === 'boolean',
    neededOnly: (v) => typeof v === 'boolean',
    neededKinds: (v) => Array.isArray(v) && v.every((kind) => NEEDED_KINDS.includes(kind)),
    calls: (v) => CALL_KINDS.includes(v),
    alerts: alertChoicesValid,
    alertsFolded: (v) => typeof v === 'boolean',
};

// The choices stored in `storage` (a Storage, or null where there is none),
// each checked; the defaults for what is missing or unusable.
export function loadSettings(storage) {
    let stored = {};
    try {
        stored = JSON.parse(storage?.getItem(KEY) ?? '{}') ?? {};
    } catch {
        stored = {};
    }
    const settings = {};
    for (const [name, value] of Object.entries(DEFAULTS)) {
        settings[name] = stored && CHECKS[name](stored[name]) ? stored[name] : value;
    }
    return settings;
}

// Stores `settings`; a storage that refuses (full, or off in a private
// window) leaves the choices to this page's life.
export function saveSettings(storage, settings) {
    try {
        storage?.setItem(KEY, JSON.stringify(settings));
    } catch {
        // kept for this page only
    }
}
