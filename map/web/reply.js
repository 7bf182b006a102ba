// Calling a station from the page: a POST of /reply, which makes the program
// send WSJT-X its Reply for the call's last decode, as a double-click on
// that decode in WSJT-X would. The program takes it only with the page's own
// token (written into index.html's kelvora-token meta tag when it serves the
// page), in the X-Kelvora-Token header, as JSON.
//
// The program answers at once and cannot know whether WSJT-X acted on the
// Reply: WSJT-X takes one only with Settings > Reporting > Accept UDP
// requests ticked, and then says so by the Status that sets its DX call. So
// after a Reply was sent the page reads the map's data again every
// POLL_MS until that instance's DX call is the call ("took"), or says after
// TAKE_MS that it was not taken. An instance whose DX call already was the
// call reads as having taken it: WSJT-X is set to work it either way.

import { readInstances } from './squares-data.js';

// The name the page gives the WSJT-X instance `id`, in these texts and in
// the panel: WSJT-X calls itself "WSJT-X", or "WSJT-X - " and the rig name
// the operator started it with (--rig-name, one per radio); that shows as
// "WSJT-X (IC7300)", the way one says which of one's radios is meant. Any
// other Id (JTDX's, MSHV's, one with nothing after " - ") shows as it is.
export function instanceName(id) {
    const at = id.indexOf(' - ');
    const rig = at > 0 ? id.slice(at + 3).trim() : '';
    return rig ? `${id.slice(0, at)} (${rig})` : id;
}

export const POLL_MS = 500;   // how often the map's data is read while a Reply waits
export const TAKE_MS = 5000;  // how long WSJT-X has to take it: it sends its Status within milliseconds

// What the program's refusals mean, by their status.
const REFUSALS = {
    400: 'refused: the program could not read the request',
    403: 'refused by the program',
    404: 'not found: no decode of that call is kept',
    409: 'not sent: no such WSJT-X instance',
};
const SILENT_BODY = 'silent';  // the program's 409 for a silent instance says so in its body

function token() {
    const meta = document.querySelector('meta[name="kelvora-token"]');
    return meta ? meta.content : '';
}

// What another device's page says of Call when it may not call.
export const REMOTE_NO_CALL = 'only on the machine running Kelvora';

// Whether this page was served to another device than the program's own
// machine (the program fills in kelvora-remote for those pages only).
export function servedElsewhere(doc = globalThis.document) {
    const meta = doc ? doc.querySelector('meta[name="kelvora-remote"]') : null;
    return Boolean(meta && meta.content);
}

// Why calling is off on this page, or null when it is on: the program
// serves another device's page with kelvora-remote "no-call" (and no
// token) unless the operator let other devices call.
export function pageCallRefusal(doc = globalThis.document) {
    const meta = doc ? doc.querySelector('meta[name="kelvora-remote"]') : null;
    return meta && meta.content === 'no-call' ? REMOTE_NO_CALL : null;
}

const silent = (id, instances) => instances.some((instance) => instance.id === id && instance.silent);

// Why the instances `ids` cannot take a call: each is silent.
function silentText(ids) {
    return `${ids.map(instanceName).join(', ')} ${ids.length > 1 ? 'are' : 'is'} silent: not heard for 45 s`;
}

// The instance to send to, of those `ids` that heard `call`: of those not
// silent, the one on `band` when one instance is, else the first (the
// program keeps them newest first); a silent one only when all are.
export function replyTarget(ids, band, instances) {
    const heard = ids.filter((id) => !silent(id, instances));
    const candidates = heard.length > 0 ? heard : ids;
    const onBand = candidates.filter((id) => instances.some((instance) => instance.id === id && instance.band === band));
    return onBand.length > 0 ? onBand[0] : candidates[0];
}

// The texts of what happened to a Reply for `call` sent to instance `id`.
export const replyTexts = {
    waiting: (call, id) => `${call}: sent to ${instanceName(id)}, waiting for WSJT-X to take it`,
    took: (call, id) => `${instanceName(id)} took ${call}`,
    notTaken: (call, id) =>
        `${call}: sent to ${instanceName(id)}, not taken: is Settings > Reporting > Accept UDP requests on?`,
};

// Asks the program to call `call` through instance `id`; resolves with
// { sent, text }: `sent` when the program sent the Reply (204), `text` what
// the page shows of the answer.
export async function sendReply(call, id) {
    let response;
    try {
        response = await fetch('/reply', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Kelvora-Token': token() },
            body: JSON.stringify({ call, id }),
            cache: 'no-store',
        });
    } catch {
        return { sent: false, text: `${call}: no answer from Kelvora` };
    }
    if (response.status === 204) return { sent: true, text: replyTexts.waiting(call, id) };
    let body = '';
    try {
        body = await response.text();
    } catch {
        // the refusal's text is all there is to say
    }
    if (response.status === 409 && body === SILENT_BODY) return { sent: false, text: `${call}: not sent: ${silentText([id])}` };
    return { sent: false, text: `${call}: ${REFUSALS[response.status] ?? `not sent: the program answered ${response.status}`}` };
}

// The instances of the map's data as the program has them now.
async function readNow() {
    const response = await fetch('/squares.geojson', { cache: 'no-store' });
    if (!response.ok) throw new Error(`/squares.geojson: ${response.status}`);
    return readInstances(await response.json());
}

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Resolves true once the instance `id` shows `call` as its DX call, false
// when TAKE_MS pass first. `read()` resolves with the instances as
// readInstances gives them (a failed read counts as not yet); `wait(ms)`
// resolves after ms; `now()` is the time in ms.
export async function awaitTaken(call, id, { read = readNow, wait = pause, now = Date.now } = {}) {
    const deadline = now() + TAKE_MS;
    for (;;) {
        let instances = [];
        try {
            instances = await read();
        } catch {
            // offline for a moment: read again
        }
        if (instances.some((instance) => instance.id === id && instance.dxCall === call)) return true;
        if (now() >= deadline) return false;
        await wait(POLL_MS);
    }
}

// Why a call cannot be called, or null when it can: `replies` is whether the
// program says which calls can be, `ids` the instances that can, `instances`
// the document's (a silent one cannot), `page` why this page may call none
// (pageCallRefusal).
export function whyNoReply(replies, ids, instances = [], page = pageCallRefusal()) {
    if (page) return page;
    if (!replies) return 'this Kelvora does not call stations';
    if (ids.length === 0) return 'no decode of this call is kept';
    if (ids.every((id) => silent(id, instances))) return silentText(ids);
    return null;
}

// Only the latest Call's outcome is shown: an earlier one still waiting for
// WSJT-X says nothing more.
let latestCall = 0;

// A "Call" button for `call` heard on `band`; `ids` the instances holding its
// decode. `show(text, ok)` is told what the program answered, then what
// WSJT-X did.
export function callButton({ call, band, ids, replies, instances, show }) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'kelvora-call-button';
    button.textContent = 'Call';
    const reason = whyNoReply(replies, ids, instances);
    if (reason) {
        button.disabled = true;
        button.title = reason;
        return button;
    }
    button.title = `Call ${call} from WSJT-X`;
    button.addEventListener('click', async (event) => {
        event.stopPropagation();
        button.disabled = true;
        const mine = ++latestCall;
        const id = replyTarget(ids, band, instances);
        const { sent, text } = await sendReply(call, id);
        button.disabled = false;
        if (mine !== latestCall) return;
        show(text, sent);
        if (!sent) return;
        const took = await awaitTaken(call, id);
        if (mine !== latestCall) return;
        show(took ? replyTexts.took(call, id) : replyTexts.notTaken(call, id), took);
    });
    return button;
}
