// The grey line: the night side of the Earth shaded, and the terminator
// between day and night drawn as a line, for the time the page's clock gives,
// moved on at the start of every minute.
//
// A Leaflet layer (onAdd, onRemove, options in one object). The night is a
// polygon on a canvas of its own, below the squares, that takes no pointer
// events.

import { nightSide, sunPosition } from './solar.js';

export const GreyLine = L.Layer.extend({
    options: {
        pane: 'overlayPane',
        colours: { night: '#0b1a33', nightOpacity: 0.22, terminator: '#34495e' },
    },

    initialize(options) {
        L.setOptions(this, options);
        this._renderer = L.canvas({ pane: this.options.pane });
        this._night = L.polygon([], { renderer: this._renderer, interactive: false, stroke: false });
        this._line = L.polyline([], { renderer: this._renderer, interactive: false, weight: 1.5 });
        this._timer = null;
        this.setColours(this.options.colours);
    },

    onAdd(map) {
        this._night.addTo(map);
        this._line.addTo(map);
        this._draw();
    },

    onRemove() {
        clearTimeout(this._timer);
        this._timer = null;
        this._night.remove();
        this._line.remove();
    },

    // The sun's place the layer draws for now, as sunPosition gives it.
    sun() {
        return this._sun;
    },

    setColours({ night, nightOpacity, terminator }) {
        this._night.setStyle({ fillColor: night, fillOpacity: nightOpacity });
        this._line.setStyle({ color: terminator, opacity: 0.8 });
    },

    _draw() {
        const now = Date.now();
        this._sun = sunPosition(now);
        const { line, ring } = nightSide(this._sun);
        this._night.setLatLngs(ring);
        this._line.setLatLngs(line);
        clearTimeout(this._timer);
        this._timer = setTimeout(() => this._draw(), 60000 - (now % 60000) + 50);
    },
});
