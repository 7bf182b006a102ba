// The page: a world map of the grid squares the program has heard, redrawn
// every 10 seconds from its /squares.geojson. Everything it loads comes from
// the program itself: Leaflet, topojson-client and the Natural Earth land and
// borders (world-atlas, 1:110m) are built into it; there are no tiles.

import { basemap } from './basemap.js';
import { Counters } from './counters.js';
import { GridLines } from './grid-lines.js';
import { Legend } from './legend.js';
import { SquaresLayer } from './squares-layer.js';

const REFRESH_MS = 10000;  // as the Google Earth network link refreshes

// The first view shows the whole width of the world, as far as whole
// quarters of a zoom step allow.
const worldZoom = (element) => Math.max(1, Math.floor(4 * Math.log2(element.clientWidth / 256)) / 4);
const element = document.getElementById('map');
const map = L.map(element, {
    center: [30, 0],
    zoom: worldZoom(element),
    zoomSnap: 0.25,
    minZoom: 1,
    maxZoom: 10,
    maxBounds: [[-85, -200], [85, 200]],
    maxBoundsViscosity: 1,
});
map.attributionControl.setPrefix('Leaflet');
map.attributionControl.addAttribution('Natural Earth');
map.attributionControl.addAttribution('<a href="/licenses">Licences</a>');

// Panes from the bottom up: land, grid lines, squares, labels; the labels let
// the mouse through to the squares below them.
map.createPane('land').style.zIndex = 250;
map.createPane('grid').style.zIndex = 350;
map.createPane('squares').style.zIndex = 400;
map.createPane('labels').style.zIndex = 450;
map.getPane('labels').style.pointerEvents = 'none';

const squares = new SquaresLayer({ pane: 'squares' }).addTo(map);
new GridLines({ pane: 'grid', labelPane: 'labels' }).addTo(map);
const legend = new Legend().addTo(map);
const counters = new Counters().addTo(map);

async function fetchJson(target) {
    const response = await fetch(target, { cache: 'no-store' });
    if (!response.ok) throw new Error(`${target}: ${response.status}`);
    return response.json();
}

async function drawLand() {
    const world = await fetchJson('/world.json');
    basemap(world, {
        renderer: L.canvas({ pane: 'land' }),
        landStyle: { color: '#7d8a7a', weight: 0.8, fillColor: '#eeece2', fillOpacity: 1 },
        borderStyle: { color: '#a9ae9f', weight: 0.6 },
    }).addTo(map);
}

// Fetches the squares, then waits REFRESH_MS before the next fetch, so a slow
// answer never overlaps the next request.
async function refresh() {
    try {
        const collection = await fetchJson('/squares.geojson');
        squares.update(collection);
        legend.update(collection.ageColours);
        counters.update(collection);
    } catch (error) {
        counters.offline();
    } finally {
        setTimeout(refresh, REFRESH_MS);
    }
}

refresh();
drawLand().catch(() => counters.offline());
