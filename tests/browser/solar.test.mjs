// The Sun's place and the night side without a browser, against published
// values: the moments of the 2024 equinoxes and solstices (the US Naval
// Observatory's "Earth's Seasons", to the minute), when the declination is 0
// or the obliquity, 23.44 degrees; and the equation of time's yearly
// extremes and zeros as almanacs give them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { nightSide, sunAltitude, sunPosition } from '../../map/web/solar.js';

describe('the Sun', () => {
    // One moment a line, the declination then, degrees.
    const SEASONS = [
        ['2024-03-20T03:06Z', 0],
        ['2024-06-20T20:51Z', 23.44],
        ['2024-09-22T12:44Z', 0],
        ['2024-12-21T09:20Z', -23.44],
    ];
    for (const [moment, declination] of SEASONS) {
        test(`declination at ${moment}: ${declination}`, () => {
            const got = sunPosition(new Date(moment)).declination;
            assert.ok(Math.abs(got - declination) < 0.02, `${got}`);
        });
    }

    // The equation of time (minutes, sundial ahead of the clock): its least
    // near 11 February, its most near 3 November, about zero in mid April,
    // mid June, the first days of September and at Christmas.
    const EQUATION = [
        ['2024-02-11T12:00Z', -14.2],
        ['2024-11-03T12:00Z', 16.4],
        ['2024-04-15T12:00Z', 0],
        ['2024-06-13T12:00Z', 0],
        ['2024-09-01T12:00Z', 0],
        ['2024-12-25T12:00Z', 0],
    ];
    for (const [moment, minutes] of EQUATION) {
        test(`equation of time at ${moment}: ${minutes} min`, () => {
            const got = sunPosition(new Date(moment)).equationOfTime;
            assert.ok(Math.abs(got - minutes) < 0.5, `${got}`);
        });
    }

    test('over the meridian where it is noon by the sundial', () => {
        // At 12:00 UTC with the sundial 16.4 min ahead, the Sun crossed
        // Greenwich 16.4 min ago: 4.1 degrees west of it.
        const november = sunPosition(Date.parse('2024-11-03T12:00Z'));
        assert.ok(Math.abs(november.longitude - -4.1) < 0.15, `${november.longitude}`);
        const midnight = sunPosition(Date.parse('2024-04-15T00:00Z'));
        assert.ok(Math.abs(Math.abs(midnight.longitude) - 180) < 0.15, `${midnight.longitude}`);
        assert.ok(midnight.longitude >= -180 && midnight.longitude < 180);
    });
});

describe('the night side', () => {
    const TIMES = ['2024-06-20T20:51Z', '2024-12-21T09:20Z', '2024-03-20T03:06Z', '2024-11-03T12:00Z'];
    for (const moment of TIMES) {
        test(`at ${moment}: the Sun on the terminator's horizon, the ring around the dark pole`, () => {
            const sun = sunPosition(Date.parse(moment));
            const { line, ring } = nightSide(sun, 2);
            assert.equal(line.length, 181);
            assert.deepEqual([line[0][1], line.at(-1)[1]], [-180, 180]);
            for (const point of line) assert.ok(Math.abs(sunAltitude(sun, point)) < 1e-6, `${point}`);
            const pole = ring.at(-1)[0];
            assert.equal(pole, sun.latitude > 0 ? -90 : 90);
            assert.ok(sunAltitude(sun, [pole, 0]) <= 0.02, 'the ring closes on the dark pole');
            assert.ok(sunAltitude(sun, [sun.latitude, sun.longitude]) > 89.99, 'the subsolar point');
        });
    }
});
