// How an alert reaches the operator: a short tone made in the page (Web
// Audio), or the words spoken (speechSynthesis), and a desktop notification
// when the operator allowed them. One call of ring() is one signal: the
// summary of one document's alerts (alerts.js), never a stream.

const TONE_HZ = 880;      // A5: clear over a receiver's hiss
const TONE_SECONDS = 0.25;

export class AlertSignals {
    // `win`: the window whose AudioContext, speechSynthesis and
    // Notification are used (the page's own; a test replaces them).
    constructor(win = window) {
        this._window = win;
        this._audio = null;
    }

    // Asks for notifications once, when the operator first chooses an alert
    // (a browser asks only in answer to the user's own action).
    askPermission() {
        const Notification = this._window.Notification;
        if (Notification && Notification.permission === 'default') {
            try {
                const asked = Notification.requestPermission();
                if (asked && typeof asked.catch === 'function') asked.catch(() => {});
            } catch {
                // an older browser without the promise form: nothing to ask
            }
        }
    }

    // Gives `signal` ({ title, words, lines }) with `sound` ('tone',
    // 'speech' or 'none').
    ring(signal, sound) {
        if (sound === 'tone') this._tone();
        else if (sound === 'speech') this._speak(signal.words);
        this._notify(signal);
    }

    _tone() {
        const AudioContext = this._window.AudioContext || this._window.webkitAudioContext;
        if (!AudioContext) return;
        try {
            if (!this._audio) this._audio = new AudioContext();
            const audio = this._audio;
            if (audio.state === 'suspended' && audio.resume) audio.resume();
            const oscillator = audio.createOscillator();
            const gain = audio.createGain();
            oscillator.type = 'sine';
            oscillator.frequency.value = TONE_HZ;
            // A soft start and end, so that the tone does not click.
            const start = audio.currentTime;
            gain.gain.setValueAtTime(0, start);
            gain.gain.linearRampToValueAtTime(0.3, start + 0.02);
            gain.gain.linearRampToValueAtTime(0, start + TONE_SECONDS);
            oscillator.connect(gain);
            gain.connect(audio.destination);
            oscillator.start(start);
            oscillator.stop(start + TONE_SECONDS);
        } catch {
            // no audio device: the notification still says it
        }
    }

    _speak(words) {
        const synthesis = this._window.speechSynthesis;
        const Utterance = this._window.SpeechSynthesisUtterance;
        if (!synthesis || !Utterance) return;
        synthesis.speak(new Utterance(words));
    }

    _notify(signal) {
        const Notification = this._window.Notification;
        if (!Notification || Notification.permission !== 'granted') return;
        try {
            // One tag: a newer alert takes the place of the one still shown.
            new Notification(signal.title, { body: signal.lines.join('\n'), tag: 'kelvora-alert' });
        } catch {
            // a browser that shows notifications only from a service worker
        }
    }
}
