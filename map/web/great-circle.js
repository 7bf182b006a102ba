// Where a Maidenhead locator lies, and the distance and bearing between two
// places along the great circle. Plain functions without Leaflet, so that
// they can be checked on their own.
//
// The Earth is taken as a sphere of the mean radius, 6371 km: between grid
// centres, which stand for whole squares of some 100 by 200 km, the few
// tenths of a percent that the ellipsoid would add do not matter.

export const EARTH_RADIUS_KM = 6371;

const FIELD = /^[A-R]{2}$/;
const DIGITS = /^[0-9]{2}$/;
const SUBSQUARE = /^[A-X]{2}$/;

// The centre of a 4-character square ("FN42") or a 6-character subsquare
// ("FN42ab", letters of either case) as [latitude, longitude] in degrees; null
// for any other text. A square is 2 degrees of longitude by 1 of latitude,
// a subsquare 1/12 by 1/24 of a degree (5 by 2.5 minutes).
export function gridCentre(grid) {
    if (typeof grid !== 'string' || (grid.length !== 4 && grid.length !== 6)) return null;
    const text = grid.toUpperCase();
    if (!FIELD.test(text.slice(0, 2)) || !DIGITS.test(text.slice(2, 4))) return null;
    let west = -180 + 20 * (text.charCodeAt(0) - 65) + 2 * Number(text[2]);
    let south = -90 + 10 * (text.charCodeAt(1) - 65) + Number(text[3]);
    let width = 2;
    let height = 1;
    if (text.length === 6) {
        if (!SUBSQUARE.test(text.slice(4, 6))) return null;
        width = 2 / 24;
        height = 1 / 24;
        west += width * (text.charCodeAt(4) - 65);
        south += height * (text.charCodeAt(5) - 65);
    }
    return [south + height / 2, west + width / 2];
}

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
