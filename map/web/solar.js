// Where the Sun stands over the Earth at a given time, and the night side
// that follows: the subsolar point from the Astronomical Almanac's
// low-precision formulae for the Sun (section C, "Low precision formulas
// for the Sun": mean longitude, mean anomaly, ecliptic longitude, the
// obliquity; good to 0.01 degree from 1950 to 2050), and the terminator,
// where the Sun's centre is on the horizon. Refraction and the Sun's
// radius (some 0.8 degree together) are left out: the map's grey line is a
// band of twilight wide, not a line to the minute. Plain functions without
// Leaflet, so that they can be checked on their own.

const radians = (degrees) => (degrees * Math.PI) / 180;
const degrees = (radians) => (radians * 180) / Math.PI;
const turn = (angle) => ((angle % 360) + 360) % 360;

// The Sun at `date` (a Date or milliseconds since 1970 UTC): { declination
// (degrees north), equationOfTime (minutes the sundial is ahead of mean
// time), latitude and longitude of the subsolar point (degrees, east
// positive, in [-180, 180)) }.
export function sunPosition(date) {
    const ms = typeof date === 'number' ? date : date.getTime();
    const n = ms / 86400000 + 2440587.5 - 2451545.0;  // days from J2000.0
    const meanLongitude = turn(280.460 + 0.9856474 * n);
    const meanAnomaly = radians(turn(357.528 + 0.9856003 * n));
    const eclipticLongitude = radians(meanLongitude + 1.915 * Math.sin(meanAnomaly)
        + 0.020 * Math.sin(2 * meanAnomaly));
    const obliquity = radians(23.439 - 0.0000004 * n);
    const rightAscension = degrees(Math.atan2(Math.cos(obliquity) * Math.sin(eclipticLongitude),
        Math.cos(eclipticLongitude)));
    const declination = degrees(Math.asin(Math.sin(obliquity) * Math.sin(eclipticLongitude)));
    // The mean Sun's right ascension less the true Sun's, the short way round.
    const equationOfTime = 4 * (turn(meanLongitude - rightAscension + 180) - 180);
    const hours = (((ms % 86400000) + 86400000) % 86400000) / 3600000;
    const longitude = turn(180 - 15 * hours - equationOfTime / 4 + 180) - 180;
    return { declination, equationOfTime, latitude: declination, longitude };
}

// The Sun's altitude, degrees above the horizon, at [lat, lon] when it stands
// over `sun` ({ latitude, longitude }).
export function sunAltitude(sun, [lat, lon]) {
    const phi = radians(lat);
    const delta = radians(sun.latitude);
    const h = radians(lon - sun.longitude);
    return degrees(Math.asin(Math.sin(phi) * Math.sin(delta) + Math.cos(phi) * Math.cos(delta) * Math.cos(h)));
}

// The terminator under `sun`: [lat, lon] every `step` degrees of longitude
// from 180 W to 180 E, and the night side as a ring of [lat, lon] that closes
// along the pole in the dark. At an equinox the terminator runs along two
// meridians; a declination a hair from zero keeps the formula defined and
// draws that as near as the map can show.
export function nightSide(sun, step = 1) {
    const declination = Math.abs(sun.latitude) < 1e-4 ? (sun.latitude < 0 ? -1e-4 : 1e-4) : sun.latitude;
    const tanDelta = Math.tan(radians(declination));
    const line = [];
    for (let lon = -180; lon <= 180; lon += step) {
        const lat = degrees(Math.atan(-Math.cos(radians(lon - sun.longitude)) / tanDelta));
        line.push([lat, lon]);
    }
    const pole = declination > 0 ? -90 : 90;  // the pole turned away from the Sun
    return { line, ring: [...line, [pole, 180], [pole, -180]] };
}
