// The distance and bearing between two places along the great circle, and
// the points of that circle between them. Plain functions without Leaflet,
// so that they can be checked on their own.
//
// The Earth is taken as a sphere of the mean radius, 6371 km: between grid
// centres, which stand for whole squares of some 100 by 200 km, the few
// tenths of a percent that the ellipsoid would add do not matter.

export const EARTH_RADIUS_KM = 6371;

const radians = (degrees) => (degrees * Math.PI) / 180;
const degrees = (radians) => (radians * 180) / Math.PI;

// From [lat, lon] to [lat, lon], in degrees: { km, bearing }, the distance
// along the great circle (haversine) and the initial bearing, degrees
// clockwise from true north in [0, 360). The bearing of a place to itself
// is 0.
export function greatCircle(from, to) {
    const [lat1, lon1] = from.map(radians);
    const [lat2, lon2] = to.map(radians);
    const dLat = lat2 - lat1;
    const dLon = lon2 - lon1;
    const h = Math.sin(dLat / 2) ** 2 + Math.cos(lat1) * Math.cos(lat2) * Math.sin(dLon / 2) ** 2;
    const km = 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
    const y = Math.sin(dLon) * Math.cos(lat2);
    const x = Math.cos(lat1) * Math.sin(lat2) - Math.sin(lat1) * Math.cos(lat2) * Math.cos(dLon);
    const bearing = km === 0 ? 0 : (degrees(Math.atan2(y, x)) + 360) % 360;
    return { km, bearing };
}

// The distance and bearing as the page shows them: whole kilometres and
// whole degrees, 360 shown as 0.
export function describeGreatCircle({ km, bearing }) {
    return `${Math.round(km)} km, bearing ${Math.round(bearing) % 360}\u00b0`;
}

// The great circle from `from` to `to` ([lat, lon] in degrees) as `steps` + 1
// points, both ends included (spherical linear interpolation of the two unit
// vectors). The longitudes are continuous (they may run past 180 or -180), so
// that a path across the antimeridian is not a line back across the whole
// world; splitAtAntimeridian cuts it into lines that stay on the map.
export function greatCirclePoints(from, to, steps = 32) {
    const [lat1, lon1] = from.map(radians);
    const [lat2, lon2] = to.map(radians);
    const a = [Math.cos(lat1) * Math.cos(lon1), Math.cos(lat1) * Math.sin(lon1), Math.sin(lat1)];
    const b = [Math.cos(lat2) * Math.cos(lon2), Math.cos(lat2) * Math.sin(lon2), Math.sin(lat2)];
    const angle = Math.acos(Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2])));
    // Between a place and its antipode every great circle is as short: no
    // one path to draw.
    if (Math.PI - angle < 1e-9) return [];
    const points = [];
    let previous = null;
    for (let i = 0; i <= steps; ++i) {
        const t = i / steps;
        const [wa, wb] = angle < 1e-9 ? [1 - t, t]
            : [Math.sin((1 - t) * angle) / Math.sin(angle), Math.sin(t * angle) / Math.sin(angle)];
        const x = wa * a[0] + wb * b[0];
        const y = wa * a[1] + wb * b[1];
        const z = wa * a[2] + wb * b[2];
        const lat = degrees(Math.atan2(z, Math.hypot(x, y)));
        let lon = degrees(Math.atan2(y, x));
        if (previous !== null) lon += 360 * Math.round((previous - lon) / 360);
        previous = lon;
        points.push([lat, lon]);
    }
    return points;
}

// The line through `points` ([lat, lon] in degrees, the longitudes
// continuous as greatCirclePoints gives them) as parts whose longitudes all
// lie within [-180, 180]: cut wherever it crosses 180 (or -180, or a whole
// turn on), each cut ending one part on that edge of the map and starting the
// next on the other edge, at the latitude the straight segment between the
// two points has there. Parts of fewer than two points are left out.
export function splitAtAntimeridian(points) {
    const parts = [];
    let part = [];
    const add = (lat, lon) => {
        const last = part.at(-1);
        if (!last || last[0] !== lat || last[1] !== lon) part.push([lat, lon]);
    };
    const end = () => {
        if (part.length > 1) parts.push(part);
        part = [];
    };
    // Whole turns to take off a longitude: [-180, 180) is turn 0.
    const turn = (lon) => Math.floor((lon + 180) / 360);
    points.forEach(([lat, lon], i) => {
        if (i > 0) {
            const [lat0, lon0] = points[i - 1];
            const from = turn(lon0);
            const to = turn(lon);
            const step = Math.sign(to - from);
            for (let k = from; k !== to; k += step) {
                const edge = 180 + 360 * (step > 0 ? k : k - 1);  // the edge between turn k and the next
                const at = lat0 + ((edge - lon0) / (lon - lon0)) * (lat - lat0);
                add(at, edge - 360 * k);
                end();
                add(at, edge - 360 * (k + step));
            }
        }
        add(lat, lon - 360 * turn(lon));
    });
    end();
    return parts;
}
