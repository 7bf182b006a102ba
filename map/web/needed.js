// What a square is to the operator's log: from the document's workedBands
// and confirmedBands, beside the bands it is heard on. Plain functions
// without Leaflet, so that they can be checked on their own.

// The four states, the most wanted first (the legend's order), and their
// texts in the legend and the roster: short, so that the roster's column
// holds them whole.
export const NEEDED_STATES = ['new', 'newBand', 'worked', 'confirmed'];
export const NEEDED_TEXTS = {
    new: 'new',
    newBand: 'new band',
    worked: 'worked',
    confirmed: 'confirmed',
};

// The bands worked (a confirmed band counts as worked too) and confirmed, as
// Sets; null when the document says nothing of the log.
function logOf(square) {
    if (square.workedBands === null) return null;
    const confirmed = new Set(square.confirmedBands || []);
    return { worked: new Set([...square.workedBands, ...confirmed]), confirmed };
}

// The state of `square` over the bands it is heard on that `shown` (a Set of
// band names; empty: every band) lets through: "new" (never worked on any
// band), "newBand" (heard on a band never worked on), "confirmed" (confirmed
// on every band heard), else "worked"; null without the log. A square heard
// on no band that is known is judged over every band: confirmed once
// confirmed on any, worked once worked on any.
export function neededState(square, shown = new Set()) {
    const log = logOf(square);
    if (!log) return null;
    if (log.worked.size === 0) return 'new';
    const heard = shown.size === 0 ? square.bands : square.bands.filter((band) => shown.has(band));
    if (heard.length === 0) return log.confirmed.size > 0 ? 'confirmed' : 'worked';
    if (heard.some((band) => !log.worked.has(band))) return 'newBand';
    return heard.every((band) => log.confirmed.has(band)) ? 'confirmed' : 'worked';
}

// Whether `square` is still needed on `band` (a name, or null when the band
// is not known: then, whether it was never worked at all); false without
// the log.
export function neededOn(square, band) {
    const log = logOf(square);
    if (!log) return false;
    return band === null ? log.worked.size === 0 : !log.worked.has(band);
}

// One line per band the square is heard on ("new on 6m", "worked on 20m",
// "worked on 20m, confirmed"); heard on no band known, what the log says of
// it over every band ("new" as the legend and the roster say it when never
// worked); [] without the log.
export function neededLines(square) {
    const log = logOf(square);
    if (!log) return [];
    const line = (band) => {
        if (!log.worked.has(band)) return `new on ${band}`;
        return log.confirmed.has(band) ? `worked on ${band}, confirmed` : `worked on ${band}`;
    };
    if (square.bands.length > 0) return square.bands.map(line);
    if (log.worked.size === 0) return [NEEDED_TEXTS.new];
    return [...log.worked].map(line);
}

// The kinds of need of a call, the strongest first, as the document's
// `callsNeeded` names them, with their texts in the roster (the band put in
// for the kinds "on this band") and in the choice of "needed only".
export const NEEDED_KINDS = ['dxcc', 'dxccBand', 'cqZone', 'square', 'squareBand'];
const KIND_TEXTS = {
    dxcc: () => 'new DXCC',
    dxccBand: (band) => (band === null ? 'new DXCC on the band' : `new DXCC on ${band}`),
    cqZone: () => 'new zone',
    square: () => 'new',
    squareBand: (band) => (band === null ? 'new on the band' : `new on ${band}`),
};
export const NEEDED_KIND_CHOICES = {
    dxcc: 'new DXCC',
    dxccBand: 'new DXCC on the band',
    cqZone: 'new CQ zone',
    square: 'new square',
    squareBand: 'new square on the band',
};

// The kinds a call heard on `band` is needed for: `listed` (the document's
// list for the call) when the document gives one; else, while the log is
// known (`state` not null: the square's state on that band), what the
// square alone says ("new": the square, "newBand": the square on the
// band); null without the log.
export function neededKinds(listed, state) {
    if (Array.isArray(listed)) {
        return listed.filter((kind) => NEEDED_KINDS.includes(kind))
            .sort((a, b) => NEEDED_KINDS.indexOf(a) - NEEDED_KINDS.indexOf(b));
    }
    if (state === null) return null;
    return state === 'new' ? ['square'] : state === 'newBand' ? ['squareBand'] : [];
}

// The Needed column's text: the strongest kind ("new DXCC on 20m"), else
// the square's state ("worked", "confirmed"); "" without the log.
export function neededText(kinds, band, state) {
    if (kinds === null) return '';
    if (kinds.length > 0) return KIND_TEXTS[kinds[0]](band);
    return state === null ? '' : NEEDED_TEXTS[state];
}
