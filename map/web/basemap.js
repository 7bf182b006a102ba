// The basemap: Natural Earth's land with its coasts, and the borders between
// countries, from world-atlas's 1:110m TopoJSON decoded by topojson-client.
// There are no tiles: this is all the map there is beneath the grid.
//
// Leaflet draws the plane as it is, without wrapping, but a few of the land's
// rings cross the antimeridian (the east of Russia with Wrangel Island, Fiji)
// and jump from +180 to -180 along the way, which would draw a stripe across
// the world. So each ring is unwrapped into continuous longitudes, and a
// polygon that then reaches past 180 degrees east or west gets a copy a whole
// turn the other way, which draws its part on the other edge of the map.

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

function unwrapPolygon(rings) {
    const unwrapped = rings.map(unwrap);
    const lons = unwrapped[0].map(([lon]) => lon);
    const copies = [unwrapped];
    const move = (by) => unwrapped.map((ring) => ring.map(([lon, lat]) => [lon + by, lat]));
    if (Math.max(...lons) > 180) copies.push(move(-360));
    if (Math.min(...lons) < -180) copies.push(move(360));
    return copies;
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
    const landStyle = (c) => ({ color: c.coast, weight: 0.8, fillColor: c.land, fillOpacity: 1 });
    const borderStyle = (c) => ({ color: c.border, weight: 0.6 });
    const land = topojson.feature(world, world.objects.land);
    const features = land.type === 'FeatureCollection' ? land.features : [land];
    const coordinates = features.flatMap((f) => polygons(f.geometry).flatMap(unwrapPolygon));
    const landLayer = L.geoJSON({ type: 'MultiPolygon', coordinates },
        { renderer, interactive: false, style: landStyle(colours) });
    const borders = topojson.mesh(world, world.objects.countries, (a, b) => a !== b);
    const borderLayer = L.geoJSON(borders, { renderer, interactive: false, style: borderStyle(colours) });
    const group = L.layerGroup([landLayer, borderLayer]);
    group.setColours = (c) => {
        landLayer.setStyle(landStyle(c));
        borderLayer.setStyle(borderStyle(c));
    };
    return group;
}
