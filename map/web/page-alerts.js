// The alerts on the page: what each new document brings rings once (the
// rules of alerts.js), as one signal, sound and notification
// (alert-signals.js), with the choices in their panel (alerts-panel.js);
// the roster rows of the calls that rang are marked while they are heard.

import { alertCandidates, AlertRules, summary } from './alerts.js';
import { AlertSignals } from './alert-signals.js';
import { AlertsPanel } from './alerts-panel.js';

export class PageAlerts {
    // `settings` holds the choices (`alerts`, `alertsFolded`), `save` keeps
    // them; the panel goes into `element`.
    constructor(element, settings, save) {
        this.settings = settings;
        this.rules = new AlertRules();
        this.signals = new AlertSignals();
        this.alerted = new Map();  // "call\tband" -> the kind it rang for
        this.panel = new AlertsPanel(element, settings.alerts, {
            folded: settings.alertsFolded,
            onChange(choices) { settings.alerts = choices; save(); },
            onFold(folded) { settings.alertsFolded = folded; save(); },
            onFirstChoice: () => this.signals.askPermission(),
        });
    }

    // Rings for what `collection` brings that is due on the bands and modes
    // shown (`shown`: { bands, modes }, sets), at most one signal.
    ring(collection, shown) {
        const candidates = alertCandidates(collection);
        const present = new Set(candidates.map((c) => `${c.call}\t${c.band}`));
        for (const key of this.alerted.keys()) if (!present.has(key)) this.alerted.delete(key);
        const due = this.rules.take(candidates, this.settings.alerts, shown, Date.now());
        if (due.length === 0) return;
        for (const a of due) if (!this.alerted.has(`${a.call}\t${a.band}`)) this.alerted.set(`${a.call}\t${a.band}`, a.kind);
        const signal = summary(due);
        this.signals.ring(signal, this.settings.alerts.sound);
        this.panel.say(signal.words);
    }
}
