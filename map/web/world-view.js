// The map itself and its view: Leaflet's equirectangular map (EPSG:4326),
// where the whole globe shows, the fields A and R by the poles too, and every
// square is an equal rectangle; its panes; and the view that keeps the whole
// globe in sight, clear of the controls, while the user has not moved it.

const MIN_ZOOM = -2;

// The zoom at which the whole globe (512 x 256 pixels at zoom 0, centred by
// the map's bounds) is as large as whole quarters of a zoom step allow with
// none of it under a control in the map's corners (the zoom and band
// buttons, the legend, the attribution), so that every square can be seen
// and hovered. On a narrow screen it is below 0.
function worldZoom(element) {
    const width = element.clientWidth;
    const height = element.clientHeight;
    const box = element.getBoundingClientRect();
    const controls = [...element.querySelectorAll('.leaflet-control')]
        .map((control) => control.getBoundingClientRect())
        .filter((rect) => rect.width > 0 && rect.height > 0)
        .map((rect) => ({ left: rect.left - box.left - 1, right: rect.right - box.left + 1,
                          top: rect.top - box.top - 1, bottom: rect.bottom - box.top + 1 }));
    let zoom = Math.floor(4 * Math.log2(Math.min(width / 512, height / 256))) / 4;
    for (; zoom > MIN_ZOOM; zoom -= 0.25) {
        const w = 512 * 2 ** zoom;
        const h = 256 * 2 ** zoom;
        const left = (width - w) / 2;
        const top = (height - h) / 2;
        if (!controls.some((c) => c.left < left + w && c.right > left && c.top < top + h && c.bottom > top)) break;
    }
    return Math.max(MIN_ZOOM, zoom);
}

// The map in `element`, first showing the whole globe; it zooms out no
// further than that on a narrow screen, elsewhere no further than zoom 0.
// Panes from the bottom up: land, night, grid lines, paths, squares,
// labels; the ones above the squares let the mouse through to them.
export function createWorldMap(element) {
    const firstZoom = worldZoom(element);
    const map = L.map(element, {
        crs: L.CRS.EPSG4326,
        center: [0, 0],
        zoom: firstZoom,
        zoomSnap: 0.25,
        minZoom: Math.min(0, firstZoom),
        maxZoom: 9,
        maxBounds: [[-90, -180], [90, 180]],
        maxBoundsViscosity: 1,
    });
    map.attributionControl.setPrefix('Leaflet');
    map.attributionControl.addAttribution('Natural Earth');
    map.attributionControl.addAttribution('<a href="/licenses">Licences</a>');
    map.createPane('land').style.zIndex = 250;
    map.createPane('night').style.zIndex = 300;
    map.createPane('grid').style.zIndex = 350;
    map.createPane('paths').style.zIndex = 380;
    map.createPane('squares').style.zIndex = 400;
    map.createPane('labels').style.zIndex = 450;
    for (const pane of ['night', 'paths', 'labels']) map.getPane(pane).style.pointerEvents = 'none';
    return map;
}

// Leaflet by itself follows only the window's size: the map's own box and
// the controls in its corners change size too (the side taking its width,
// the band buttons and the legend filling with the first document). From
// now on the centre is kept; while the view is the whole globe as fitted
// (not moved since), it takes the zoom that fits the globe again, and only a
// new zoom costs a new view (every polygon placed again). Call once the
// controls are on the map.
export function keepWorldInView(map) {
    const element = map.getContainer();
    let fitted = true;
    let fitting = false;
    map.on('movestart', () => { if (!fitting) fitted = false; });
    const refit = new ResizeObserver(() => {
        fitting = true;
        map.invalidateSize();
        const zoom = worldZoom(element);
        map.setMinZoom(Math.min(0, zoom));
        if (fitted && zoom !== map.getZoom()) map.setView([0, 0], zoom, { animate: false });
        fitting = false;
    });
    refit.observe(element);
    for (const corner of element.querySelectorAll('.leaflet-top, .leaflet-bottom')) refit.observe(corner);
}
