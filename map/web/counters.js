// The counters: active squares, grid reports, decodes and UDP messages as the
// program last sent them, and whether the program still answers; once the
// program reads the log, its counters; and each WSJT-X instance heard, with
// its band, mode and own call, marked when it is silent. A panel beside the
// map, so that however many rows it has it covers nothing of the map.

import { instanceName } from './reply.js';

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

function create(tag, className, parent) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    parent.append(element);
    return element;
}

function table(rows, parent, prefix) {
    const element = create('table', '', parent);
    const cells = {};
    for (const [name, text] of rows) {
        const row = create('tr', '', element);
        create('th', '', row).textContent = text;
        cells[name] = create('td', `${prefix}${name}`, row);
        cells[name].textContent = '-';
    }
    return { element, cells };
}

const shown = (value) => (value === null ? '-' : String(value));

export class Counters {
    constructor(element) {
        element.classList.add('kelvora-counters');
        const title = create('h2', '', element);
        title.textContent = 'Kelvora';
        this._status = create('span', 'kelvora-status', title);
        this._status.textContent = 'waiting for the first update';
        const tables = create('div', 'kelvora-counter-tables', element);
        this._counts = table(ROWS, tables, 'kelvora-');
        this._log = table(LOG_ROWS, tables, 'kelvora-log-');
        this._log.element.className = 'kelvora-log';
        this._log.element.hidden = true;
        this._instances = create('ul', 'kelvora-instances', element);
        this._instances.hidden = true;
    }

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
            id.textContent = instanceName(instance.id);
            id.title = instance.id;
            const what = document.createElement('span');
            what.className = 'kelvora-instance-what';
            what.textContent = [instance.band ?? 'band not known', instance.mode, instance.call].filter(Boolean).join(' ');
            item.append(id, ' ', what);
            // Not heard for 45 s: quit without its Close, hung, or sending
            // elsewhere. Its calls are not called until it is heard again.
            item.classList.toggle('kelvora-silent', instance.silent);
            if (instance.silent) {
                const silent = document.createElement('span');
                silent.className = 'kelvora-instance-silent';
                silent.textContent = 'silent';
                silent.title = 'not heard for 45 s';
                item.append(' ', silent);
            }
            return item;
        }));
        this.answered();
    }

    // Says that the program answered now (with what was shown already, or
    // with what update() has just shown).
    answered() {
        this._status.classList.remove('kelvora-offline');
        this._status.textContent = `updated ${new Date().toLocaleTimeString()}`;
    }

    // Says that the last update failed; the map keeps what it last showed.
    offline() {
        this._status.classList.add('kelvora-offline');
        this._status.textContent = 'no answer from Kelvora: showing the last update';
    }
}
