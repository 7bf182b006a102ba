// The counters: active squares, grid reports, decodes and UDP messages as the
// program last sent them, and whether the program still answers. A Leaflet
// control (onAdd, options in one object).

const ROWS = [
    ['squares', 'Active squares'],
    ['gridReports', 'Grid reports'],
    ['decodes', 'Decodes'],
    ['udpMessages', 'UDP messages'],
];

export const Counters = L.Control.extend({
    options: {
        position: 'topright',
        title: 'Kelvora',
    },

    onAdd() {
        this._container = L.DomUtil.create('div', 'kelvora-panel kelvora-counters');
        const title = L.DomUtil.create('h2', '', this._container);
        title.textContent = this.options.title;
        const table = L.DomUtil.create('table', '', this._container);
        this._cells = {};
        for (const [name, text] of ROWS) {
            const row = L.DomUtil.create('tr', '', table);
            L.DomUtil.create('th', '', row).textContent = text;
            this._cells[name] = L.DomUtil.create('td', `kelvora-${name}`, row);
            this._cells[name].textContent = '-';
        }
        this._status = L.DomUtil.create('div', 'kelvora-status', this._container);
        this._status.textContent = 'waiting for the first update';
        L.DomEvent.disableClickPropagation(this._container);
        return this._container;
    },

    // Shows the counters of `collection` and the time of this update.
    update(collection) {
        for (const [name] of ROWS) {
            const value = collection[name];
            this._cells[name].textContent = Number.isFinite(value) ? String(value) : '-';
        }
        this._status.classList.remove('kelvora-offline');
        this._status.textContent = `updated ${new Date().toLocaleTimeString()}`;
    },

    // Says that the last update failed; the map keeps what it last showed.
    offline() {
        this._status.classList.add('kelvora-offline');
        this._status.textContent = 'no answer from Kelvora: showing the last update';
    },
});
