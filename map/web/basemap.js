// The basemap: Natural Earth's land with its coasts, and the borders between
// countries, from world-atlas's 1:110m TopoJSON decoded by topojson-client.
// There are no tiles: this is all the map there is beneath the grid.
//
// Leaflet draws the plane as it is, without wrapping, but a few of the land's
// rings cross the antimeridian (the east of Russia with Wrangel Island, Fiji,
// Antarctica) and jump from +180 to -180 along the way, which would draw a
// stripe across the world. So each ring is unwrapped into continuous
// longitudes, then cut to the map: the part of a polygon past 180 degrees
// east or west is drawn a whole turn back, from the other edge, and nothing
// is drawn off the globe. The cut leaves edges along the antimeridian that
// are no coast, so the land is filled without an outline and its coasts are
// drawn as lines of their own, cut where they cross it.

import { splitAtAntimeridian } from './great-circle.js';

function unwrap(ring) {
    let shift = 0;
    return ring.map(([lon, lat], i) => {
        if (i > 0) {
            const step = lon - ring[i - 1][0];
            if (step > 180) shift -= 360;
            else if (step < -180) shift += 360;
        }
        return [lon + shift, lat];
    });
}

// The part of `ring` ([lon, lat] points) on the side of the meridian `edge`
// that `inside` keeps (Sutherland and Hodgman's clipping by one line).
function clipSide(ring, edge, inside) {
    const kept = [];
    ring.forEach((point, i) => {
        const next = ring[(i + 1) % ring.length];
        const here = inside(point[0]);
        if (here) kept.push(point);
        if (here !== inside(next[0])) {
            const t = (edge - point[0]) / (next[0] - point[0]);
            kept.push([edge, point[1] + t * (next[1] - point[1])]);
        }
    });
    return kept;
}

// A polygon's `rings` ([lon, lat], as GeoJSON gives them, the first the
// outline) as polygons within longitudes -180 to 180: the polygon itself
// when it lies there, else one polygon per whole turn of longitude its
// unwrapped outline reaches into, cut to that turn and moved back to the
// map. Rings cut to fewer than three points are left out.
export function polygonsOnMap(rings) {
    const unwrapped = rings.map(unwrap);
    const lons = unwrapped[0].map(([lon]) => lon);
    const west = Math.min(...lons);
    const east = Math.max(...lons);
    if (west >= -180 && east <= 180) return [unwrapped];
    const pieces = [];
    for (let turn = Math.floor((west + 180) / 360); turn <= Math.ceil((east - 180) / 360); ++turn) {
        const from = -180 + 360 * turn;
        const to = 180 + 360 * turn;
        const cut = unwrapped.map((ring) => clipSide(clipSide(ring, from, (lon) => lon >= from), to, (lon) => lon <= to)
            .map(([lon, lat]) => [lon - 360 * turn, lat]));
        if (cut[0].length >= 3) pieces.push(cut.filter((ring) => ring.length >= 3));
    }
    return pieces;
}

// The coast of a polygon's `rings`: each ring as a line of [lat, lon]
// points, cut where it crosses the antimeridian.
export function coastsOnMap(rings) {
    return rings.flatMap((ring) => splitAtAntimeridian(unwrap(ring).map(([lon, lat]) => [lat, lon])));
}

function polygons(geometry) {
    if (geometry.type === 'Polygon') return [geometry.coordinates];
    if (geometry.type === 'MultiPolygon') return geometry.coordinates;
    return [];
}

// The land and the borders as one layer group, drawn with `renderer`;
// setColours({ land, coast, border }) gives them the light or the dark
// page's colours.
export function basemap(world, { renderer, colours }) {
    const landStyle = (c) => ({ stroke: false, fillColor: c.land, fillOpacity: 1 });
    const coastStyle = (c) => ({ color: c.coast, weight: 0.8 });
    const borderStyle = (c) => ({ color: c.border, weight: 0.6 });
    const land = topojson.feature(world, world.objects.land);
    const features = land.type === 'FeatureCollection' ? land.features : [land];
    const shapes = features.flatMap((f) => polygons(f.geometry));
    const landLayer = L.geoJSON({ type: 'MultiPolygon', coordinates: shapes.flatMap(polygonsOnMap) },
        { renderer, interactive: false, style: landStyle(colours) });
    const coastLayer = L.polyline(shapes.flatMap(coastsOnMap), { renderer, interactive: false, ...coastStyle(colours) });
    const borders = topojson.mesh(world, world.objects.countries, (a, b) => a !== b);
    const borderLayer = L.geoJSON(borders, { renderer, interactive: false, style: borderStyle(colours) });
    const group = L.layerGroup([landLayer, coastLayer, borderLayer]);
    group.setColours = (c) => {
        landLayer.setStyle(landStyle(c));
        coastLayer.setStyle(coastStyle(c));
        borderLayer.setStyle(borderStyle(c));
    };
    return group;
}
