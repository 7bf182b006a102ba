// The alert choices beside the map: the kinds that ring, the watch list, CQ
// only, the sound; and "Colour calls in WSJT-X", which the program itself
// keeps (POST /settings, with the page's token as /reply takes it) and acts
// on with no page open. Each choice of the page is reported as the whole
// choices object; the program's own is sent and its answer shown.

import { ALERT_KINDS, parseWatch } from './alerts.js';
import { REMOTE_NO_CALL, servedElsewhere } from './reply.js';

const KIND_TEXTS = {
    dxcc: 'new DXCC',
    dxccBand: 'new DXCC on band',
    cqZone: 'new CQ zone',
    square: 'new square',
    squareBand: 'new square on band',
    me: 'calling me',
    watch: 'watch list',
};
const SOUND_TEXTS = [['tone', 'a tone'], ['speech', 'the words spoken'], ['none', 'no sound']];

function token() {
    const meta = document.querySelector('meta[name="kelvora-token"]');
    return meta ? meta.content : '';
}

// Asks the program for its choices, or changes them: `body` is {} or
// { highlightCalls: true|false }. Resolves with the answer's JSON, or null
// when there is none.
// The program's choices are this machine's alone: another device's page
// does not ask (the program would refuse it).
export async function programSettings(body) {
    if (servedElsewhere()) return null;
    try {
        const response = await fetch('/settings', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Kelvora-Token': token() },
            body: JSON.stringify(body),
            cache: 'no-store',
        });
        return response.ok ? await response.json() : null;
    } catch {
        return null;
    }
}

function labelled(text, control) {
    const label = document.createElement('label');
    label.append(control, ' ', text);
    return label;
}

function checkbox(name, checked) {
    const element = document.createElement('input');
    element.type = 'checkbox';
    element.name = name;
    element.checked = checked;
    return element;
}

export class AlertsPanel {
    // `element`: where the panel goes; `choices`: the stored alert choices;
    // `folded`: whether the choices start folded away under the title (the
    // roster keeps the room); `onChange(choices)` after each change;
    // `onFold(folded)` after a fold or unfold; `onFirstChoice()` when a kind
    // is first chosen (the page asks for notifications then).
    constructor(element, choices, { folded = true, onChange, onFold = () => {}, onFirstChoice }) {
        this._choices = { ...choices, kinds: [...choices.kinds], watch: [...choices.watch] };
        this._folded = folded;
        element.classList.add('kelvora-alerts');
        const title = document.createElement('h2');
        this._fold = document.createElement('button');
        this._fold.type = 'button';
        this._fold.className = 'kelvora-fold';
        this._fold.addEventListener('click', () => {
            this._folded = !this._folded;
            this._showFold();
            onFold(this._folded);
        });
        title.append(this._fold);
        const kinds = document.createElement('div');
        kinds.className = 'kelvora-alert-choices';
        const report = () => {
            this._showFold();
            onChange({ ...this._choices, kinds: [...this._choices.kinds], watch: [...this._choices.watch] });
        };
        for (const kind of ALERT_KINDS) {
            const box = checkbox(`alert-${kind}`, this._choices.kinds.includes(kind));
            box.dataset.kind = kind;
            box.addEventListener('change', () => {
                const none = this._choices.kinds.length === 0;
                this._choices.kinds = ALERT_KINDS.filter((k) => (k === kind ? box.checked : this._choices.kinds.includes(k)));
                if (none && box.checked) onFirstChoice();
                report();
            });
            kinds.append(labelled(KIND_TEXTS[kind], box));
        }
        const watch = document.createElement('input');
        watch.type = 'text';
        watch.name = 'alert-watch-list';
        watch.placeholder = 'calls or prefixes';
        watch.value = this._choices.watch.join(' ');
        watch.addEventListener('change', () => {
            this._choices.watch = parseWatch(watch.value);
            watch.value = this._choices.watch.join(' ');
            report();
        });
        const watchLabel = labelled('', watch);
        watchLabel.className = 'kelvora-alert-watch';
        const cqOnly = checkbox('alert-cq-only', this._choices.cqOnly);
        cqOnly.addEventListener('change', () => { this._choices.cqOnly = cqOnly.checked; report(); });
        const sound = document.createElement('select');
        sound.name = 'alert-sound';
        for (const [value, text] of SOUND_TEXTS) {
            const option = document.createElement('option');
            option.value = value;
            option.textContent = text;
            sound.append(option);
        }
        sound.value = this._choices.sound;
        sound.addEventListener('change', () => { this._choices.sound = sound.value; report(); });
        const soundLabel = document.createElement('label');
        soundLabel.append('Sound ', sound);
        const others = document.createElement('div');
        others.className = 'kelvora-alert-choices';
        others.append(watchLabel, labelled('only when calling CQ', cqOnly), soundLabel);

        this._highlight = checkbox('highlight-calls', false);
        this._highlight.disabled = true;  // until the program has said where it stands
        this._highlight.addEventListener('change', () => this._chooseHighlight(this._highlight.checked));
        const program = document.createElement('div');
        program.className = 'kelvora-alert-choices';
        const highlightLabel = labelled('Colour calls in WSJT-X', this._highlight);
        highlightLabel.title = 'Kelvora colours the needed calls in WSJT-X\'s Band Activity window, also with this '
            + 'page closed ("Accept UDP requests" must be on in WSJT-X)';
        program.append(highlightLabel);

        this._status = document.createElement('div');
        this._status.className = 'kelvora-alert-status';
        this._status.setAttribute('role', 'status');
        this._body = document.createElement('div');
        this._body.className = 'kelvora-alert-body';
        this._body.append(kinds, others, program);
        element.append(title, this._body, this._status);
        this._showFold();
        this._readProgram();
    }

    // The title, with the kinds chosen after it while folded.
    _showFold() {
        const chosen = this._choices.kinds.map((kind) => KIND_TEXTS[kind]).join(', ');
        this._fold.textContent = `Alerts${this._folded ? `: ${chosen || 'off'}` : ''}`;
        this._fold.setAttribute('aria-expanded', String(!this._folded));
        this._body.hidden = this._folded;
    }

    // Shows the last signal's words.
    say(text, ok = true) {
        this._status.textContent = text;
        this._status.classList.toggle('kelvora-failed', !ok);
    }

    async _readProgram() {
        const answer = await programSettings({});
        if (answer && typeof answer.highlightCalls === 'boolean') {
            this._highlight.checked = answer.highlightCalls;
            this._highlight.disabled = false;
        } else {
            this._highlight.title = servedElsewhere() ? REMOTE_NO_CALL : 'this Kelvora does not colour calls in WSJT-X';
        }
    }

    async _chooseHighlight(on) {
        this._highlight.disabled = true;
        const answer = await programSettings({ highlightCalls: on });
        this._highlight.disabled = false;
        if (!answer) {
            this._highlight.checked = !on;
            this.say('Colour calls in WSJT-X: refused by the program', false);
            return;
        }
        this._highlight.checked = answer.highlightCalls;
        this.say(answer.highlightCalls ? 'Needed calls are coloured in WSJT-X' : 'No colours in WSJT-X');
    }
}
