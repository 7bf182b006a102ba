// The alert rules: which calls of the document ring, and what is said. Plain
// functions and one small class without the DOM, so that they can be checked
// on their own (the page's sound, speech and notification are in
// alert-signals.js).
//
// An alert is one call, on one band, for one kind. It rings once; the same
// call, band and kind ring again only once the call has been silent for
// SILENCE_MINUTES (it left the table, or its last decode is that old) and
// is heard again. Whatever one document brings is one signal: a single
// alert says itself, several make one summary.

// The kinds the operator can choose, strongest first, and their words.
export const ALERT_KINDS = ['dxcc', 'dxccBand', 'cqZone', 'square', 'squareBand', 'me', 'watch'];
export const ALERT_TEXTS = {
    dxcc: 'New DXCC',
    dxccBand: 'New DXCC on band',
    cqZone: 'New CQ zone',
    square: 'New square',
    squareBand: 'New square on band',
    me: 'Calling you',
    watch: 'Watched',
};
export const SOUNDS = ['tone', 'speech', 'none'];
export const SILENCE_MINUTES = 15;

export const ALERT_DEFAULTS = {
    kinds: [],       // the kinds chosen; none: no alert at all
    cqOnly: false,   // only a station that calls CQ
    watch: [],       // calls or prefixes, in capitals
    sound: 'tone',   // a short tone, the words spoken, or silence
};

const NEEDED = new Set(['dxcc', 'dxccBand', 'cqZone', 'square', 'squareBand']);

// Whether `value` is a choice of alerts as the page stores it.
export function alertChoicesValid(value) {
    return value !== null && typeof value === 'object'
        && Array.isArray(value.kinds) && value.kinds.every((kind) => ALERT_KINDS.includes(kind))
        && typeof value.cqOnly === 'boolean'
        && Array.isArray(value.watch) && value.watch.every((entry) => typeof entry === 'string')
        && SOUNDS.includes(value.sound);
}

// The watch list as typed ("ja1abc, K1 ;VK9*"): calls or prefixes, in
// capitals, split at blanks, commas and semicolons, a trailing '*' dropped,
// each once.
export function parseWatch(text) {
    const entries = String(text).toUpperCase().split(/[\s,;]+/).map((entry) => entry.replace(/\*+$/, ''))
        .filter((entry) => /^[A-Z0-9/]+$/.test(entry));
    return [...new Set(entries)];
}

// Whether `call` is on the watch list: the call itself, or a call that
// begins with an entry (a prefix: "JA" watches every JA call, "K1ABC" also
// "K1ABC/P").
export function watched(call, watch) {
    return watch.some((entry) => call.startsWith(entry));
}

// A band's name as spoken: "20m" as "20 metres", "70cm" as "70 centimetres".
export function spokenBand(band) {
    const match = /^(\d+(?:\.\d+)?)(c?m)$/.exec(band || '');
    if (!match) return band || 'an unknown band';
    return `${match[1]} ${match[2] === 'cm' ? 'centimetres' : 'metres'}`;
}

// What the needed kinds of a call are when the document says nothing of
// them (an older program): the square's own, from its worked bands and the
// call's. [] without the log.
function squareNeeds(properties, i, band) {
    if (!Array.isArray(properties.workedBands)) return [];
    const worked = Array.isArray(properties.callsWorked) ? properties.callsWorked[i] : null;
    if (worked === 'band') return [];
    const workedBands = [...properties.workedBands, ...(properties.confirmedBands || [])];
    if (workedBands.length === 0) return ['square'];
    return band !== null && !workedBands.includes(band) ? ['squareBand'] : [];
}

const at = (list, i) => (Array.isArray(list) && i < list.length ? list[i] : undefined);
const textOr = (value, missing = null) => (typeof value === 'string' ? value : missing);

// The calls of the document (the collection as parsed from /squares.geojson,
// its lists beside the calls laid out by readCollection) as the rules read
// them: one entry per call of each square, { call, grid, band, mode, kind
// ("cq", "me", "other" or null), needed (kinds, strongest first), dxcc,
// entity (its name or null), cqZone, age (minutes since the call itself was
// heard) }.
export function alertCandidates(collection) {
    const features = collection && Array.isArray(collection.features) ? collection.features : [];
    const entities = collection && collection.entities && typeof collection.entities === 'object'
        ? collection.entities : {};
    const out = [];
    for (const feature of features) {
        const p = feature && feature.properties;
        if (!p || typeof p.grid !== 'string' || !Array.isArray(p.calls)) continue;
        p.calls.forEach((call, i) => {
            if (typeof call !== 'string') return;
            const band = textOr(at(p.callBands, i));
            const sent = at(p.callsNeeded, i);
            const needed = Array.isArray(sent) ? sent.filter((kind) => NEEDED.has(kind))
                : Array.isArray(p.callsNeeded) ? [] : squareNeeds(p, i, band);
            const dxcc = Number.isInteger(at(p.callsDxcc, i)) ? at(p.callsDxcc, i) : null;
            const age = at(p.callsAge, i);
            out.push({
                call,
                grid: p.grid,
                band,
                mode: textOr(at(p.callsMode, i)),
                kind: textOr(at(p.callsKind, i)),
                needed,
                dxcc,
                entity: dxcc !== null ? textOr(entities[String(dxcc)]) : null,
                cqZone: Number.isInteger(at(p.callsCqZone, i)) ? at(p.callsCqZone, i) : null,
                age: Number.isFinite(age) ? age : (Number.isFinite(p.age) ? p.age : 0),
            });
        });
    }
    return out;
}

// Whether the choices and what is shown let `candidate` ring for `kind`:
// `shown` is { bands, modes } (Sets; empty: every one). A call whose band or
// mode is not known rings only while every band or mode is shown; with
// "CQ only", only a call known to call CQ rings.
function passes(candidate, choices, shown) {
    if (choices.cqOnly && candidate.kind !== 'cq') return false;
    if (shown.bands.size > 0 && !shown.bands.has(candidate.band)) return false;
    if (shown.modes.size > 0 && !shown.modes.has(candidate.mode)) return false;
    return true;
}

// The kinds `candidate` rings for under `choices`, strongest first.
export function kindsOf(candidate, choices) {
    return ALERT_KINDS.filter((kind) => choices.kinds.includes(kind)).filter((kind) => {
        if (NEEDED.has(kind)) return candidate.needed.includes(kind);
        if (kind === 'me') return candidate.kind === 'me';
        return kind === 'watch' && watched(candidate.call, choices.watch);
    });
}

// The words of one alert: "New DXCC, Japan, on 20 metres".
export function alertText(alert) {
    const on = `on ${spokenBand(alert.band)}`;
    switch (alert.kind) {
    case 'dxcc':
    case 'dxccBand':
        return `${ALERT_TEXTS[alert.kind]}, ${alert.entity || alert.call}, ${on}`;
    case 'cqZone':
        return `${ALERT_TEXTS.cqZone}, ${alert.cqZone ?? alert.call}, ${on}`;
    case 'square':
    case 'squareBand':
        return `${ALERT_TEXTS[alert.kind]}, ${alert.grid}, ${on}`;
    case 'me':
        return `${alert.call} calling you ${on}`;
    default:
        return `${alert.call} heard ${on}`;
    }
}

// One signal for the alerts of one document: { title, words (said or shown
// in the notification), lines (one per alert) }; null for none.
export function summary(alerts) {
    if (alerts.length === 0) return null;
    const lines = alerts.map((alert) => `${alert.call}: ${alertText(alert)}`);
    if (alerts.length === 1) return { title: `Kelvora: ${alerts[0].call}`, words: alertText(alerts[0]), lines };
    return {
        title: `Kelvora: ${alerts.length} alerts`,
        words: `${alerts.length} alerts. ${alertText(alerts[0])}, and ${alerts.length - 1} more`,
        lines,
    };
}

// The memory of what rang: per call, band and kind the time the call was
// last heard when it was last seen, so that a call rings again only after a
// silence.
export class AlertRules {
    constructor() {
        this._heard = new Map();  // "call\tband\tkind" -> ms the call was last heard
    }

    // The alerts due at `now` (ms) for the document's `candidates`
    // (alertCandidates), under `choices` (ALERT_DEFAULTS' shape) and `shown`
    // ({ bands, modes }, Sets): each call, band and kind once, the strongest
    // kind of a call first; a call already rung for a kind rings again when
    // it was silent SILENCE_MINUTES before it was heard now. A call that the
    // choices or the filters keep quiet is not remembered: it rings once
    // they let it (it calls CQ, its band is shown).
    take(candidates, choices, shown, now) {
        const due = [];
        for (const candidate of candidates) {
            const heard = now - candidate.age * 60000;
            for (const kind of kindsOf(candidate, choices)) {
                const key = `${candidate.call}\t${candidate.band}\t${kind}`;
                const last = this._heard.get(key);
                if (last !== undefined && heard - last < SILENCE_MINUTES * 60000) {
                    if (heard > last) this._heard.set(key, heard);
                    continue;
                }
                if (!passes(candidate, choices, shown)) continue;
                this._heard.set(key, heard);
                due.push({ ...candidate, kind });
            }
        }
        // A call silent for longer than the table keeps anything is
        // forgotten, so the memory stays the size of the table.
        for (const [key, heard] of this._heard) if (now - heard > 2 * SILENCE_MINUTES * 60000) this._heard.delete(key);
        return due;
    }
}
