// transcript_test.js - what a screen reader is given of the program's output (web/transcript.js) under node.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const {barWords, heardAtWait} = require('../web/transcript.js');

const intro = 'Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...';
const pause = 'Druecken Sie eine beliebige Taste . . .';

// The bars of the worked rows: dashes for each two whole points, 50 marks in all.
test('the bar is heard as the number of its 50 marks that are filled', () => {
    const rows = [
        {label: '0', dashes: 0, expected: 'Balken: 0 von 50 Feldern gefuellt'},
        {label: '4.42728', dashes: 2, expected: 'Balken: 2 von 50 Feldern gefuellt'},
        {label: '15.8652', dashes: 7, expected: 'Balken: 7 von 50 Feldern gefuellt'},
        {label: '99.99', dashes: 49, expected: 'Balken: 49 von 50 Feldern gefuellt'},
        {label: '100', dashes: 50, expected: 'Balken: 50 von 50 Feldern gefuellt'},
    ];
    for (const row of rows)
        assert.strictEqual(barWords('-'.repeat(row.dashes) + '_'.repeat(50 - row.dashes)),
                           row.expected, row.label);
});

test('a line that only looks like a bar is heard as it is', () => {
    const rows = [
        {label: '49 marks', line: '-'.repeat(7) + '_'.repeat(42)},
        {label: '51 marks', line: '-'.repeat(7) + '_'.repeat(44)},
        {label: 'a dash after the blanks', line: '-'.repeat(7) + '_'.repeat(42) + '-'},
        {label: 'another mark', line: '-'.repeat(7) + '_'.repeat(42) + '='},
    ];
    for (const row of rows) {
        assert.strictEqual(barWords(row.line), null, row.label);
        assert.deepStrictEqual(heardAtWait(pause, row.line).lines, [row.line, pause], row.label);
    }
});

test('at each wait, the lines written since the last and the prompt, each once', () => {
    const result = 'abc und abc ergaenzen sich zu 15.8652%';
    const bar = '-'.repeat(7) + '_'.repeat(43);
    const rows = [
        {label: 'the first prompt', prompt: 'Gib bitte den ersten Namen ein:', lines: intro,
         expected: {lines: [intro, 'Gib bitte den ersten Namen ein:'],
                    waiting: 'Gib bitte den ersten Namen ein'}},
        {label: 'the second prompt', prompt: 'Gib bitte den zweiten Namen ein:', lines: '',
         expected: {lines: ['Gib bitte den zweiten Namen ein:'],
                    waiting: 'Gib bitte den zweiten Namen ein'}},
        {label: 'the pause', prompt: pause, lines: `${result}\n${bar}`,
         expected: {lines: [result, 'Balken: 7 von 50 Feldern gefuellt', pause], waiting: pause}},
        {label: 'blank lines left out', prompt: 'Gib:', lines: '\nx\n\n',
         expected: {lines: ['x', 'Gib:'], waiting: 'Gib'}},
        {label: 'nothing written', prompt: '', lines: '', expected: {lines: [], waiting: ''}},
    ];
    for (const row of rows)
        assert.deepStrictEqual(heardAtWait(row.prompt, row.lines), row.expected, row.label);
});

test('a long line (a pasted name) is cut short at 1000 characters', () => {
    const [line] = heardAtWait('', `${'x'.repeat(5000)} und y`).lines;
    assert.strictEqual(line, `${'x'.repeat(996)} ...`);
});
