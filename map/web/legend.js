// The legend: what each square colour means, in minutes since the square was
// last heard. The colours are the document's own (its ageColours: one per
// minute from 0, the last one for that minute and more), so the legend cannot
// disagree with the squares. A Leaflet control (onAdd, options in one object).

const COLOUR = /^#[0-9a-fA-F]{6}$/;

export const Legend = L.Control.extend({
    options: {
        position: 'bottomright',
        title: 'Last heard',
        fillOpacity: 100 / 255,  // as the squares' fill
    },

    onAdd() {
        this._container = L.DomUtil.create('div', 'kelvora-panel kelvora-legend');
        const title = L.DomUtil.create('h2', '', this._container);
        title.textContent = this.options.title;
        this._list = L.DomUtil.create('ol', '', this._container);
        this._colours = [];
        L.DomEvent.disableClickPropagation(this._container);
        return this._container;
    },

    // Shows the colours of `ageColours`; an entry that is not a colour ends
    // the list there.
    update(ageColours) {
        const colours = [];
        for (const colour of Array.isArray(ageColours) ? ageColours : []) {
            if (!COLOUR.test(colour)) break;
            colours.push(colour);
        }
        if (colours.join() === this._colours.join()) return;
        this._colours = colours;
        this._list.replaceChildren();
        colours.forEach((colour, minutes) => {
            const item = L.DomUtil.create('li', '', this._list);
            const swatch = L.DomUtil.create('span', 'kelvora-swatch', item);
            swatch.style.borderColor = colour;
            const fill = L.DomUtil.create('span', 'kelvora-swatch-fill', swatch);
            fill.style.backgroundColor = colour;
            fill.style.opacity = String(this.options.fillOpacity);
            const text = L.DomUtil.create('span', '', item);
            const last = minutes === colours.length - 1;
            text.textContent = last ? `${minutes} min and more` : `${minutes} min`;
        });
    },
});
