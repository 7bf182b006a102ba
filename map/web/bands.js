// The band filter: one toggle for each band the squares were heard on, and
// "all". With "all" (the start) every square is shown; with one or more
// bands on, only the squares heard on one of them. The choice stays across
// redraws; a band that is on keeps its toggle while no square has it, so it
// can still be switched off. Squares whose band is not known (heard only from
// instances that sent no Status) show under "all" alone.
//
// A Leaflet control (onAdd, options in one object). It stays out of sight
// while no band is known, so that the map looks as it did before the program
// knew its instances.

// Band names as the program writes them ("2200m" ... "2m", "1.25m", "70cm",
// "other") put in the order of the bands, longest wavelength first and
// "other" last; any other name after those, in alphabetical order.
function wavelength(name) {
    const match = /^(\d+(?:\.\d+)?)(c?m)$/.exec(name);
    if (!match) return null;
    return Number(match[1]) * (match[2] === 'cm' ? 0.01 : 1);
}

export function bandOrder(a, b) {
    const la = wavelength(a);
    const lb = wavelength(b);
    if (la !== null && lb !== null) return lb - la;
    if (la !== null) return -1;
    if (lb !== null) return 1;
    if (a === 'other' || b === 'other') return a === 'other' ? (b === 'other' ? 0 : -1) : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

export const BandFilter = L.Control.extend({
    options: {
        position: 'topleft',
        title: 'Bands',
        onChange: null,  // called after the choice changed
    },

    initialize(options) {
        L.setOptions(this, options);
        this._seen = [];           // the bands of the last update, in band order
        this._chosen = new Set();  // the bands on; empty: all
    },

    onAdd() {
        this._container = L.DomUtil.create('div', 'kelvora-panel kelvora-bands');
        const title = L.DomUtil.create('h2', '', this._container);
        title.textContent = this.options.title;
        this._list = L.DomUtil.create('div', 'kelvora-band-list', this._container);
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
        return [...this._chosen].sort(bandOrder);
    },

    // Takes the bands the squares were heard on now (names, any order).
    update(bands) {
        const seen = [...new Set(bands)].sort(bandOrder);
        if (seen.join('\n') === this._seen.join('\n')) return;
        this._seen = seen;
        this._draw();
    },

    _toggles() {
        return [...new Set([...this._seen, ...this._chosen])].sort(bandOrder);
    },

    _choose(band) {
        if (band === null) this._chosen.clear();
        else if (this._chosen.has(band)) this._chosen.delete(band);
        else this._chosen.add(band);
        this._draw();
        if (this.options.onChange) this.options.onChange();
    },

    _button(text, pressed, band) {
        const button = L.DomUtil.create('button', band === null ? 'kelvora-band kelvora-band-all' : 'kelvora-band',
            this._list);
        button.type = 'button';
        button.textContent = text;
        button.setAttribute('aria-pressed', String(pressed));
        if (band !== null) button.dataset.band = band;
        L.DomEvent.on(button, 'click', () => this._choose(band));
    },

    _draw() {
        if (!this._container) return;
        const toggles = this._toggles();
        this._container.hidden = toggles.length === 0;
        this._list.replaceChildren();
        this._button('all', this._chosen.size === 0, null);
        for (const band of toggles) this._button(band, this._chosen.has(band), band);
    },
});
