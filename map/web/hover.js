// The text of a square: on hover its grid, age, distance and bearing from
// the own station, what the log says of it per band, and its calls with
// their bands, each marked when it was worked before; on a click the same
// with a "Call" button beside each call. Every string from the document
// reaches the page as text (textContent), never as markup.

import { describeGreatCircle, greatCircle } from './great-circle.js';
import { neededLines } from './needed.js';
import { callButton } from './reply.js';

const WORKED_TEXTS = { band: 'worked', other: 'worked on another band' };

function span(className, text) {
    const element = document.createElement('span');
    element.className = className;
    element.textContent = text;
    return element;
}

// The calls, each with its band when it is known and its mark when worked;
// without any band or mark, the calls alone.
function describeCalls(square, element, actions) {
    const plain = square.callBands.every((band) => band === null) && square.callsWorked.every((w) => w === null);
    if (plain && !actions) {
        element.textContent = square.calls.join(' ');
        return;
    }
    square.calls.forEach((call, i) => {
        if (i > 0 && !actions) element.append(' ');
        const item = document.createElement(actions ? 'div' : 'span');
        item.className = 'kelvora-call';
        item.textContent = call;
        if (square.callBands[i] !== null) item.append(' ', span('kelvora-call-band', square.callBands[i]));
        const worked = square.callsWorked[i];
        if (worked !== null) {
            item.classList.add(`kelvora-worked-${worked}`);
            item.append(' ', span('kelvora-call-worked', `(${WORKED_TEXTS[worked]})`));
        }
        if (actions) item.append(' ', actions(call, i));
        element.append(item);
    });
}

// `context`: { station (the own station or null), replies, instances, show }.
export function describeSquare(square, context, withActions = false) {
    const box = document.createElement('div');
    box.append(span('kelvora-grid', square.grid), span('kelvora-age', `${square.age} min ago`));
    if (context.station) {
        const distance = document.createElement('div');
        distance.className = 'kelvora-distance';
        distance.textContent = describeGreatCircle(greatCircle(context.station.centre, square.centre));
        box.append(distance);
    }
    const lines = neededLines(square);
    if (lines.length > 0) {
        const needed = document.createElement('div');
        needed.className = 'kelvora-needed';
        for (const line of lines) needed.append(span('kelvora-needed-line', line));
        box.append(needed);
    }
    const calls = document.createElement('div');
    calls.className = 'kelvora-calls';
    box.append(calls);
    if (!withActions) {
        describeCalls(square, calls, null);
        return box;
    }
    // What the program answered a Call shows here and beside the roster.
    const answer = document.createElement('div');
    answer.className = 'kelvora-reply-answer';
    answer.setAttribute('role', 'status');
    const show = (text, ok) => {
        answer.textContent = text;
        answer.classList.toggle('kelvora-failed', !ok);
        context.show(text, ok);
    };
    describeCalls(square, calls, (call, i) => callButton({
        call, band: square.callBands[i], ids: square.callsReply[i], replies: context.replies,
        instances: context.instances, show,
    }));
    box.append(answer);
    return box;
}
