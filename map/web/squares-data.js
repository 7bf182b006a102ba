// The reading of /squares.geojson: from the document as the program sends it
// (map/geojson_document.h) to the plain values the page draws. A pure
// function without Leaflet or the DOM, so that it can be checked on its own.
//
// Whatever the document holds, the result has every field, of its type: a
// feature that is not one the program writes is left out (rather than
// guessed at), a list entry of the wrong type becomes null or is dropped, and
// a field of a newer or older program that is absent reads as absent (null
// or an empty list), so that the page shows what it showed without it.

const COLOUR = /^#[0-9a-fA-F]{6}$/;
const COUNTERS = ['squares', 'gridReports', 'decodes', 'udpMessages'];
const LOG_COUNTERS = ['files', 'qsos', 'skipped', 'squaresWorked', 'squaresConfirmed'];

const isText = (value) => typeof value === 'string';
// The texts of `list`: the list itself when it holds nothing else (most
// documents: no copy to make and collect), else a copy of its texts alone.
const texts = (list) => (Array.isArray(list) ? (list.every(isText) ? list : list.filter(isText)) : []);
const count = (value) => (Number.isFinite(value) ? value : null);

// `list` laid beside `calls`: entry i for call i, `read` of it, or `missing`;
// the list itself when it is already so (`read` leaves every entry as it is).
function besideCalls(list, calls, read, missing) {
    const sent = Array.isArray(list) ? list : [];
    if (sent.length === calls.length && sent.every((entry) => read(entry) === entry)) return sent;
    return calls.map((_, i) => (i < sent.length ? read(sent[i]) : missing));
}

// Band names as the program writes them ("2200m" ... "2m", "1.25m", "70cm",
// "other") put in the order of the bands, longest wavelength first and
// "other" last; any other name after those, in alphabetical order.
function wavelength(name) {
    const match = /^(\d+(?:\.\d+)?)(c?m)$/.exec(name);
    if (!match) return null;
    return Number(match[1]) * (match[2] === 'cm' ? 0.01 : 1);
}

export function bandOrder(a, b) {
    const la = wavelength(a);
    const lb = wavelength(b);
    if (la !== null && lb !== null) return lb - la;
    if (la !== null) return -1;
    if (lb !== null) return 1;
    if (a === 'other' || b === 'other') return a === 'other' ? (b === 'other' ? 0 : -1) : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

const WORKED = new Set(['band', 'other']);
const KINDS = new Set(['cq', 'me', 'other']);
const CONTINENTS = new Set(['AF', 'AN', 'AS', 'EU', 'NA', 'OC', 'SA']);
const numberOrNull = (value) => (Number.isFinite(value) ? value : null);
const textOrNull = (value) => (isText(value) ? value : null);
const kindOrNull = (value) => (KINDS.has(value) ? value : null);
const continentOrNull = (value) => (CONTINENTS.has(value) ? value : null);
const textsOrNull = (value) => (Array.isArray(value) ? texts(value) : null);

// The lists beside the calls that say what each call's last decode and its
// country are: [field, read of an entry, the entry of a call without one].
// `callsAge` stands apart: a call without its own age is the square's age.
const HEARD = [
    ['callsSnr', numberOrNull], ['callsDt', numberOrNull], ['callsMode', textOrNull],
    ['callsMessage', textOrNull], ['callsKind', kindOrNull], ['callsCq', textOrNull],
    ['callsDxcc', numberOrNull], ['callsCont', continentOrNull], ['callsCqZone', numberOrNull],
    ['callsItuZone', numberOrNull],
];

// The document's compact forms, laid out as the lists beside the calls that
// the rest of the page reads (readSquare, the alerts). The document's
// `heard`, [[call, age, snr, dt, mode, message, kind, cq, ids], ...] once per
// call a decode is kept for, gives each feature `callsAge` (the square's age
// for a call it does not name), `callsSnr`, `callsDt`, `callsMode`,
// `callsMessage`, `callsKind`, `callsCq` (null for such a call) and
// `callsReply` ([] for it). A feature's `callsPlace`, the number of each
// call's place in the document's `places` ({"0": [dxcc, continent, cqZone,
// ituZone], ...}), gives it `callsDxcc`, `callsCont`, `callsCqZone` and
// `callsItuZone` (null for a call without a place, or with a number
// `places` does not give). The values are laid out as sent (readSquare
// checks them). A document without `heard`, or a feature without
// `callsPlace`, keeps whatever lists its features carry.
const NO_IDS = Object.freeze([]);  // the Ids of a call no instance holds: one list for them all
const HEARD_FIELDS = ['callsAge', 'callsSnr', 'callsDt', 'callsMode', 'callsMessage', 'callsKind', 'callsCq'];
const PLACE_FIELDS = ['callsDxcc', 'callsCont', 'callsCqZone', 'callsItuZone'];

// The places of a document as a Map from each number's text to its entry.
function readPlaces(document) {
    const places = new Map();
    const sent = document.places;
    if (sent && typeof sent === 'object' && !Array.isArray(sent)) {
        for (const [number, place] of Object.entries(sent)) if (Array.isArray(place)) places.set(number, place);
    }
    return places;
}

// The calls of a document's `heard` as a Map from each call to its entry
// (the first of a call named twice); null when the document has none.
function readHeard(document) {
    if (!Array.isArray(document.heard)) return null;
    const heard = new Map();
    for (const entry of document.heard) {
        if (Array.isArray(entry) && isText(entry[0]) && !heard.has(entry[0])) heard.set(entry[0], entry);
    }
    return heard;
}

// `fresh`, or `old` when it holds the same entries (`same` of each pair):
// a feature that parseDocument kept keeps its lists while they read the
// same, so that readCollection sees at once that its square did not change.
function unlessSame(old, fresh, same = (a, b) => a === b) {
    if (!Array.isArray(old) || old.length !== fresh.length) return fresh;
    for (let i = 0; i < fresh.length; ++i) if (!same(old[i], fresh[i])) return fresh;
    return old;
}
const sameIds = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && a.length === b.length
    && a.every((id, i) => id === b[i]));

// Lays out the compact forms for `feature` (one of the document's, whose
// properties get the lists) with `places` and `heard` (readPlaces',
// readHeard's).
function expandFeature(feature, places, heard) {
    const properties = feature && feature.properties;
    if (!properties || typeof properties !== 'object' || !Array.isArray(properties.calls)) return;
    const calls = properties.calls;
    if (heard) {
        const lists = HEARD_FIELDS.map(() => new Array(calls.length).fill(null));
        lists[0].fill(properties.age);
        const replies = new Array(calls.length).fill(NO_IDS);
        calls.forEach((call, i) => {
            const entry = heard.get(call);
            if (!entry) return;
            for (let k = 0; k < lists.length; ++k) lists[k][i] = entry[k + 1];
            replies[i] = entry[HEARD_FIELDS.length + 1];
        });
        HEARD_FIELDS.forEach((name, k) => { properties[name] = unlessSame(properties[name], lists[k]); });
        properties.callsReply = unlessSame(properties.callsReply, replies, sameIds);
    }
    if (Array.isArray(properties.callsPlace)) {
        const lists = PLACE_FIELDS.map(() => new Array(calls.length).fill(null));
        properties.callsPlace.forEach((number, i) => {
            const place = i < calls.length && Number.isInteger(number) ? places.get(String(number)) : undefined;
            if (place) for (let k = 0; k < lists.length; ++k) lists[k][i] = k < place.length ? place[k] : null;
        });
        PLACE_FIELDS.forEach((name, k) => { properties[name] = unlessSame(properties[name], lists[k]); });
    }
}

// One feature as { grid, corners, centre, calls, callBands, callsWorked,
// callsReply, callsAge, the HEARD lists (each entry null when unknown),
// modes (the modes of callsMode, each once), callsNeeded (null while the
// document gives none: the log or the countries unknown), bands, workedBands,
// confirmedBands, age, colour, width }, or
// null when it is not one the program writes. Without `logRead` (nothing
// read of the operator's log) what the feature says of the log reads as
// absent: with nothing known of what was worked, no call is new.
export function readSquare(feature, logRead = true) {
    const properties = feature && feature.properties;
    const geometry = feature && feature.geometry;
    if (!properties || !geometry || geometry.type !== 'Polygon' || !Array.isArray(geometry.coordinates)) return null;
    const ring = geometry.coordinates[0];
    if (!Array.isArray(ring) || ring.length < 4) return null;
    const corners = [];
    for (const position of ring.slice(0, -1)) {  // the ring closes on its first corner
        if (!Array.isArray(position) || !Number.isFinite(position[0]) || !Number.isFinite(position[1])) return null;
        corners.push([position[1], position[0]]);  // GeoJSON is longitude, latitude
    }
    if (!isText(properties.grid) || !COLOUR.test(properties.colour)) return null;
    if (!Number.isFinite(properties.width) || !Number.isFinite(properties.age)) return null;
    const calls = !Array.isArray(properties.calls) ? []
        : properties.calls.every(isText) ? properties.calls : properties.calls.map(String);
    const lats = corners.map(([lat]) => lat);
    const lons = corners.map(([, lon]) => lon);
    const age = properties.age;
    const heard = {};
    for (const [name, read] of HEARD) heard[name] = besideCalls(properties[name], calls, read, null);
    return {
        ...heard,
        callsAge: besideCalls(properties.callsAge, calls, (a) => (Number.isFinite(a) ? a : age), age),
        callsNeeded: logRead && Array.isArray(properties.callsNeeded)
            ? besideCalls(properties.callsNeeded, calls, textsOrNull, null) : null,
        grid: properties.grid,
        corners,
        centre: [(Math.min(...lats) + Math.max(...lats)) / 2, (Math.min(...lons) + Math.max(...lons)) / 2],
        calls,
        callBands: besideCalls(properties.callBands, calls, (band) => (isText(band) ? band : null), null),
        modes: [...new Set(heard.callsMode.filter(isText))],
        callsWorked: besideCalls(logRead ? properties.callsWorked : null, calls, (w) => (WORKED.has(w) ? w : null), null),
        callsReply: besideCalls(properties.callsReply, calls, texts, []),
        bands: texts(properties.bands),
        workedBands: logRead && Array.isArray(properties.workedBands) ? texts(properties.workedBands) : null,
        confirmedBands: logRead && Array.isArray(properties.confirmedBands) ? texts(properties.confirmedBands) : null,
        age: properties.age,
        colour: properties.colour,
        width: properties.width,
    };
}

// Whether `list` holds exactly the entries of `kept` (`same` of each pair).
function sameList(list, kept, same = (a, b) => a === b) {
    if (list === kept) return true;  // a feature kept by parseDocument: its very lists
    if (!Array.isArray(list) || list.length !== kept.length) return false;
    for (let i = 0; i < list.length; ++i) if (!same(list[i], kept[i])) return false;
    return true;
}

// Whether readSquare(feature, logRead) would give a square equal to `kept`
// (one it gave before): the feature as the program writes it, every field
// the same. Anything else (a field to be mended, a list of another length)
// answers false, and the feature is read afresh.
function sameSquare(feature, kept, logRead) {
    const properties = feature.properties;
    const ofLog = (list) => (logRead ? list : undefined);
    const ring = feature.geometry && feature.geometry.type === 'Polygon' && Array.isArray(feature.geometry.coordinates)
        ? feature.geometry.coordinates[0] : null;
    if (!Array.isArray(ring) || ring.length !== kept.corners.length + 1) return false;
    for (let i = 0; i < kept.corners.length; ++i) {
        const position = ring[i];
        if (!Array.isArray(position) || position[0] !== kept.corners[i][1] || position[1] !== kept.corners[i][0]) return false;
    }
    const logList = (list, keptList) => (keptList === null ? !Array.isArray(list) : sameList(list, keptList));
    // A list beside the calls that is absent reads as `missing` for each call.
    const beside = (list, keptList, missing, same) => (Array.isArray(list) ? sameList(list, keptList, same)
        : keptList.every((entry) => same(missing, entry)));
    const noIds = (a, b) => sameList(a, b);
    const is = (a, b) => a === b;
    return properties.age === kept.age && properties.colour === kept.colour && properties.width === kept.width
        && sameList(properties.calls, kept.calls) && beside(properties.callBands, kept.callBands, null, is)
        && beside(ofLog(properties.callsWorked), kept.callsWorked, null, is)
        && beside(properties.callsReply, kept.callsReply, [], noIds)
        && beside(properties.callsAge, kept.callsAge, properties.age, is)
        && HEARD.every(([name]) => beside(properties[name], kept[name], null, is))
        && (kept.callsNeeded === null ? !(logRead && Array.isArray(properties.callsNeeded))
            : logRead && sameList(properties.callsNeeded, kept.callsNeeded, noIds))
        && (Array.isArray(properties.bands) ? sameList(properties.bands, kept.bands) : kept.bands.length === 0)
        && logList(ofLog(properties.workedBands), kept.workedBands)
        && logList(ofLog(properties.confirmedBands), kept.confirmedBands);
}

function readInstance(instance) {
    if (!instance || typeof instance !== 'object') return null;
    const text = (value) => (isText(value) ? value : '');
    return { id: text(instance.id), band: isText(instance.band) ? instance.band : null, mode: text(instance.mode),
             call: text(instance.call), grid: text(instance.grid), dxCall: text(instance.dxCall),
             dxGrid: text(instance.dxGrid), silent: instance.silent === true };
}

// The instances of a document (the newest Status first), each as
// { id, band (null when unknown), mode, call, grid, dxCall, dxGrid, silent };
// texts not sent read as "", `silent` as false unless it is true.
export function readInstances(document) {
    const list = document && typeof document === 'object' && Array.isArray(document.instances) ? document.instances : [];
    return list.map(readInstance).filter(Boolean);
}

// The whole document: { squares (one per grid, the first feature of a grid
// kept), counters ({ squares, gridReports, decodes, udpMessages }, each a
// number or null), ageColours (up to the first entry that is no #rrggbb),
// instances (the newest Status first), log (null, or its five counters, each
// a number or null), logRead (whether anything is known of the log: a file
// read or a QSO counted; without it the squares carry nothing of the log),
// replies (whether the document says which calls can be called back: any
// feature with `callsReply`), entities (a Map of the DXCC entities' names by
// their ADIF number; empty when the document names none) }.
//
// The features' compact forms are laid out first (expandFeature), in the
// collection itself, so that what reads the collection after (the alerts)
// finds the lists beside the calls.
//
// Given `previous` (what this function read from the last document), a square
// that reads the same as one of it is that very object: the page then keeps
// one object per unchanged square across fetches (the newly parsed document
// is soon garbage, young), and the parts drawing it can tell by identity
// that nothing changed.
export function readCollection(collection, previous = null) {
    const document = collection && typeof collection === 'object' ? collection : {};
    const features = Array.isArray(document.features) ? document.features : [];
    const places = readPlaces(document);
    const heard = readHeard(document);
    for (const feature of features) expandFeature(feature, places, heard);
    let log = null;
    if (document.log && typeof document.log === 'object') {
        log = {};
        for (const name of LOG_COUNTERS) log[name] = count(document.log[name]);
    }
    const logRead = log !== null && (log.files > 0 || log.qsos > 0);
    const squares = [];
    const seen = new Set();
    const kept = new Map();
    if (previous) for (const square of previous.squares) kept.set(square.grid, square);
    let replies = false;
    for (const feature of features) {
        const properties = feature && feature.properties;
        const old = properties && kept.get(properties.grid);
        const square = old && sameSquare(feature, old, logRead) ? old : readSquare(feature, logRead);
        if (!square || seen.has(square.grid)) continue;
        seen.add(square.grid);
        squares.push(square);
        if (Array.isArray(feature.properties.callsReply)) replies = true;
    }
    const counters = {};
    for (const name of COUNTERS) counters[name] = count(document[name]);
    const ageColours = [];
    for (const colour of Array.isArray(document.ageColours) ? document.ageColours : []) {
        if (!COLOUR.test(colour)) break;
        ageColours.push(colour);
    }
    const instances = readInstances(document);
    // The names of the DXCC entities, by their ADIF number.
    const entities = new Map();
    if (document.entities && typeof document.entities === 'object') {
        for (const [number, name] of Object.entries(document.entities)) {
            if (isText(name) && /^\d+$/.test(number)) entities.set(Number(number), name);
        }
    }
    return { squares, counters, ageColours, instances, log, logRead, replies, entities };
}

// JSON.parse(text) for a document read every 10 seconds, most of whose
// features are as they were: the features array is cut at each
// ',{"type":"Feature",' (the program's layout) and ends at the first of the
// members the program writes after it, and each piece whose text `kept`
// (what the last call returned as `kept`, or an empty Map) holds gives the
// object parsed from it then; only the others are parsed. A document of
// 1000 squares of which a few changed then leaves little to collect. (A
// kept feature's number of places may mean other places in a new document:
// readCollection lays out the places afresh each time.) The cut is sound
// only when every piece is JSON of its own (a cut inside a string or a
// nested value leaves one that is not) and the rest of the text, with a
// value no document can hold in the features' place, reads with that value
// as its "features": else the text is read whole. Returns
// { collection, kept }; throws as JSON.parse throws for a text that is no
// JSON.
const FEATURES = '"features":[';
const CUT = ',{"type":"Feature",';
const AFTER = ['],"heard":', '],"places":', '],"entities":'];  // as the program writes them
const PLACE = `kelvora ${Math.random()} ${Date.now()}`;  // stands in for the features while the rest is read

// Where the features array that opens at `open` closes: before the first
// member the program writes after it (a quote inside a string is escaped,
// so none of these is in one), else at the text's last ']'.
function featuresEnd(text, open) {
    let close = -1;
    for (const member of AFTER) {
        const at = text.indexOf(member, open);
        if (at >= 0 && (close < 0 || at < close)) close = at;
    }
    return close >= 0 ? close : text.lastIndexOf(']');
}

export function parseDocument(text, kept = new Map()) {
    const whole = () => ({ collection: JSON.parse(text), kept: new Map() });
    const at = text.indexOf(FEATURES);
    const open = at + FEATURES.length - 1;
    const close = at < 0 ? -1 : featuresEnd(text, open);
    if (at < 0 || close < open) return whole();
    let collection;
    const features = [];
    const next = new Map();
    try {
        collection = JSON.parse(`${text.slice(0, open)}[${JSON.stringify(PLACE)}]${text.slice(close + 1)}`);
        if (!collection || !Array.isArray(collection.features) || collection.features.length !== 1
            || collection.features[0] !== PLACE) return whole();
        let start = open + 1;
        while (start < close) {
            let end = text.indexOf(CUT, start);
            if (end < 0 || end > close) end = close;
            const piece = text.slice(start, end);
            let feature = kept.get(piece);
            if (feature === undefined) feature = JSON.parse(piece);
            next.set(piece, feature);
            features.push(feature);
            if (end === close) break;
            start = end + 1;
        }
    } catch {
        return whole();
    }
    collection.features = features;
    return { collection, kept: next };
}
