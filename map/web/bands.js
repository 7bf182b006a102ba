// The band filter: one toggle for each band the squares were heard on, and
// "all"; made again with `kind: 'mode'` it is the mode filter, one toggle for
// each mode the calls were heard in (FT8, FT4, JT65, ...), with the same
// rules. With "all" (the start) every square is shown; with one or more
// bands on, only the squares heard on one of them. The choice stays across
// redraws; a band that is on keeps its toggle while no square has it, so it
// can still be switched off. Squares whose band is not known (heard only from
// instances that sent no Status) show under "all" alone.
//
import { bandOrder } from './squares-data.js';

// A Leaflet control (onAdd, options in one object). It stays out of sight
// while no band is known, so that the map looks as it did before the program
// knew its instances.

export const BandFilter = L.Control.extend({
    options: {
        position: 'topleft',
        title: 'Bands',
        kind: 'band',    // 'band' or 'mode': the class and data attribute of each toggle
        order: bandOrder,  // how the toggles are sorted
        chosen: [],      // the bands on to start with
        folded: false,   // whether the toggles start folded away
        onChange: null,  // called with the bands on (chosen()) after the choice changed
        onFold: null,    // called with whether the toggles are folded away, after a fold or unfold
    },

    initialize(options) {
        L.setOptions(this, options);
        this._seen = [];           // the bands of the last update, in band order
        this._chosen = new Set(this.options.chosen);  // the bands on; empty: all
        this._folded = Boolean(this.options.folded);
    },

    onAdd() {
        this._container = L.DomUtil.create('div', `kelvora-panel kelvora-${this.options.kind}s`);
        // The title folds the toggles away, leaving only the choice as text,
        // so that many bands never cover the map.
        const title = L.DomUtil.create('h2', '', this._container);
        this._fold = L.DomUtil.create('button', 'kelvora-fold', title);
        this._fold.type = 'button';
        L.DomEvent.on(this._fold, 'click', () => {
            this._folded = !this._folded;
            this._draw();
            if (this.options.onFold) this.options.onFold(this._folded);
        });
        this._list = L.DomUtil.create('div', `kelvora-${this.options.kind}-list`, this._container);
        L.DomEvent.disableClickPropagation(this._container);
        L.DomEvent.disableScrollPropagation(this._container);
        this._draw();
        return this._container;
    },

    // Whether a square heard on `bands` (a list of names) is shown now.
    shows(bands) {
        if (this._chosen.size === 0) return true;
        return bands.some((band) => this._chosen.has(band));
    },

    // The bands on now, in band order; [] for all.
    chosen() {
        return [...this._chosen].sort(this.options.order);
    },

    // Takes the bands the squares were heard on now (names, any order).
    update(bands) {
        const seen = [...new Set(bands)].sort(this.options.order);
        if (seen.join('\n') === this._seen.join('\n')) return;
        this._seen = seen;
        this._draw();
    },

    _toggles() {
        return [...new Set([...this._seen, ...this._chosen])].sort(this.options.order);
    },

    _choose(band) {
        if (band === null) this._chosen.clear();
        else if (this._chosen.has(band)) this._chosen.delete(band);
        else this._chosen.add(band);
        this._draw();
        if (this.options.onChange) this.options.onChange(this.chosen());
    },

    _button(text, pressed, band) {
        const kind = `kelvora-${this.options.kind}`;
        const button = L.DomUtil.create('button', band === null ? `${kind} ${kind}-all` : kind, this._list);
        button.type = 'button';
        button.textContent = text;
        button.setAttribute('aria-pressed', String(pressed));
        if (band !== null) button.dataset[this.options.kind] = band;
        L.DomEvent.on(button, 'click', () => this._choose(band));
    },

    _draw() {
        if (!this._container) return;
        const toggles = this._toggles();
        this._container.hidden = toggles.length === 0;
        const chosen = this.chosen();
        this._fold.textContent = `${this.options.title}${this._folded ? `: ${chosen.length ? chosen.join(' ') : 'all'}` : ''}`;
        this._fold.setAttribute('aria-expanded', String(!this._folded));
        this._list.hidden = this._folded;
        this._list.replaceChildren();
        this._button('all', this._chosen.size === 0, null);
        for (const band of toggles) this._button(band, this._chosen.has(band), band);
    },
});
