// The page's choices beside the map: the time window, the grey line, the
// paths (none, to the squares still needed, to the one selected, to all),
// the roster, the colouring and the theme. Each control shows the choice it was
// given and reports a change as (name, value).

import { WINDOWS } from './settings.js';

const PATH_CHOICES = [['off', 'none'], ['needed', 'to needed'], ['selected', 'to selected'], ['all', 'to all']];

function labelled(text, control) {
    const label = document.createElement('label');
    label.append(text, ' ', control);
    return label;
}

function select(name, choices, value, onChange) {
    const element = document.createElement('select');
    element.name = name;
    for (const [choice, text] of choices) {
        const option = document.createElement('option');
        option.value = String(choice);
        option.textContent = text;
        element.append(option);
    }
    element.value = String(value);
    element.addEventListener('change', () => {
        const chosen = choices.find(([choice]) => String(choice) === element.value)[0];
        onChange(name, chosen);
    });
    return element;
}

function checkbox(name, checked, onChange) {
    const element = document.createElement('input');
    element.type = 'checkbox';
    element.name = name;
    element.checked = checked;
    element.addEventListener('change', () => onChange(name, element.checked));
    return element;
}

export class Options {
    constructor(element, settings, onChange) {
        element.classList.add('kelvora-options');
        const window = select('window', WINDOWS.map((m) => [m, `last ${m} min`]), settings.window, onChange);
        this._colourBy = labelled('Colour by',
            select('colourBy', [['age', 'last heard'], ['needed', 'needed']], settings.colourBy, onChange));
        this._colourBy.hidden = true;
        element.append(
            labelled('Show', window),
            labelled('Grey line', checkbox('greyLine', settings.greyLine, onChange)),
            labelled('Paths', select('paths', PATH_CHOICES, settings.paths, onChange)),
            labelled('Roster', checkbox('roster', settings.roster, onChange)),
            this._colourBy,
            labelled('Theme', select('theme', [['auto', 'as the system'], ['light', 'light'], ['dark', 'dark']],
                settings.theme, onChange)),
        );
    }

    // Shows the choice of colouring once the program reads the log.
    setLog(hasLog) {
        this._colourBy.hidden = !hasLog;
    }
}
