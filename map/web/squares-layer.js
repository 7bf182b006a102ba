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
//
// The texts keep clear of the map's controls (the zoom and band buttons, the
// legend, the attribution), which lie above every pane: the hover text,
// which follows the pointer, moves off a control it would lie under, and
// the map pans a square's list (which holds its Call buttons) out from
// under them. One tap opens one of the two: the list closes the hover text
// and keeps it closed while it is open.

// The rectangles of the map's controls, relative to the viewport.
function controlRects(map) {
    return [...map.getContainer().querySelectorAll('.leaflet-control')]
        .map((control) => control.getBoundingClientRect())
        .filter((rect) => rect.width > 0 && rect.height > 0);
}

const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

// The smallest move [dx, dy] that takes `rect` off every rectangle of
// `rects` it overlaps, trying each side of each one in turn and keeping a
// move that leaves it inside `bounds` and clear of all of them; [0, 0] when
// it overlaps none, or when no such move is found.
export function clearOf(rect, rects, bounds) {
    if (!rects.some((r) => overlaps(rect, r))) return [0, 0];
    const moves = [];
    for (const r of rects) {
        moves.push([r.right - rect.left + 2, 0], [r.left - rect.right - 2, 0],
            [0, r.bottom - rect.top + 2], [0, r.top - rect.bottom - 2]);
    }
    moves.sort((a, b) => Math.abs(a[0]) + Math.abs(a[1]) - Math.abs(b[0]) - Math.abs(b[1]));
    for (const [dx, dy] of moves) {
        const moved = { left: rect.left + dx, right: rect.right + dx, top: rect.top + dy, bottom: rect.bottom + dy };
        if (moved.left < bounds.left || moved.right > bounds.right || moved.top < bounds.top
            || moved.bottom > bounds.bottom) continue;
        if (!rects.some((r) => overlaps(moved, r))) return [dx, dy];
    }
    return [0, 0];
}

// A hover text that, placed where Leaflet puts it, moves off the controls.
const ClearTooltip = L.Tooltip.extend({
    _setPosition(pos) {
        L.Tooltip.prototype._setPosition.call(this, pos);
        const map = this._map;
        const container = this._container;
        if (!map || !container) return;
        const [dx, dy] = clearOf(container.getBoundingClientRect(), controlRects(map),
            map.getContainer().getBoundingClientRect());
        if (dx !== 0 || dy !== 0) {
            const at = L.DomUtil.getPosition(container);
            L.DomUtil.setPosition(container, at.add([dx, dy]));
        }
    },
});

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
        onSelect: null,              // (grid): a square's list was opened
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
        const polygon = drawn.polygon;
        if (this.options.describe) {
            const tooltip = new ClearTooltip({ sticky: true, direction: 'top', className: 'kelvora-tooltip' });
            tooltip.setContent(() => this.options.describe(drawn.square));
            polygon.bindTooltip(tooltip);
            polygon.on('tooltipopen', () => { if (polygon.isPopupOpen()) polygon.closeTooltip(); });
        }
        if (this.options.describeWithActions) {
            // Leaflet's own pan (autoPan) knows nothing of the controls: the
            // list pans itself, in one move (_keepClear).
            polygon.bindPopup(() => this.options.describeWithActions(drawn.square),
                { className: 'kelvora-popup', maxWidth: 320, autoPan: false });
            polygon.on('popupopen', (event) => {
                polygon.closeTooltip();
                this._keepClear(event.popup);
                if (this.options.onSelect) this.options.onSelect(drawn.square.grid);
            });
        }
        if (this.options.onHover) {
            drawn.polygon.on('mouseover', () => this.options.onHover(drawn.square.grid));
            drawn.polygon.on('mouseout', () => this.options.onHover(null));
        }
        return drawn;
    },

    // Pans the map so that the open `popup` lies inside the map, as far as
    // it fits, and under no control.
    _keepClear(popup) {
        const map = this._map;
        const container = popup.getElement();
        if (!map || !container) return;
        const margin = 5;
        const box = map.getContainer().getBoundingClientRect();
        const rect = container.getBoundingClientRect();
        const inside = (low, high, min, max) => (low < min ? min - low : high > max ? Math.max(max - high, min - low) : 0);
        const ix = inside(rect.left, rect.right, box.left + margin, box.right - margin);
        const iy = inside(rect.top, rect.bottom, box.top + margin, box.bottom - margin);
        const moved = { left: rect.left + ix, right: rect.right + ix, top: rect.top + iy, bottom: rect.bottom + iy };
        const [cx, cy] = clearOf(moved, controlRects(map), box);
        const dx = ix + cx;
        const dy = iy + cy;
        if (dx !== 0 || dy !== 0) map.panBy([-dx, -dy], { animate: false });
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
