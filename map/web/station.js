// The operator's own station: the grid of the newest WSJT-X Status, shown as
// a marker at the centre of that square or subsquare, and the place the
// squares' distances and bearings are measured from.
//
// A Leaflet layer (onAdd, onRemove, options in one object), given the
// station by the map. It draws nothing until a Status with a usable grid has
// come, so that the map looks as it did before the program knew its
// instances.

import { gridCentre } from './maidenhead.js';

// The station of `instances` (the document's list, the newest Status first):
// the first whose own grid is a 4- or 6-character locator, as { grid, call,
// id, centre }; null when none is.
export function ownStation(instances) {
    for (const instance of Array.isArray(instances) ? instances : []) {
        const centre = gridCentre(instance && instance.grid);
        if (!centre) continue;
        const text = (value) => (typeof value === 'string' ? value : '');
        return { grid: instance.grid, call: text(instance.call), id: text(instance.id), centre };
    }
    return null;
}

// The marker's hover text, as text.
function describe(station) {
    const box = document.createElement('div');
    const title = document.createElement('span');
    title.className = 'kelvora-station-title';
    title.textContent = 'Own station';
    const name = document.createElement('div');
    name.className = 'kelvora-station-name';
    name.textContent = [station.call, station.grid].filter(Boolean).join(' ');
    box.append(title, name);
    return box;
}

export const StationMarker = L.Layer.extend({
    options: {
        pane: 'markerPane',
    },

    initialize(options) {
        L.setOptions(this, options);
        this._station = null;
        this._marker = null;
    },

    onAdd() {
        if (this._marker) this._marker.addTo(this._map);
    },

    onRemove() {
        if (this._marker) this._marker.remove();
    },

    // Shows `station` (null, or what ownStation gives); returns true when it
    // changed.
    update(station) {
        const key = (s) => (s ? `${s.grid}\n${s.call}` : '');
        if (key(station) === key(this._station)) return false;
        this._station = station;
        if (this._marker) {
            this._marker.remove();
            this._marker = null;
        }
        if (station) {
            const icon = L.divIcon({ className: 'kelvora-station', iconSize: [14, 14], iconAnchor: [7, 7] });
            this._marker = L.marker(station.centre, { icon, pane: this.options.pane, keyboard: false });
            this._marker.bindTooltip(describe(station), { direction: 'top', className: 'kelvora-tooltip' });
            if (this._map) this._marker.addTo(this._map);
        }
        return true;
    },
});
