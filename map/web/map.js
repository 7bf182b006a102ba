// The page: a world map of the grid squares the program has heard and the
// roster of their calls beside it, redrawn every 10 seconds from its
// /squares.geojson. Everything it loads comes from the program itself:
// Leaflet, topojson-client and the Natural Earth land and borders
// (world-atlas, 1:110m) are built into it; there are no tiles.
//
// The map is equirectangular (Leaflet's EPSG:4326): the whole globe shows,
// the fields A and R by the poles too, and every square is an equal
// rectangle. The map reads the document once per fetch and feeds each part
// (squares, band filter, station, paths, roster, legend, counters) what it
// draws; each choice made on the page is kept (settings.js).

import { alertCandidates, AlertRules, summary } from './alerts.js';
import { AlertSignals } from './alert-signals.js';
import { AlertsPanel } from './alerts-panel.js';
import { basemap } from './basemap.js';
import { NEEDED_COLOURS, THEMES } from './colours.js';
import { Counters } from './counters.js';
import { GreyLine } from './grey-line.js';
import { GridLines } from './grid-lines.js';
import { describeSquare } from './hover.js';
import { Legend } from './legend.js';
import { neededState } from './needed.js';
import { Options } from './options.js';
import { Paths } from './paths.js';
import { Roster } from './roster.js';
import { filterRows, RosterRows } from './roster-rows.js';
import { BandFilter } from './bands.js';
import { loadSettings, saveSettings } from './settings.js';
import { parseDocument, readCollection } from './squares-data.js';
import { ownStation, StationMarker } from './station.js';
import { SquaresLayer } from './squares-layer.js';

const REFRESH_MS = 10000;  // as the Google Earth network link refreshes

const storage = (() => {
    try {
        return window.localStorage;
    } catch {
        return null;  // storage refused: the choices last as long as the page
    }
})();
const settings = loadSettings(storage);
const save = () => saveSettings(storage, settings);

// The first view shows the whole globe (512 x 256 pixels at zoom 0, centred
// by the map's bounds) as large as whole quarters of a zoom step allow with
// none of it under a control in the map's corners (the zoom and band
// buttons, the legend, the attribution), so that every square can be seen
// and hovered. On a narrow screen it takes a zoom below 0, and the map zooms
// out no further than that (elsewhere no further than 0).
const element = document.getElementById('map');
const MIN_ZOOM = -2;
function worldZoom() {
    const width = element.clientWidth;
    const height = element.clientHeight;
    const box = element.getBoundingClientRect();
    const controls = [...element.querySelectorAll('.leaflet-control')]
        .map((control) => control.getBoundingClientRect())
        .filter((rect) => rect.width > 0 && rect.height > 0)
        .map((rect) => ({ left: rect.left - box.left - 1, right: rect.right - box.left + 1,
                          top: rect.top - box.top - 1, bottom: rect.bottom - box.top + 1 }));
    let zoom = Math.floor(4 * Math.log2(Math.min(width / 512, height / 256))) / 4;
    for (; zoom > MIN_ZOOM; zoom -= 0.25) {
        const w = 512 * 2 ** zoom;
        const h = 256 * 2 ** zoom;
        const left = (width - w) / 2;
        const top = (height - h) / 2;
        if (!controls.some((c) => c.left < left + w && c.right > left && c.top < top + h && c.bottom > top)) break;
    }
    return Math.max(MIN_ZOOM, zoom);
}
const firstZoom = worldZoom();
const map = L.map(element, {
    crs: L.CRS.EPSG4326,
    center: [0, 0],
    zoom: firstZoom,
    zoomSnap: 0.25,
    minZoom: Math.min(0, firstZoom),
    maxZoom: 9,
    maxBounds: [[-90, -180], [90, 180]],
    maxBoundsViscosity: 1,
});
map.attributionControl.setPrefix('Leaflet');
map.attributionControl.addAttribution('Natural Earth');
map.attributionControl.addAttribution('<a href="/licenses">Licences</a>');

// Panes from the bottom up: land, night, grid lines, paths, squares, labels;
// the ones above the squares let the mouse through to them.
map.createPane('land').style.zIndex = 250;
map.createPane('night').style.zIndex = 300;
map.createPane('grid').style.zIndex = 350;
map.createPane('paths').style.zIndex = 380;
map.createPane('squares').style.zIndex = 400;
map.createPane('labels').style.zIndex = 450;
for (const pane of ['night', 'paths', 'labels']) map.getPane(pane).style.pointerEvents = 'none';

let data = readCollection(null);  // the document last read
let station = null;               // the own station of that document
const rows = new RosterRows();    // the roster's rows of that document, while it is shown
let land = null;

let selected = null;               // the grid selected in the roster or on the map, or null
function select(grid) {
    if (grid === selected) return;
    selected = grid;
    if (settings.paths === 'selected') drawPaths();
}
const roster = new Roster(document.getElementById('roster'), {
    sort: settings.sort,
    neededOnly: settings.neededOnly,
    neededKinds: settings.neededKinds,
    calls: settings.calls,
    onSort(sort) { settings.sort = sort; save(); showRows(); },
    onNeededOnly(on) { settings.neededOnly = on; save(); showRows(); },
    onNeededKinds(kinds) { settings.neededKinds = kinds; save(); showRows(); },
    onCalls(calls) { settings.calls = calls; save(); showRows(); },
    onHover(grid) { squares.highlight(grid); },
    onSelect(row) {
        map.setView(row.square.centre, Math.max(map.getZoom(), 4), { animate: false });
        squares.highlight(row.grid);
        select(row.grid);
    },
});
const context = {
    get station() { return station; },
    get replies() { return data.replies; },
    get instances() { return data.instances; },
    show: (text, ok) => roster.say(text, ok),
};
const squares = new SquaresLayer({
    pane: 'squares',
    describe: (square) => describeSquare(square, context),
    describeWithActions: (square) => describeSquare(square, context, true),
    onHover: (grid) => roster.highlight(grid),
    onSelect: (grid) => select(grid),
}).addTo(map);
const bandFilter = new BandFilter({
    chosen: settings.bands,
    folded: settings.bandsFolded,
    onChange(chosen) { settings.bands = chosen; save(); redraw(); },
    onFold(folded) { settings.bandsFolded = folded; save(); },
}).addTo(map);
// Beside the bands: the modes the calls were heard in, for the map, the
// roster and the alerts alike.
const modeFilter = new BandFilter({
    title: 'Modes',
    kind: 'mode',
    order: (a, b) => (a < b ? -1 : a > b ? 1 : 0),
    chosen: settings.modes,
    folded: settings.modesFolded,
    onChange(chosen) { settings.modes = chosen; save(); redraw(); },
    onFold(folded) { settings.modesFolded = folded; save(); },
}).addTo(map);
const stationMarker = new StationMarker().addTo(map);
const grid = new GridLines({ pane: 'grid', labelPane: 'labels' }).addTo(map);
const greyLine = new GreyLine({ pane: 'night' });
const paths = new Paths({ pane: 'paths' });
const legend = new Legend().addTo(map);
const counters = new Counters(document.getElementById('counters'));

// Leaflet by itself follows only the window's size: the map's own box and
// the controls in its corners change size too (the side taking its width,
// the band buttons and the legend filling with the first document). The
// centre is kept; while the view is the whole globe as fitted (not moved
// since), it takes the zoom that fits the globe again, and only a new zoom
// costs a new view (every polygon placed again).
let fitted = true;
let fitting = false;
map.on('movestart', () => { if (!fitting) fitted = false; });
const refit = new ResizeObserver(() => {
    fitting = true;
    map.invalidateSize();
    const zoom = worldZoom();
    map.setMinZoom(Math.min(0, zoom));
    if (fitted && zoom !== map.getZoom()) map.setView([0, 0], zoom, { animate: false });
    fitting = false;
});
refit.observe(element);
for (const corner of element.querySelectorAll('.leaflet-top, .leaflet-bottom')) refit.observe(corner);
const options = new Options(document.getElementById('options'), settings, (name, value) => {
    settings[name] = value;
    save();
    if (name === 'theme') applyTheme();
    else if (name === 'roster') showRoster();
    else redraw();
});

// Coloured by needed only once something is known of the log; chosen while
// the program has read nothing of it, the squares keep their ages and the
// legend says why.
const byNeeded = () => settings.colourBy === 'needed' && data.logRead;
const neededUnknown = () => settings.colourBy === 'needed' && data.log !== null && !data.logRead;
const shownBands = () => new Set(bandFilter.chosen());
const shownModes = () => new Set(modeFilter.chosen());
const inWindow = (square) => settings.window >= 15 || square.age < settings.window;
const shows = (square) => inWindow(square) && bandFilter.shows(square.bands) && modeFilter.shows(square.modes);

function colour(square) {
    if (!byNeeded()) return square.colour;
    const state = neededState(square, shownBands());
    return state === null ? square.colour : NEEDED_COLOURS[state];
}

// A row takes the colour of the map's legend: by age, its call's own age;
// by needed, its square's state on the row's band.
function rowColour(row) {
    if (byNeeded()) return row.needed === null ? '' : NEEDED_COLOURS[row.needed];
    const colours = data.ageColours;
    return colours.length === 0 ? '' : colours[Math.min(row.age, colours.length - 1)];
}

// The roster's rows are made only while it is shown.
function showRows() {
    if (!settings.roster) return;
    const shown = filterRows(rows.sorted(settings.sort), {
        bands: shownBands(), modes: shownModes(), window: settings.window,
        neededOnly: settings.neededOnly && data.logRead, kinds: new Set(settings.neededKinds), calls: settings.calls,
    });
    roster.update(shown, rows.count(), {
        hasLog: data.logRead,
        replies: data.replies,
        instances: data.instances,
        instancesKey: data.instances.map((i) => `${i.id}\t${i.band}\t${i.silent}`).join('\n'),
        colour: rowColour,
        alerted,
    });
}

// The paths, as chosen: to the squares shown that are still needed on a
// band shown (none while nothing is known of the log), to the one selected,
// or to every square shown. With 1000 squares, paths to all of them hide
// the map: the choice starts off.
function pathSquares() {
    const shown = data.squares.filter(shows);
    if (settings.paths === 'all') return shown;
    if (settings.paths === 'selected') return shown.filter((square) => square.grid === selected);
    if (!data.logRead) return [];
    const bands = shownBands();
    return shown.filter((square) => {
        const state = neededState(square, bands);
        return state === 'new' || state === 'newBand';
    });
}

function drawPaths() {
    if (settings.paths === 'off') {
        paths.remove();
        return;
    }
    paths.addTo(map);
    paths.update(station, pathSquares(), colour);
}

// Draws what the last document holds with the choices made now.
function redraw() {
    squares.update(data.squares, { shows, colour });
    legend.update(data.ageColours, byNeeded(), neededUnknown());
    if (settings.greyLine) greyLine.addTo(map);
    else greyLine.remove();
    drawPaths();
    showRows();
}

// The alerts: what each new document brings rings once (alerts.js), as one
// signal; the rows of the calls that rang are marked while they are heard.
const alertRules = new AlertRules();
const signals = new AlertSignals();
const alerted = new Map();  // "call\tband" -> the kind it rang for
const alertsPanel = new AlertsPanel(document.getElementById('alerts'), settings.alerts, {
    folded: settings.alertsFolded,
    onChange(choices) { settings.alerts = choices; save(); },
    onFold(folded) { settings.alertsFolded = folded; save(); },
    onFirstChoice() { signals.askPermission(); },
});

function ringAlerts(collection) {
    const candidates = alertCandidates(collection);
    const present = new Set(candidates.map((c) => `${c.call}\t${c.band}`));
    for (const key of alerted.keys()) if (!present.has(key)) alerted.delete(key);
    const due = alertRules.take(candidates, settings.alerts, { bands: shownBands(), modes: shownModes() }, Date.now());
    if (due.length === 0) return;
    for (const a of due) if (!alerted.has(`${a.call}\t${a.band}`)) alerted.set(`${a.call}\t${a.band}`, a.kind);
    const signal = summary(due);
    signals.ring(signal, settings.alerts.sound);
    alertsPanel.say(signal.words);
}

function draw(collection) {
    data = readCollection(collection, data);
    station = ownStation(data.instances);
    stationMarker.update(station);
    bandFilter.update(data.squares.flatMap((square) => square.bands));
    modeFilter.update(data.squares.flatMap((square) => square.modes));
    ringAlerts(collection);
    options.setLog(data.log !== null);
    if (settings.roster) rows.update(data.squares, station, data.entities);
    redraw();
    // Last: the roster reads its size before anything of this redraw has
    // been written to the page, so the page is laid out once.
    counters.update(data);
}

function showRoster() {
    document.getElementById('roster').hidden = !settings.roster;
    rows.update(settings.roster ? data.squares : [], station, data.entities);
    showRows();
}

// The light or the dark page, as chosen or as the system prefers.
const darkMedia = window.matchMedia('(prefers-color-scheme: dark)');
function applyTheme() {
    const name = settings.theme === 'auto' ? (darkMedia.matches ? 'dark' : 'light') : settings.theme;
    const colours = THEMES[name];
    document.documentElement.dataset.theme = name;
    element.style.background = colours.sea;
    if (land) land.setColours(colours);
    grid.setColour(colours.grid);
    greyLine.setColours(colours);
}
darkMedia.addEventListener('change', () => { if (settings.theme === 'auto') applyTheme(); });
applyTheme();

async function fetchText(target) {
    const response = await fetch(target, { cache: 'no-store' });
    if (!response.ok) throw new Error(`${target}: ${response.status}`);
    return response.text();
}

// Fetches the squares, then waits REFRESH_MS before the next fetch, so a slow
// answer never overlaps the next request. Only a failed fetch (or an answer
// that is no JSON) says "offline": a fault in drawing is thrown on, where it
// is seen. An answer byte for byte as the last (nothing heard, no minute
// passed) is not read or drawn again: the page says only that it came.
let lastText = null;
let kept = new Map();  // parseDocument's features of that answer
async function refresh() {
    let parsed;
    let text;
    try {
        text = await fetchText('/squares.geojson');
        if (text !== lastText) parsed = parseDocument(text, kept);
    } catch {
        counters.offline();
        return;
    } finally {
        setTimeout(refresh, REFRESH_MS);
    }
    if (text === lastText) {
        counters.answered();
        return;
    }
    lastText = text;
    kept = parsed.kept;
    draw(parsed.collection);
}

async function drawLand() {
    let world;
    try {
        world = JSON.parse(await fetchText('/world.json'));
    } catch {
        counters.offline();
        return;
    }
    land = basemap(world, { renderer: L.canvas({ pane: 'land' }), colours: THEMES[document.documentElement.dataset.theme] });
    land.addTo(map);
}

showRoster();
redraw();
refresh();
drawLand();
