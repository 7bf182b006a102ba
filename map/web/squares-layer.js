// The active squares: one polygon per feature of /squares.geojson, filled and
// outlined with the colour and outline width the feature gives (the page
// computes neither), with the grid, the age and the calls on hover or tap.
//
// A Leaflet layer (onAdd, onRemove, options in one object). update() changes
// the polygons in place: a square already drawn keeps its polygon and only
// gets its new style and text, a new square gets a polygon, a square gone
// loses its own. So a redraw moves nothing and does not flicker. The polygons
// share one canvas renderer, which stays smooth with a thousand squares.

const COLOUR = /^#[0-9a-fA-F]{6}$/;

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
    return { grid: properties.grid, corners, calls, age: properties.age, colour: properties.colour,
             width: properties.width };
}

// The hover text: every string reaches the page as text, never as markup.
function describe(square) {
    const box = document.createElement('div');
    const grid = document.createElement('span');
    grid.className = 'kelvora-grid';
    grid.textContent = square.grid;
    const age = document.createElement('span');
    age.className = 'kelvora-age';
    age.textContent = `${square.age} min ago`;
    const calls = document.createElement('div');
    calls.className = 'kelvora-calls';
    calls.textContent = square.calls.join(' ');
    box.append(grid, age, calls);
    return box;
}

function sameCorners(a, b) {
    return a.length === b.length && a.every((corner, i) => corner[0] === b[i][0] && corner[1] === b[i][1]);
}

export const SquaresLayer = L.Layer.extend({
    options: {
        pane: 'overlayPane',
        // The fill lets the map show through, as the KML fill's alpha of 100
        // in 255 does in Google Earth.
        fillOpacity: 100 / 255,
    },

    initialize(options) {
        L.setOptions(this, options);
        this._squares = new Map();  // grid -> { square, polygon }
        this._renderer = L.canvas({ pane: this.options.pane, padding: 0.2 });
    },

    onAdd(map) {
        for (const { polygon } of this._squares.values()) polygon.addTo(map);
    },

    onRemove() {
        for (const { polygon } of this._squares.values()) polygon.remove();
    },

    // Draws the squares of `collection` (a FeatureCollection as the program
    // sends it) and returns how many are drawn.
    update(collection) {
        const features = collection && Array.isArray(collection.features) ? collection.features : [];
        const seen = new Set();
        for (const feature of features) {
            const square = readSquare(feature);
            if (!square || seen.has(square.grid)) continue;
            seen.add(square.grid);
            const drawn = this._squares.get(square.grid);
            if (drawn) {
                this._change(drawn, square);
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
        return this._squares.size;
    },

    _style(square) {
        return { color: square.colour, weight: square.width, opacity: 1, fillColor: square.colour,
                 fillOpacity: this.options.fillOpacity };
    },

    _create(square) {
        const polygon = L.polygon(square.corners,
            { ...this._style(square), pane: this.options.pane, renderer: this._renderer });
        polygon.bindTooltip(describe(square), { sticky: true, direction: 'top', className: 'kelvora-tooltip' });
        if (this._map) polygon.addTo(this._map);
        return polygon;
    },

    _change(drawn, square) {
        const old = drawn.square;
        if (old.colour !== square.colour || old.width !== square.width) drawn.polygon.setStyle(this._style(square));
        if (!sameCorners(old.corners, square.corners)) drawn.polygon.setLatLngs(square.corners);
        if (old.age !== square.age || old.calls.join(' ') !== square.calls.join(' ')) {
            drawn.polygon.setTooltipContent(describe(square));
        }
        drawn.square = square;
    },
});
