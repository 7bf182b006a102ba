// The page's own colours, in one place: the basemap, the grid, the night,
// the own station and the paths, for the light and the dark page, and the
// colours of "needed". The squares' colours by age are not here: they come
// with the document (its `colour` and `ageColours`), as the KML feed's do.

export const THEMES = {
    light: {
        sea: '#c9dbe8',
        land: '#eeece2',
        coast: '#7d8a7a',
        border: '#a9ae9f',
        grid: '#5c6b78',
        night: '#0b1a33',
        nightOpacity: 0.22,
        terminator: '#34495e',
        path: '#34495e',
        highlight: '#111111',
    },
    // The dark page's sea and land are light enough for the night over them
    // to show: black over a sea that is nearly black already hides it.
    dark: {
        sea: '#1a2e42',
        land: '#3d4d42',
        coast: '#6f8176',
        border: '#47534c',
        grid: '#8fa3b5',
        night: '#000000',
        nightOpacity: 0.62,
        terminator: '#a9b9c9',
        path: '#c9d4de',
        highlight: '#ffffff',
    },
};

// "Colour by: needed": what a square is to the operator's log, from the
// most wanted to the least. Hues far apart from each other, and none of
// them a grey, so that they read on either page.
export const NEEDED_COLOURS = {
    new: '#e4007c',       // never worked on any band
    newBand: '#ff8c00',   // heard on a band it was never worked on
    worked: '#1f78d1',    // worked on every band it is heard on
    confirmed: '#2ca02c', // confirmed on every band it is heard on
};
