// The active squares: one polygon per feature of /squares.geojson, filled and
// outlined with the colour and outline width the feature gives (the page
// computes neither), with the grid, the age and the calls on hover or tap.
// Once WSJT-X has sent a Status the layer also keeps the band filter (a
// square is drawn while the filter shows one of its bands) and the own
// station, and the hover text adds the distance and bearing from the own
// station and the band of each call.
//
// A Leaflet layer (onAdd, onRemove, options in one object). update() changes
// the polygons in place: a square already drawn keeps its polygon and only
// gets its new style and text, a new square gets a polygon, a square gone
// loses its own. So a redraw moves nothing and does not flicker. The polygons
// share one canvas renderer, which stays smooth with a thousand squares.

import { BandFilter } from './bands.js';
import { describeGreatCircle, greatCircle } from './great-circle.js';
import { StationMarker } from './station.js';

const COLOUR = /^#[0-9a-fA-F]{6}$/;

const texts = (list) => (Array.isArray(list) ? list.filter((item) => typeof item === 'string') : []);

// The feature's square as the page uses it, or null when the feature is not
// one the program writes (then it is not drawn at all, rather than guessed).
function readSquare(feature) {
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
    if (typeof properties.grid !== 'string' || !COLOUR.test(properties.colour)) return null;
    if (!Number.isFinite(properties.width) || !Number.isFinite(properties.age)) return null;
    const calls = Array.isArray(properties.calls) ? properties.calls.map(String) : [];
    // callBands lies beside calls; an entry that is not a text is no band.
    const sent = Array.isArray(properties.callBands) ? properties.callBands : [];
    const callBands = calls.map((_, i) => (typeof sent[i] === 'string' ? sent[i] : null));
    return { grid: properties.grid, corners, calls, callBands, bands: texts(properties.bands), age: properties.age,
             colour: properties.colour, width: properties.width };
}

// The middle of the square's corners, [lat, lon].
function middle(corners) {
    const lats = corners.map(([lat]) => lat);
    const lons = corners.map(([, lon]) => lon);
    return [(Math.min(...lats) + Math.max(...lats)) / 2, (Math.min(...lons) + Math.max(...lons)) / 2];
}

// The calls, each with its band when it is known; without any band, the
// calls alone, as before bands were known.
function describeCalls(square, element) {
    if (square.callBands.every((band) => band === null)) {
        element.textContent = square.calls.join(' ');
        return;
    }
    square.calls.forEach((call, i) => {
        if (i > 0) element.append(' ');
        const item = document.createElement('span');
        item.className = 'kelvora-call';
        item.textContent = call;
        if (square.callBands[i] !== null) {
            const band = document.createElement('span');
            band.className = 'kelvora-call-band';
            band.textContent = square.callBands[i];
            item.append(' ', band);
        }
        element.append(item);
    });
}

// The hover text: every string reaches the page as text, never as markup.
// `station` is the own station or null.
function describe(square, station) {
    const box = document.createElement('div');
    const grid = document.createElement('span');
    grid.className = 'kelvora-grid';
    grid.textContent = square.grid;
    const age = document.createElement('span');
    age.className = 'kelvora-age';
    age.textContent = `${square.age} min ago`;
    box.append(grid, age);
    if (station) {
        const distance = document.createElement('div');
        distance.className = 'kelvora-distance';
        distance.textContent = describeGreatCircle(greatCircle(station.centre, middle(square.corners)));
        box.append(distance);
    }
    const calls = document.createElement('div');
    calls.className = 'kelvora-calls';
    describeCalls(square, calls);
    box.append(calls);
    return box;
}

// The styles of what this layer adds (map.css styles the page); linked once.
function linkStyles(href) {
    if (document.querySelector(`link[rel="stylesheet"][href="${href}"]`)) return;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    document.head.append(link);
}

const sameList = (a, b) => a.length === b.length && a.every((item, i) => item === b[i]);

function sameCorners(a, b) {
    return a.length === b.length && a.every((corner, i) => corner[0] === b[i][0] && corner[1] === b[i][1]);
}

export const SquaresLayer = L.Layer.extend({
    options: {
        pane: 'overlayPane',
        // The fill lets the map show through, as the KML fill's alpha of 100
        // in 255 does in Google Earth.
        fillOpacity: 100 / 255,
        styles: '/bands-station.css',
    },

    initialize(options) {
        L.setOptions(this, options);
        this._squares = new Map();  // grid -> { square, polygon }
        this._renderer = L.canvas({ pane: this.options.pane, padding: 0.2 });
        this._filter = new BandFilter({ onChange: () => this._showChosen() });
        this._station = new StationMarker();
    },

    onAdd(map) {
        linkStyles(this.options.styles);
        for (const { square, polygon } of this._squares.values()) {
            if (this._filter.shows(square.bands)) polygon.addTo(map);
        }
        this._filter.addTo(map);
        this._station.addTo(map);
    },

    onRemove() {
        for (const { polygon } of this._squares.values()) polygon.remove();
        this._filter.remove();
        this._station.remove();
    },

    // Draws the squares of `collection` (a FeatureCollection as the program
    // sends it) that the band filter shows, and the own station of its
    // instances; returns how many squares the collection has.
    update(collection) {
        const features = collection && Array.isArray(collection.features) ? collection.features : [];
        const stationMoved = this._station.update(collection && collection.instances);
        const seen = new Set();
        const bands = new Set();
        for (const feature of features) {
            const square = readSquare(feature);
            if (!square || seen.has(square.grid)) continue;
            seen.add(square.grid);
            for (const band of square.bands) bands.add(band);
            const drawn = this._squares.get(square.grid);
            if (drawn) {
                this._change(drawn, square, stationMoved);
            } else {
                this._squares.set(square.grid, { square, polygon: this._create(square) });
            }
        }
        for (const [grid, { polygon }] of this._squares) {
            if (!seen.has(grid)) {
                polygon.remove();
                this._squares.delete(grid);
            }
        }
        this._filter.update([...bands]);
        this._showChosen();
        return this._squares.size;
    },

    // Puts on the map the squares the filter shows, and takes off the others.
    _showChosen() {
        if (!this._map) return;
        for (const { square, polygon } of this._squares.values()) {
            const shown = this._map.hasLayer(polygon);
            if (this._filter.shows(square.bands)) {
                if (!shown) polygon.addTo(this._map);
            } else if (shown) {
                polygon.remove();
            }
        }
    },

    _style(square) {
        return { color: square.colour, weight: square.width, opacity: 1, fillColor: square.colour,
                 fillOpacity: this.options.fillOpacity };
    },

    _create(square) {
        const polygon = L.polygon(square.corners,
            { ...this._style(square), pane: this.options.pane, renderer: this._renderer });
        polygon.bindTooltip(describe(square, this._station.station()),
            { sticky: true, direction: 'top', className: 'kelvora-tooltip' });
        if (this._map && this._filter.shows(square.bands)) polygon.addTo(this._map);
        return polygon;
    },

    _change(drawn, square, stationMoved) {
        const old = drawn.square;
        if (old.colour !== square.colour || old.width !== square.width) drawn.polygon.setStyle(this._style(square));
        const moved = !sameCorners(old.corners, square.corners);
        if (moved) drawn.polygon.setLatLngs(square.corners);
        if (stationMoved || moved || old.age !== square.age || !sameList(old.calls, square.calls) ||
            !sameList(old.callBands, square.callBands)) {
            drawn.polygon.setTooltipContent(describe(square, this._station.station()));
        }
        drawn.square = square;
    },
});
