// The light or the dark page, as chosen or as the system prefers: the page's
// colours, and the parts of the map drawn in them (the sea, the land once it
// is there, the grid lines, the night side).

import { THEMES } from './colours.js';

export class Theme {
    // `choice()` gives the choice made ('auto', 'light' or 'dark'); `parts`
    // the map's element, the grid lines and the grey line.
    constructor(choice, { element, grid, greyLine }) {
        this.choice = choice;
        this.parts = { element, grid, greyLine };
        this.land = null;
        this.dark = window.matchMedia('(prefers-color-scheme: dark)');
        this.dark.addEventListener('change', () => { if (this.choice() === 'auto') this.apply(); });
    }

    get name() {
        const choice = this.choice();
        return choice === 'auto' ? (this.dark.matches ? 'dark' : 'light') : choice;
    }

    get colours() { return THEMES[this.name]; }

    // The land, drawn once it is loaded, follows the theme from then on.
    setLand(land) {
        this.land = land;
    }

    apply() {
        const name = this.name;
        const colours = THEMES[name];
        document.documentElement.dataset.theme = name;
        this.parts.element.style.background = colours.sea;
        if (this.land) this.land.setColours(colours);
        this.parts.grid.setColour(colours.grid);
        this.parts.greyLine.setColours(colours);
    }
}
