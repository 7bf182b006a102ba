// The page's reading of the program: the map's data fetched every 10 seconds
// (as the Google Earth network link refreshes), each answer parsed only when
// it differs from the last, and the program's other files fetched once.

import { parseDocument } from './squares-data.js';

export const REFRESH_MS = 10000;

export async function fetchText(target) {
    const response = await fetch(target, { cache: 'no-store' });
    if (!response.ok) throw new Error(`${target}: ${response.status}`);
    return response.text();
}

// Fetches `target`, then waits REFRESH_MS before the next fetch, so a slow
// answer never overlaps the next request. A new answer is parsed
// (parseDocument, which keeps what it can of the last one's features) and
// handed to onDocument; an answer byte for byte as the last (nothing heard,
// no minute passed) only to onSame. Only a failed fetch, or an answer that
// is no JSON, goes to onOffline: a fault in drawing is thrown on, where it
// is seen.
export function pollDocument(target, { onDocument, onSame, onOffline }) {
    let lastText = null;
    let kept = new Map();
    async function poll() {
        let parsed;
        let text;
        try {
            text = await fetchText(target);
            if (text !== lastText) parsed = parseDocument(text, kept);
        } catch {
            onOffline();
            return;
        } finally {
            setTimeout(poll, REFRESH_MS);
        }
        if (text === lastText) {
            onSame();
            return;
        }
        lastText = text;
        kept = parsed.kept;
        onDocument(parsed.collection);
    }
    poll();
}
