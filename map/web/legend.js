// The legend: what each square colour means. Coloured by last heard, the
// colours are the document's own (its ageColours: one per minute from 0, the
// last one for that minute and more), so the legend cannot disagree with the
// squares; coloured by "needed", the page's own four. A Leaflet control
// (onAdd, options in one object).
//
// Each swatch is the colour at full strength beside the colour as a square's
// fill shows it, and carries its minute as a number, so that two colours
// close to each other (the greys of the last minutes) are still told apart.

import { NEEDED_COLOURS } from './colours.js';
import { NEEDED_STATES, NEEDED_TEXTS } from './needed.js';

export const Legend = L.Control.extend({
    options: {
        position: 'bottomright',
        fillOpacity: 100 / 255,  // as the squares' fill
    },

    onAdd() {
        this._container = L.DomUtil.create('div', 'kelvora-panel kelvora-legend');
        this._title = L.DomUtil.create('h2', '', this._container);
        this._list = L.DomUtil.create('ol', '', this._container);
        this._note = L.DomUtil.create('p', 'kelvora-legend-note', this._container);
        this._note.textContent = 'No log read yet: coloured by last heard.';
        this._note.hidden = true;
        this._key = null;
        L.DomEvent.disableClickPropagation(this._container);
        return this._container;
    },

    // Shows the ages' `colours` (the valid ageColours), or with `byNeeded`
    // the colours of needed; with `noLog`, beside the ages' colours that
    // colouring by needed waits for a log to be read.
    update(colours, byNeeded, noLog = false) {
        const entries = byNeeded
            ? NEEDED_STATES.map((state) => [NEEDED_COLOURS[state], NEEDED_TEXTS[state], ''])
            : colours.map((colour, minutes) => [colour,
                minutes === colours.length - 1 ? `${minutes} min and more` : `${minutes} min`, String(minutes)]);
        const key = `${byNeeded}\n${noLog}\n${colours.join()}`;
        if (key === this._key) return;
        this._key = key;
        this._note.hidden = byNeeded || !noLog;
        this._title.textContent = byNeeded ? 'Needed' : 'Last heard';
        this._container.dataset.colourBy = byNeeded ? 'needed' : 'age';
        this._list.replaceChildren();
        for (const [colour, text, mark] of entries) {
            const item = L.DomUtil.create('li', '', this._list);
            const swatch = L.DomUtil.create('span', 'kelvora-swatch', item);
            swatch.style.borderColor = colour;
            const solid = L.DomUtil.create('span', 'kelvora-swatch-solid', swatch);
            solid.style.backgroundColor = colour;
            solid.textContent = mark;
            const fill = L.DomUtil.create('span', 'kelvora-swatch-fill', swatch);
            fill.style.backgroundColor = colour;
            fill.style.opacity = String(this.options.fillOpacity);
            L.DomUtil.create('span', 'kelvora-swatch-text', item).textContent = text;
        }
    },
});
