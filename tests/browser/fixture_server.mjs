// A small HTTP server of the browser tests' own, on 127.0.0.1 and a port the
// system picks: it serves the map's built-in files from the build's list of
// them (map/embed_files.py writes it) and a /squares.geojson the test sets,
// with the headers the program gives the page's responses; the page's token
// written into its kelvora-token meta tag, as the program writes it; and a
// POST /reply that keeps what it was sent and answers as the test says.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';

export const PAGE_SECURITY_POLICY = "default-src 'self'";

function manifestPath() {
    const path = process.env.KELVORA_MAP_MANIFEST;
    if (!path) throw new Error('KELVORA_MAP_MANIFEST is not set: ctest sets it to build/<preset>/map/embedded_files.json');
    return path;
}

export class FixtureServer {
    constructor() {
        this.files = new Map();
        for (const { target, type, path } of JSON.parse(readFileSync(manifestPath(), 'utf8'))) {
            this.files.set(target, { type, body: readFileSync(path) });
        }
        this.collection = { type: 'FeatureCollection', features: [] };
        this.answering = true;  // false: /squares.geojson answers 503, as when the program is gone
        this.requests = [];     // every target asked for, in order
        this.token = 'ab'.repeat(32);  // written into the page, as the program writes its own
        this.replyStatus = 204;        // the answer to POST /reply
        this.replyBody = '';           // its body (text/plain when there is one)
        this.replies = [];             // each POST /reply as { headers, body }
        this.highlightCalls = false;   // the program's "Colour calls in WSJT-X"
        this.settingsPosts = [];       // each POST /settings as { headers, body }
    }

    async start() {
        this.server = createServer((request, response) => this._answer(request, response));
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.origin = `http://127.0.0.1:${this.server.address().port}`;
        return this;
    }

    async stop() {
        this.server.closeAllConnections();
        await new Promise((resolve) => this.server.close(resolve));
    }

    _answer(request, response) {
        const target = request.url;
        this.requests.push(target);
        if (request.method === 'POST' && target === '/reply') {
            const chunks = [];
            request.on('data', (chunk) => chunks.push(chunk));
            request.on('end', () => {
                this.replies.push({ headers: request.headers, body: Buffer.concat(chunks).toString('utf8') });
                const body = Buffer.from(this.replyBody, 'utf8');
                response.writeHead(this.replyStatus, body.length > 0
                    ? { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': body.length }
                    : { 'Content-Length': 0 });
                response.end(body);
            });
            return;
        }
        if (request.method === 'POST' && target === '/settings') {
            const chunks = [];
            request.on('data', (chunk) => chunks.push(chunk));
            request.on('end', () => {
                const text = Buffer.concat(chunks).toString('utf8');
                this.settingsPosts.push({ headers: request.headers, body: text });
                const asked = JSON.parse(text);
                if (typeof asked.highlightCalls === 'boolean') this.highlightCalls = asked.highlightCalls;
                const answer = Buffer.from(JSON.stringify({ highlightCalls: this.highlightCalls, highlightsSent: 0,
                                                            highlightPasses: 0 }));
                response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': answer.length });
                response.end(answer);
            });
            return;
        }
        let type;
        let body;
        if (target === '/' && this.files.has('/')) {
            type = this.files.get('/').type;
            body = Buffer.from(this.files.get('/').body.toString('utf8')
                .replace('<meta name="kelvora-token" content="">', `<meta name="kelvora-token" content="${this.token}">`));
        } else if (target === '/squares.geojson' && this.answering) {
            type = 'application/geo+json';
            body = Buffer.from(JSON.stringify(this.collection));
        } else if (this.files.has(target)) {
            ({ type, body } = this.files.get(target));
        } else {
            response.writeHead(target === '/squares.geojson' ? 503 : 404, { 'Content-Length': 0 });
            response.end();
            return;
        }
        response.writeHead(200, {
            'Content-Type': type,
            'Content-Length': body.length,
            'Content-Security-Policy': PAGE_SECURITY_POLICY,
            'X-Content-Type-Options': 'nosniff',
        });
        response.end(body);
    }
}
