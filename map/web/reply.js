// Calling a station from the page: a POST of /reply, which makes the program
// send WSJT-X its Reply for the call's last decode, as a double-click on
// that decode in WSJT-X would. The program takes it only with the page's own
// token (written into index.html's kelvora-token meta tag when it serves the
// page), in the X-Kelvora-Token header, as JSON.

// What the program's answer means, by its status.
const ANSWERS = {
    204: 'sent: WSJT-X takes the call',
    400: 'refused: the program could not read the request',
    403: 'refused by the program',
    404: 'not found: no decode of that call is kept',
    409: 'not sent: no such WSJT-X instance',
};

function token() {
    const meta = document.querySelector('meta[name="kelvora-token"]');
    return meta ? meta.content : '';
}

// Why calling is off on this page, or null when it is on: the program
// serves another device's page with kelvora-remote "no-call" (and no
// token) unless the operator let other devices call.
export const REMOTE_NO_CALL = 'only on the machine running Kelvora';

// Whether this page was served to another device than the program's own
// machine (the program fills in kelvora-remote for those pages only).
export function servedElsewhere(doc = globalThis.document) {
    const meta = doc ? doc.querySelector('meta[name="kelvora-remote"]') : null;
    return Boolean(meta && meta.content);
}
export function pageCallRefusal(doc = globalThis.document) {
    const meta = doc ? doc.querySelector('meta[name="kelvora-remote"]') : null;
    return meta && meta.content === 'no-call' ? REMOTE_NO_CALL : null;
}

// The instance to send to, of those `ids` that heard `call`: the one on
// `band` when one instance is, else the first (the program keeps them
// newest first).
export function replyTarget(ids, band, instances) {
    const onBand = ids.filter((id) => instances.some((instance) => instance.id === id && instance.band === band));
    return onBand.length > 0 ? onBand[0] : ids[0];
}

// Asks the program to call `call` through instance `id`; resolves with
// { ok, text }: what the program answered, as the page shows it.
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
        return { ok: false, text: 'no answer from Kelvora' };
    }
    const text = ANSWERS[response.status] ?? `not sent: the program answered ${response.status}`;
    return { ok: response.status === 204, text };
}

// Why a call cannot be called, or null when it can: `replies` is whether the
// program says which calls can be, `ids` the instances that can, `page` why
// this page may call none (pageCallRefusal).
export function whyNoReply(replies, ids, page = pageCallRefusal()) {
    if (page) return page;
    if (!replies) return 'this Kelvora does not call stations';
    if (ids.length === 0) return 'no decode of this call is kept';
    return null;
}

// A "Call" button for `call` heard on `band`; `ids` the instances holding its
// decode. `show(text, ok)` is told what the program answered.
export function callButton({ call, band, ids, replies, instances, show }) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'kelvora-call-button';
    button.textContent = 'Call';
    const reason = whyNoReply(replies, ids);
    if (reason) {
        button.disabled = true;
        button.title = reason;
        return button;
    }
    button.title = `Call ${call} from WSJT-X`;
    button.addEventListener('click', async (event) => {
        event.stopPropagation();
        button.disabled = true;
        const { ok, text } = await sendReply(call, replyTarget(ids, band, instances));
        button.disabled = false;
        show(`${call}: ${text}`, ok);
    });
    return button;
}
