// The map on another device: when the operator started Kelvora with a
// listener for the local network, the page served to this machine carries
// the address with its key (the meta tag kelvora-lan, filled in by the
// program), and shows it here as a link and a QR code, so that a tablet's
// camera takes it in one look. Pages served to another device never carry
// it, and neither does the page when no listener was asked for: then the
// section stays hidden.

import { encode } from './uqr.js';
import { pageCallRefusal } from './reply.js';

const SVG = 'http://www.w3.org/2000/svg';

// The QR code of `text` as an SVG element: one path of the dark modules on
// a light square with the four-module quiet zone the standard asks for.
export function qrSvg(text) {
    const { size, data } = encode(text, { border: 4 });
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', `0 0 ${size} ${size}`);
    svg.setAttribute('shape-rendering', 'crispEdges');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', `QR code of ${text}`);
    const back = document.createElementNS(SVG, 'rect');
    back.setAttribute('width', String(size));
    back.setAttribute('height', String(size));
    back.setAttribute('fill', '#ffffff');
    svg.append(back);
    let d = '';
    data.forEach((row, y) => row.forEach((dark, x) => {
        if (dark) d += `M${x} ${y}h1v1h-1z`;
    }));
    const modules = document.createElementNS(SVG, 'path');
    modules.setAttribute('d', d);
    modules.setAttribute('fill', '#000000');
    svg.append(modules);
    return svg;
}

// Fills `section` with the address of the page for other devices, or keeps
// it hidden when `address` is empty.
export function showOtherDevices(section, address) {
    section.replaceChildren();
    section.hidden = !address;
    if (!address) return;
    const title = document.createElement('h2');
    title.textContent = 'Other devices';
    const link = document.createElement('a');
    link.href = address;
    link.textContent = address;
    link.className = 'kelvora-lan-address';
    const note = document.createElement('p');
    note.textContent = 'Open this address on a tablet or phone of this network, or scan the code. '
        + 'Whoever has it can see the map: keep it to devices you trust.';
    const code = document.createElement('div');
    code.className = 'kelvora-lan-code';
    code.append(qrSvg(address));
    section.append(title, link, code, note);
}

// On another device's page, when it may not call: says so where the
// address would be, since a tablet shows no button's title.
export function showCallRefusal(section, refusal) {
    const title = document.createElement('h2');
    title.textContent = 'Call disabled';
    const note = document.createElement('p');
    note.className = 'kelvora-call-refusal';
    note.textContent = `Calling a station: ${refusal}.`;
    section.replaceChildren(title, note);
    section.hidden = false;
}

const meta = document.querySelector('meta[name="kelvora-lan"]');
const section = document.getElementById('other-devices');
const refusal = pageCallRefusal();
if (section && refusal) showCallRefusal(section, refusal);
else if (section) showOtherDevices(section, meta ? meta.getAttribute('content') : '');
