// The Maidenhead locator system as the page uses it: 18 x 18 fields (20
// degrees of longitude by 10 of latitude, lettered A to R from 180 W and from
// 90 S), each of 10 x 10 squares (2 by 1 degrees, digits 0 to 9), each of
// 24 x 24 subsquares (letters A to X). Plain functions without Leaflet, so
// that they can be checked on their own.

export const LETTERS = 'ABCDEFGHIJKLMNOPQR';
export const FIELD_WIDTH = 20;   // degrees of longitude
export const FIELD_HEIGHT = 10;  // degrees of latitude
export const SQUARE_WIDTH = 2;
export const SQUARE_HEIGHT = 1;

const FIELD = /^[A-R]{2}$/;
const DIGITS = /^[0-9]{2}$/;
const SUBSQUARE = /^[A-X]{2}$/;

// The two letters of the field whose south-west corner is the x-th from 180 W
// and the y-th from 90 S (0 to 17 each).
export function fieldName(x, y) {
    return LETTERS[x] + LETTERS[y];
}

// The four characters of the square whose south-west corner is at `west`,
// `south` (whole degrees, `west` even, inside the world).
export function squareName(west, south) {
    const x = (west + 180) / SQUARE_WIDTH;  // 0..179: the field is x / 10, the digit x % 10
    const y = south + 90;                   // 0..179 likewise
    return fieldName(Math.floor(x / 10), Math.floor(y / 10)) + (x % 10) + (y % 10);
}

// The west, south, east and north edges, in degrees, of a 4-character square
// ("FN42") or a 6-character subsquare ("FN42ab", letters of either case);
// null for any other text.
export function gridBounds(grid) {
    if (typeof grid !== 'string' || (grid.length !== 4 && grid.length !== 6)) return null;
    const text = grid.toUpperCase();
    if (!FIELD.test(text.slice(0, 2)) || !DIGITS.test(text.slice(2, 4))) return null;
    let west = -180 + FIELD_WIDTH * (text.charCodeAt(0) - 65) + SQUARE_WIDTH * Number(text[2]);
    let south = -90 + FIELD_HEIGHT * (text.charCodeAt(1) - 65) + SQUARE_HEIGHT * Number(text[3]);
    let width = SQUARE_WIDTH;
    let height = SQUARE_HEIGHT;
    if (text.length === 6) {
        if (!SUBSQUARE.test(text.slice(4, 6))) return null;
        width /= 24;
        height /= 24;
        west += width * (text.charCodeAt(4) - 65);
        south += height * (text.charCodeAt(5) - 65);
    }
    return { west, south, east: west + width, north: south + height };
}

// The centre of a square or subsquare as [latitude, longitude] in degrees;
// null for what is no 4- or 6-character locator. A square is 2 degrees of
// longitude by 1 of latitude, a subsquare 1/12 by 1/24 of a degree (5 by 2.5
// minutes).
export function gridCentre(grid) {
    const bounds = gridBounds(grid);
    if (!bounds) return null;
    return [(bounds.south + bounds.north) / 2, (bounds.west + bounds.east) / 2];
}
