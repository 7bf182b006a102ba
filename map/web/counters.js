// The counters: active squares, grid reports, decodes and UDP messages as the
// program last sent them, and whether the program still answers; once the
// program reads the log, its counters; and each WSJT-X instance heard, with
// its band, mode and own call. A Leaflet control (onAdd, options in one
// object).

const ROWS = [
    ['squares', 'Active squares'],
    ['gridReports', 'Grid reports'],
    ['decodes', 'Decodes'],
    ['udpMessages', 'UDP messages'],
];
const LOG_ROWS = [
    ['qsos', 'QSOs in the log'],
    ['squaresWorked', 'Squares worked'],
    ['squaresConfirmed', 'Squares confirmed'],
    ['files', 'Log files read'],
    ['skipped', 'Records skipped'],
];

function table(rows, parent, prefix) {
    const element = L.DomUtil.create('table', '', parent);
    const cells = {};
    for (const [name, text] of rows) {
        const row = L.DomUtil.create('tr', '', element);
        L.DomUtil.create('th', '', row).textContent = text;
        cells[name] = L.DomUtil.create('td', `${prefix}${name}`, row);
        cells[name].textContent = '-';
    }
    return { element, cells };
}

const shown = (value) => (value === null ? '-' : String(value));

export const Counters = L.Control.extend({
    options: {
        position: 'topright',
        title: 'Kelvora',
    },

    onAdd() {
        this._container = L.DomUtil.create('div', 'kelvora-panel kelvora-counters');
        const title = L.DomUtil.create('h2', '', this._container);
        title.textContent = this.options.title;
        this._counts = table(ROWS, this._container, 'kelvora-');
        this._log = table(LOG_ROWS, this._container, 'kelvora-log-');
        this._log.element.className = 'kelvora-log';
        this._log.element.hidden = true;
        this._instances = L.DomUtil.create('ul', 'kelvora-instances', this._container);
        this._instances.hidden = true;
        this._status = L.DomUtil.create('div', 'kelvora-status', this._container);
        this._status.textContent = 'waiting for the first update';
        L.DomEvent.disableClickPropagation(this._container);
        L.DomEvent.disableScrollPropagation(this._container);
        return this._container;
    },

    // Shows what readCollection read (its counters, log and instances) and
    // the time of this update.
    update({ counters, log, instances }) {
        for (const [name] of ROWS) this._counts.cells[name].textContent = shown(counters[name]);
        this._log.element.hidden = log === null;
        if (log) for (const [name] of LOG_ROWS) this._log.cells[name].textContent = shown(log[name]);
        this._instances.hidden = instances.length === 0;
        this._instances.replaceChildren(...instances.map((instance) => {
            const item = document.createElement('li');
            const id = document.createElement('span');
            id.className = 'kelvora-instance-id';
            id.textContent = instance.id;
            const what = document.createElement('span');
            what.className = 'kelvora-instance-what';
            what.textContent = [instance.band ?? 'band not known', instance.mode, instance.call].filter(Boolean).join(' ');
            item.append(id, ' ', what);
            return item;
        }));
        this._status.classList.remove('kelvora-offline');
        this._status.textContent = `updated ${new Date().toLocaleTimeString()}`;
    },

    // Says that the last update failed; the map keeps what it last showed.
    offline() {
        this._status.classList.add('kelvora-offline');
        this._status.textContent = 'no answer from Kelvora: showing the last update';
    },
});
