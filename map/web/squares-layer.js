// The active squares: one polygon per square of the document, filled and
// outlined with the colour and the outline width the map gives it, with a
// text on hover and on a tap or click. It draws the squares and nothing else:
// which squares are shown, their colours and their texts come from the map.
//
// A Leaflet layer (onAdd, onRemove, options in one object). update() changes
// the polygons in place: a square already drawn keeps its polygon and only
// gets its new style, a new square gets a polygon, a square gone loses its
// own. So a redraw moves nothing and does not flicker. The polygons share one
// canvas renderer, which stays smooth with a thousand squares. The hover text
// is made when it opens, not at every redraw.

const sameCorners = (a, b) => a.length === b.length
    && a.every((corner, i) => corner[0] === b[i][0] && corner[1] === b[i][1]);

export const SquaresLayer = L.Layer.extend({
    options: {
        pane: 'overlayPane',
        // The fill lets the map show through, as the KML fill's alpha of 100
        // in 255 does in Google Earth.
        fillOpacity: 100 / 255,
        highlightFillOpacity: 0.75,  // a square whose roster row is under the mouse
        describe: null,              // (square) => the hover text, an element
        describeWithActions: null,   // (square) => the text a click opens, an element
        onHover: null,               // (grid or null): the mouse came onto a square or left it
    },

    initialize(options) {
        L.setOptions(this, options);
        this._squares = new Map();  // grid -> { square, colour, polygon }
        this._renderer = L.canvas({ pane: this.options.pane, padding: 0.2 });
        this._highlighted = null;
    },

    onAdd(map) {
        for (const { polygon, shown } of this._squares.values()) if (shown) polygon.addTo(map);
    },

    onRemove() {
        for (const { polygon } of this._squares.values()) polygon.remove();
    },

    // Draws `squares` (readCollection's), each that `shows(square)` with the
    // colour `colour(square)`, and takes off the map every square not in the
    // list or not shown.
    update(squares, { shows, colour }) {
        const seen = new Set();
        for (const square of squares) {
            seen.add(square.grid);
            const fill = colour(square);
            const drawn = this._squares.get(square.grid);
            // The same square (readCollection keeps an unchanged one) in the
            // same colour: nothing to change.
            if (drawn && (drawn.square !== square || drawn.colour !== fill)) this._change(drawn, square, fill);
            else if (!drawn) this._squares.set(square.grid, this._create(square, fill));
            this._show(this._squares.get(square.grid), shows(square));
        }
        for (const [grid, drawn] of this._squares) {
            if (seen.has(grid)) continue;
            drawn.polygon.remove();
            this._squares.delete(grid);
        }
    },

    // Makes the square of `grid` stand out (null: none does).
    highlight(grid) {
        if (grid === this._highlighted) return;
        const before = this._squares.get(this._highlighted);
        this._highlighted = grid;
        if (before) before.polygon.setStyle(this._style(before));
        const now = this._squares.get(grid);
        if (now) {
            now.polygon.setStyle(this._style(now));
            if (now.shown) now.polygon.bringToFront();
        }
    },

    // The polygon of `grid`, or undefined.
    polygon(grid) {
        return this._squares.get(grid)?.polygon;
    },

    _show(drawn, shown) {
        drawn.shown = shown;
        if (!this._map) return;
        const onMap = this._map.hasLayer(drawn.polygon);
        if (shown && !onMap) drawn.polygon.addTo(this._map);
        else if (!shown && onMap) drawn.polygon.remove();
    },

    _style({ square, colour }) {
        const highlighted = square.grid === this._highlighted;
        return { color: colour, weight: highlighted ? square.width + 2 : square.width, opacity: 1, fillColor: colour,
                 fillOpacity: highlighted ? this.options.highlightFillOpacity : this.options.fillOpacity };
    },

    _create(square, colour) {
        const drawn = { square, colour, shown: false, polygon: null };
        drawn.polygon = L.polygon(square.corners,
            { ...this._style(drawn), pane: this.options.pane, renderer: this._renderer, grid: square.grid });
        if (this.options.describe) {
            drawn.polygon.bindTooltip(() => this.options.describe(drawn.square),
                { sticky: true, direction: 'top', className: 'kelvora-tooltip' });
        }
        if (this.options.describeWithActions) {
            drawn.polygon.bindPopup(() => this.options.describeWithActions(drawn.square),
                { className: 'kelvora-popup', maxWidth: 320 });
        }
        if (this.options.onHover) {
            drawn.polygon.on('mouseover', () => this.options.onHover(drawn.square.grid));
            drawn.polygon.on('mouseout', () => this.options.onHover(null));
        }
        return drawn;
    },

    _change(drawn, square, colour) {
        const old = drawn.square;
        const restyle = drawn.colour !== colour || old.width !== square.width;
        const moved = !sameCorners(old.corners, square.corners);
        drawn.square = square;
        drawn.colour = colour;
        if (restyle) drawn.polygon.setStyle(this._style(drawn));
        if (moved) drawn.polygon.setLatLngs(square.corners);
        // An open text is made again from the square's new values.
        if (drawn.polygon.isTooltipOpen()) drawn.polygon.getTooltip().update();
    },
});
