// The roster beside the map: one row per call heard, sortable by each column,
// filtered by the map's band choice, its time window, "needed only" (for the
// kinds of need chosen) and the kind of message (CQ, calling the operator).
// Each row takes the colour the map's legend gives it; on a narrow roster a
// row takes two lines (map.css), its height read from the page's style.
// Hovering a row highlights its square, clicking it centres the map there;
// hovering a square highlights its rows. Calls are text (textContent).
//
// Only the rows in view are in the page: a pool of row elements is filled
// afresh from the sorted list at each scroll and each update, so 10,000
// rows cost what the few dozen on the screen cost.

import { describeGreatCircle } from './great-circle.js';
import { NEEDED_KIND_CHOICES, NEEDED_KINDS, neededText } from './needed.js';
import { callButton } from './reply.js';

const ROW_HEIGHT = 22;  // pixels of a one-line row; map.css sets --kelvora-row-height

const number = (value) => (value === null ? '' : String(value));
// The mark of a message: "CQ", "CQ DX" (the CQ's target), "me" when it calls
// the operator; nothing for the rest.
export const markOf = (row) => (row.kind === 'cq' ? (row.cq ? `CQ ${row.cq}` : 'CQ') : row.kind === 'me' ? 'me' : '');

const COLUMNS = [
    // key, heading, its text in a row, whether the first click sorts ascending, its title
    ['call', 'Call', (row) => row.call, true, 'Call'],
    ['grid', 'Square', (row) => row.grid, true, 'Grid square'],
    ['band', 'Band', (row) => row.band ?? '', true, 'Band'],
    ['age', 'Min', (row) => String(row.age), true, 'Minutes since the call was last heard'],
    ['km', 'km', (row) => (row.km === null ? '' : String(Math.round(row.km))), true, 'Distance, km'],
    ['bearing', '\u00b0', (row) => (row.bearing === null ? '' : String(Math.round(row.bearing) % 360)), true,
        'Bearing, degrees'],
    ['needed', 'Needed', (row) => neededText(row.neededKinds, row.band, row.needed), true,
        'What a QSO would bring: the strongest kind of need'],
    ['kind', 'Msg', markOf, true, 'CQ (and its target) or calling me'],
    ['mode', 'Mode', (row) => row.mode ?? '', true, 'Mode'],
    ['snr', 'dB', (row) => number(row.snr), false, 'Signal to noise, dB'],
    ['dt', 'DT', (row) => (row.dt === null ? '' : row.dt.toFixed(1)), true, 'Delta time, seconds'],
    ['country', 'Country', (row) => row.country ?? '', true, 'DXCC entity'],
    ['cont', 'Cont', (row) => row.cont ?? '', true, 'Continent'],
    ['cqZone', 'CQz', (row) => number(row.cqZone), true, 'CQ zone'],
    ['ituZone', 'ITU', (row) => number(row.ituZone), true, 'ITU zone'],
];
const CALL_CHOICES = [['all', 'all calls'], ['cq', 'CQ only'], ['me', 'calling me'], ['cqOrMe', 'CQ or calling me']];

// Sets the text of `element` unless it is that already.
function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
}

export class Roster {
    // `element`: where the roster goes; `sort` ({ key, ascending }),
    // `neededOnly`, `neededKinds` (the kinds "needed only" takes) and `calls`
    // (CALL_KINDS) to start with; `onSort(sort)`, `onNeededOnly(on)`,
    // `onNeededKinds(kinds)`, `onCalls(calls)`, `onHover(grid or null)`,
    // `onSelect(row)` when the user changes them.
    constructor(element, { sort, neededOnly, neededKinds = NEEDED_KINDS, calls = 'all', onSort, onNeededOnly,
        onNeededKinds = () => {}, onCalls = () => {}, onHover, onSelect }) {
        this._element = element;
        this._sort = sort;
        this._handlers = { onSort, onHover, onSelect };
        this._rows = [];
        this._context = { replies: false, instances: [], hasLog: false };
        this._highlighted = null;
        this._pool = [];

        element.classList.add('kelvora-roster');
        const header = document.createElement('header');
        const title = document.createElement('h2');
        title.textContent = 'Stations heard';
        this._count = document.createElement('span');
        this._count.className = 'kelvora-roster-count';
        this._needed = document.createElement('label');
        this._needed.className = 'kelvora-needed-only';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.checked = neededOnly;
        box.addEventListener('change', () => onNeededOnly(box.checked));
        this._needed.append(box, ' needed only');
        // The kinds "needed only" takes, folded away beside it.
        this._kinds = document.createElement('details');
        this._kinds.className = 'kelvora-needed-kinds';
        const summary = document.createElement('summary');
        summary.textContent = 'kinds';
        summary.title = 'The kinds of need "needed only" takes';
        const chosen = new Set(neededKinds);
        const kindList = document.createElement('div');
        kindList.className = 'kelvora-needed-kind-list';
        for (const kind of NEEDED_KINDS) {
            const label = document.createElement('label');
            const input = document.createElement('input');
            input.type = 'checkbox';
            input.value = kind;
            input.checked = chosen.has(kind);
            input.addEventListener('change', () => {
                onNeededKinds([...kindList.querySelectorAll('input:checked')].map((i) => i.value));
            });
            label.append(input, ` ${NEEDED_KIND_CHOICES[kind]}`);
            kindList.append(label);
        }
        this._kinds.append(summary, kindList);
        this._calls = document.createElement('select');
        this._calls.name = 'calls';
        this._calls.title = 'The calls shown by their last message';
        for (const [value, text] of CALL_CHOICES) {
            const option = document.createElement('option');
            option.value = value;
            option.textContent = text;
            this._calls.append(option);
        }
        this._calls.value = calls;
        this._calls.addEventListener('change', () => onCalls(this._calls.value));
        const filters = document.createElement('div');
        filters.className = 'kelvora-roster-filters';
        filters.append(this._calls, this._needed, this._kinds);
        header.append(title, this._count, filters);
        this._status = document.createElement('div');
        this._status.className = 'kelvora-roster-status';
        this._status.setAttribute('role', 'status');

        this._head = document.createElement('div');
        this._head.className = 'kelvora-roster-head';
        this._head.setAttribute('role', 'row');
        for (const [key, heading, , ascending, description] of COLUMNS) {
            const button = document.createElement('button');
            button.type = 'button';
            button.dataset.key = key;
            button.className = `kelvora-col-${key}`;
            button.textContent = heading;
            button.title = description;
            button.setAttribute('role', 'columnheader');
            button.addEventListener('click', () => {
                this._sort = { key, ascending: this._sort.key === key ? !this._sort.ascending : ascending };
                this._showSort();
                onSort(this._sort);
            });
            this._head.append(button);
        }
        const action = document.createElement('span');
        action.className = 'kelvora-col-action';
        this._head.append(action);

        this._body = document.createElement('div');
        this._body.className = 'kelvora-roster-body';
        this._spacer = document.createElement('div');
        this._spacer.className = 'kelvora-roster-spacer';
        this._list = document.createElement('div');
        this._list.className = 'kelvora-roster-rows';
        this._list.setAttribute('role', 'rowgroup');
        this._spacer.append(this._list);
        this._body.append(this._spacer);
        this._empty = document.createElement('div');
        this._empty.className = 'kelvora-roster-empty';
        const table = document.createElement('div');
        table.className = 'kelvora-roster-table';
        table.setAttribute('role', 'table');
        table.append(this._head, this._body);
        element.append(header, this._status, table, this._empty);

        let pending = false;
        this._body.addEventListener('scroll', () => {
            if (pending) return;
            pending = true;
            requestAnimationFrame(() => { pending = false; this._render(); });
        });
        this._rowHeight = ROW_HEIGHT;
        new ResizeObserver(() => {
            this._measure();
            this._render();
        }).observe(this._body);
        this._list.addEventListener('mouseover', (event) => {
            const row = this._rowOf(event.target);
            if (row) onHover(row.grid);
        });
        this._list.addEventListener('mouseleave', () => onHover(null));
        this._list.addEventListener('click', (event) => {
            if (event.target.closest('button')) return;
            const row = this._rowOf(event.target);
            if (row) onSelect(row);
        });
        this._showSort();
    }

    // The sort now: { key, ascending }.
    sort() {
        return this._sort;
    }

    // Shows `rows` (sorted and filtered) out of `total` rows in the table;
    // `context`: { hasLog, replies, instances, instancesKey, colour(row): the
    // colour the map's legend gives the row, alerted (a Map of "call\tband"
    // to the kind it rang for) }.
    update(rows, total, context) {
        this._measure();
        this._rows = rows;
        this._context = context;
        this._element.classList.toggle('kelvora-roster-log', context.hasLog);
        this._element.classList.toggle('kelvora-roster-replies', context.replies);
        this._needed.hidden = !context.hasLog;
        this._kinds.hidden = !context.hasLog;
        setText(this._count, rows.length === total ? `${total} calls` : `${rows.length} of ${total} calls`);
        setText(this._empty, total === 0 ? 'No station heard in the time shown.' : '');
        this._empty.hidden = rows.length > 0;
        const height = `${rows.length * this._rowHeight}px`;
        if (this._spacer.style.height !== height) this._spacer.style.height = height;
        this._render(true);
    }

    // Marks the rows of the square `grid` (null: none).
    highlight(grid) {
        if (grid === this._highlighted) return;
        this._highlighted = grid;
        for (const element of this._pool) {
            element.classList.toggle('kelvora-highlighted', element.hidden === false && element._row?.grid === grid);
        }
    }

    // Says what the program answered a Call.
    say(text, ok) {
        this._status.textContent = text;
        this._status.classList.toggle('kelvora-failed', !ok);
    }

    // The height of a row as the page's style sets it (one line or two),
    // and the room the rows' scroll bar takes, which the headings leave too
    // so that each stays above its column.
    _measure() {
        const style = getComputedStyle(this._body);
        const height = parseFloat(style.getPropertyValue('--kelvora-row-height'));
        const rowHeight = Number.isFinite(height) && height > 0 ? height : ROW_HEIGHT;
        if (rowHeight !== this._rowHeight) {
            this._rowHeight = rowHeight;
            this._spacer.style.height = `${this._rows.length * rowHeight}px`;
        }
        const gutter = `${this._body.offsetWidth - this._body.clientWidth}px`;
        if (this._head.style.getPropertyValue('--kelvora-gutter') !== gutter) {
            this._head.style.setProperty('--kelvora-gutter', gutter);
        }
    }

    _rowOf(target) {
        const element = target.closest('.kelvora-roster-row');
        return element ? element._row : null;
    }

    _showSort() {
        for (const button of this._head.querySelectorAll('button')) {
            const sorted = button.dataset.key === this._sort.key;
            button.setAttribute('aria-sort', sorted ? (this._sort.ascending ? 'ascending' : 'descending') : 'none');
        }
    }

    _makeRow() {
        const element = document.createElement('div');
        element.className = 'kelvora-roster-row';
        element.setAttribute('role', 'row');
        element._cells = COLUMNS.map(([key]) => {
            const cell = document.createElement('span');
            cell.className = `kelvora-col-${key}`;
            cell.setAttribute('role', 'cell');
            element.append(cell);
            return cell;
        });
        element._texts = COLUMNS.map(() => '');
        element._action = document.createElement('span');
        element._action.className = 'kelvora-col-action';
        element._action.setAttribute('role', 'cell');
        element.append(element._action);
        element._actionKey = null;
        this._list.append(element);
        return element;
    }

    // Fills the pool's elements with the rows in view; `changed`: the rows
    // themselves changed, not only the scroll.
    // Only what differs from what an element shows is written, so that a
    // redraw that changed nothing in view costs the page no layout or paint.
    _render(changed = false) {
        const rowHeight = this._rowHeight;
        const height = this._body.clientHeight || rowHeight * 20;
        const first = Math.min(Math.floor(this._body.scrollTop / rowHeight), Math.max(0, this._rows.length - 1));
        const count = Math.min(Math.ceil(height / rowHeight) + 1, this._rows.length - first);
        while (this._pool.length < count) this._pool.push(this._makeRow());
        const transform = `translateY(${first * rowHeight}px)`;
        if (this._list.style.transform !== transform) this._list.style.transform = transform;
        this._pool.forEach((element, i) => {
            const row = i < count ? this._rows[first + i] : undefined;
            if (element.hidden !== (row === undefined)) element.hidden = row === undefined;
            if (!row || (!changed && element._row === row)) return;
            element._row = row;
            COLUMNS.forEach(([, , value], c) => {
                const text = value(row);
                if (element._texts[c] !== text) {
                    element._texts[c] = text;
                    element._cells[c].textContent = text;
                }
            });
            const needed = row.needed ?? '';
            if (element.dataset.needed !== needed) element.dataset.needed = needed;
            const worked = row.worked ?? '';
            if (element.dataset.worked !== worked) element.dataset.worked = worked;
            const kind = row.kind ?? '';
            if (element.dataset.kind !== kind) element.dataset.kind = kind;
            const colour = this._context.colour ? this._context.colour(row) : '';
            if (element._colour !== colour) {
                element._colour = colour;
                element.style.setProperty('--kelvora-row-colour', colour || 'transparent');
            }
            // The kind the row's call rang for (alerts.js), '' for none.
            const alert = this._context.alerted?.get(`${row.call}\t${row.band}`) ?? '';
            if (element.dataset.alert !== alert) element.dataset.alert = alert;
            element.classList.toggle('kelvora-highlighted', row.grid === this._highlighted);
            // The last message heard, and the way to the square.
            const lines = [];
            if (row.message !== null) lines.push(row.message);
            if (row.country !== null) lines.push(row.country);
            if (row.km !== null) lines.push(describeGreatCircle(row));
            const title = lines.join('\n');
            if (element.title !== title) element.title = title;
            const actionKey = `${row.call}\n${row.band}\n${row.replyIds.join(",")}\n${this._context.replies}\n${this._context.instancesKey}`;
            if (element._actionKey !== actionKey) {
                element._actionKey = actionKey;
                element._action.replaceChildren(this._context.replies ? callButton({
                    call: row.call, band: row.band, ids: row.replyIds, replies: this._context.replies,
                    instances: this._context.instances, show: (text, ok) => this.say(text, ok),
                }) : '');
            }
        });
    }
}
