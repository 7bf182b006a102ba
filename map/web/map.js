// The page: a world map of the grid squares the program has heard and the
// roster of their calls beside it, redrawn every 10 seconds from its
// /squares.geojson. Everything it loads comes from the program itself:
// Leaflet, topojson-client and the Natural Earth land and borders
// (world-atlas, 1:110m) are built into it; there are no tiles.
//
// This module puts the page together and decides what is shown: the map and
// its view (world-view.js), the reading of the program (document-poll.js),
// the alerts (page-alerts.js) and the theme (theme.js) are modules of their
// own. It reads each new document once and feeds each part (squares, band
// and mode filters, station, paths, roster, legend, counters) what it draws,
// with the choices made on the page, each of them kept (settings.js).

import { basemap } from './basemap.js';
import { NEEDED_COLOURS } from './colours.js';
import { Counters } from './counters.js';
import { fetchText, pollDocument } from './document-poll.js';
import { GreyLine } from './grey-line.js';
import { GridLines } from './grid-lines.js';
import { describeSquare } from './hover.js';
import { Legend } from './legend.js';
import { neededState } from './needed.js';
import { Options } from './options.js';
import { PageAlerts } from './page-alerts.js';
import { Paths } from './paths.js';
import { Roster } from './roster.js';
import { filterRows, RosterRows } from './roster-rows.js';
import { BandFilter } from './bands.js';
import { loadSettings, saveSettings } from './settings.js';
import { readCollection } from './squares-data.js';
import { ownStation, StationMarker } from './station.js';
import { SquaresLayer } from './squares-layer.js';
import { Theme } from './theme.js';
import { createWorldMap, keepWorldInView } from './world-view.js';

const storage = (() => {
    try {
        return window.localStorage;
    } catch {
        return null;  // storage refused: the choices last as long as the page
    }
})();
const settings = loadSettings(storage);
const save = () => saveSettings(storage, settings);

const element = document.getElementById('map');
const map = createWorldMap(element);

let data = readCollection(null);  // the document last read
let station = null;               // the own station of that document
const rows = new RosterRows();    // the roster's rows of that document, while it is shown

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

keepWorldInView(map);
const options = new Options(document.getElementById('options'), settings, (name, value) => {
    settings[name] = value;
    save();
    if (name === 'theme') theme.apply();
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
        alerted: alerts.alerted,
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

// The alerts, with their panel above the roster.
const alerts = new PageAlerts(document.getElementById('alerts'), settings, save);

function draw(collection) {
    data = readCollection(collection, data);
    station = ownStation(data.instances);
    stationMarker.update(station);
    bandFilter.update(data.squares.flatMap((square) => square.bands));
    modeFilter.update(data.squares.flatMap((square) => square.modes));
    alerts.ring(collection, { bands: shownBands(), modes: shownModes() });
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

const theme = new Theme(() => settings.theme, { element, grid, greyLine });
theme.apply();

async function drawLand() {
    let world;
    try {
        world = JSON.parse(await fetchText('/world.json'));
    } catch {
        counters.offline();
        return;
    }
    const land = basemap(world, { renderer: L.canvas({ pane: 'land' }), colours: theme.colours });
    land.addTo(map);
    theme.setLand(land);
}

showRoster();
redraw();
pollDocument('/squares.geojson', {
    onDocument: draw,
    onSame: () => counters.answered(),
    onOffline: () => counters.offline(),
});
drawLand();
