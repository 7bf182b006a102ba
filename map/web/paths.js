// Paths: the great circle from the own station to the centre of each square
// shown, coloured as the square. A Leaflet layer (onAdd, onRemove, options in
// one object) on a canvas of its own below the squares; the lines take no
// pointer events.

import { greatCirclePoints, splitAtAntimeridian } from './great-circle.js';

export const Paths = L.Layer.extend({
    options: {
        pane: 'overlayPane',
        weight: 1.2,
        opacity: 0.7,
    },

    initialize(options) {
        L.setOptions(this, options);
        this._renderer = L.canvas({ pane: this.options.pane });
        this._group = L.layerGroup();
        this._lines = new Map();  // grid -> { key, line }
    },

    onAdd(map) {
        this._group.addTo(map);
    },

    onRemove() {
        this._group.remove();
    },

    // Draws a path from `station` (or none, when null) to each of `squares`,
    // in the colour `colour(square)` gives.
    update(station, squares, colour) {
        const seen = new Set();
        for (const square of station ? squares : []) {
            seen.add(square.grid);
            const key = `${station.centre}\n${square.centre}`;
            const drawn = this._lines.get(square.grid);
            const style = { color: colour(square), weight: this.options.weight, opacity: this.options.opacity };
            if (drawn && drawn.key === key) {
                if (drawn.line.options.color !== style.color) drawn.line.setStyle(style);
                continue;
            }
            if (drawn) this._group.removeLayer(drawn.line);
            // A path across the antimeridian leaves the map at one edge and
            // comes back at the other: a line in two parts.
            const parts = splitAtAntimeridian(greatCirclePoints(station.centre, square.centre, 48));
            const line = L.polyline(parts, { ...style, renderer: this._renderer, interactive: false });
            this._group.addLayer(line);
            this._lines.set(square.grid, { key, line });
        }
        for (const [grid, { line }] of this._lines) {
            if (seen.has(grid)) continue;
            this._group.removeLayer(line);
            this._lines.delete(grid);
        }
    },
});
