// The Maidenhead grid: the 18 x 18 fields (20 degrees of longitude by 10 of
// latitude, lettered A to R from 180 W and from 90 S) with their lines and
// two-letter labels at every zoom, and once zoomed in the squares (2 by 1
// degrees, digits 0 to 9) with their lines and four-character labels, drawn
// for the part of the world in view only.
//
// A Leaflet layer (onAdd, onRemove, options in one object). The lines go on a
// canvas of their own below the squares; the labels are text that takes no
// pointer events, so they never hide a square from the mouse.

import { fieldName, squareName } from './maidenhead.js';

function line(points, options, renderer) {
    return L.polyline(points, { ...options, renderer, interactive: false });
}

function label(latLng, text, className, size) {
    const element = document.createElement('div');
    element.textContent = text;
    const icon = L.divIcon({ html: element, className, iconSize: size, iconAnchor: [size[0] / 2, size[1] / 2] });
    return L.marker(latLng, { icon, interactive: false, keyboard: false });
}

export const GridLines = L.Layer.extend({
    options: {
        pane: 'overlayPane',       // the lines
        labelPane: 'markerPane',   // the labels
        // In the equirectangular view a square is 2 x 2 ^ zoom pixels wide,
        // 1 x 2 ^ zoom high.
        squaresFromZoom: 4,        // square lines from this zoom on (a square 32 pixels wide)
        squareLabelsFromZoom: 5,   // square labels (in place of field labels) from this zoom on
        colour: '#5c6b78',         // of every line
        fieldStyle: { weight: 1, opacity: 0.55 },
        squareStyle: { weight: 0.5, opacity: 0.35 },
    },

    initialize(options) {
        L.setOptions(this, options);
        this._renderer = L.canvas({ pane: this.options.pane });
        this._fieldStyle = { ...this.options.fieldStyle, color: this.options.colour };
        this._squareStyle = { ...this.options.squareStyle, color: this.options.colour };
        this._fieldLines = L.layerGroup();
        this._fieldLabels = L.layerGroup();
        this._squares = L.layerGroup();
        for (let i = 0; i <= 18; ++i) {
            const lon = -180 + 20 * i;
            const lat = -90 + 10 * i;
            this._fieldLines.addLayer(line([[-90, lon], [90, lon]], this._fieldStyle, this._renderer));
            this._fieldLines.addLayer(line([[lat, -180], [lat, 180]], this._fieldStyle, this._renderer));
        }
        for (let x = 0; x < 18; ++x) {
            for (let y = 0; y < 18; ++y) {
                const centre = [-90 + 10 * y + 5, -180 + 20 * x + 10];
                const marker = label(centre, fieldName(x, y), 'kelvora-field-label', [30, 16]);
                marker.options.pane = this.options.labelPane;
                this._fieldLabels.addLayer(marker);
            }
        }
    },

    onAdd(map) {
        this._fieldLines.addTo(map);
        this._squares.addTo(map);
        map.on('moveend', this._redraw, this);
        this._redraw();
    },

    onRemove(map) {
        map.off('moveend', this._redraw, this);
        this._fieldLines.remove();
        this._fieldLabels.remove();
        this._squares.remove();
    },

    // The lines in `colour`, for the light or the dark page.
    setColour(colour) {
        this._fieldStyle.color = colour;
        this._squareStyle.color = colour;
        this._fieldLines.eachLayer((line) => line.setStyle({ color: colour }));
        this._squares.eachLayer((layer) => { if (layer instanceof L.Polyline) layer.setStyle({ color: colour }); });
    },

    // Once zoomed in, the square lines and labels of the view (a little
    // beyond it, so a short pan shows no gap) are made afresh after each move.
    _redraw() {
        const map = this._map;
        const zoom = map.getZoom();
        const showSquareLabels = zoom >= this.options.squareLabelsFromZoom;
        if (showSquareLabels) this._fieldLabels.remove();
        else if (!map.hasLayer(this._fieldLabels)) this._fieldLabels.addTo(map);

        this._squares.clearLayers();
        if (zoom < this.options.squaresFromZoom) return;
        const view = map.getBounds().pad(0.25);
        const west = Math.max(-180, Math.floor(view.getWest() / 2) * 2);
        const east = Math.min(180, Math.ceil(view.getEast() / 2) * 2);
        const south = Math.max(-90, Math.floor(view.getSouth()));
        const north = Math.min(90, Math.ceil(view.getNorth()));
        const style = this._squareStyle;
        for (let lon = west; lon <= east; lon += 2) {
            if ((lon + 180) % 20 !== 0) this._squares.addLayer(line([[south, lon], [north, lon]], style, this._renderer));
        }
        for (let lat = south; lat <= north; ++lat) {
            if ((lat + 90) % 10 !== 0) this._squares.addLayer(line([[lat, west], [lat, east]], style, this._renderer));
        }
        if (!showSquareLabels) return;
        for (let lon = west; lon < east; lon += 2) {
            for (let lat = south; lat < north; ++lat) {
                const marker = label([lat + 0.5, lon + 1], squareName(lon, lat), 'kelvora-square-label', [36, 12]);
                marker.options.pane = this.options.labelPane;
                this._squares.addLayer(marker);
            }
        }
    },
});
