// screen_test.js - the page's screen (web/screen.js) under node, on a headless xterm.js, with the line editing writing to it.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const {LineDiscipline} = require('../web/line.js');
const {TerminalScreen} = require('../web/screen.js');

let Terminal = null;
try {
    ({Terminal} = require('@xterm/headless'));
} catch {
    // skipped below, naming what is missing
}
const missing = Terminal ? false
                         : 'npm @xterm/headless (tests/package.json, built by the web preset)';

const PROMPT = 'Gib bitte den Namen ein: '; // 25 columns
const encoder = new TextEncoder();
const decoder = new TextDecoder();
const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
// Waits a moment, and then until all that the line editing has queued is on
// the screen (at most five seconds: a loaded machine takes its time).
async function settle(line = null) {
    await pause(30);
    for (let quiet = 0, waited = 0; line && quiet < 3 && waited < 5000; waited += 5) {
        quiet = line.out.idle() ? quiet + 1 : 0;
        await pause(5);
    }
}

// The buffer's lines, each with the rows it was wrapped over joined, and
// where the cursor stands: its line, and its cells from that line's start.
function readBack(term) {
    const buffer = term.buffer.active;
    const lines = [];
    let cursor = null;
    const cursorRow = buffer.baseY + buffer.cursorY;
    for (let i = 0; i < buffer.length; i++) {
        const row = buffer.getLine(i);
        const next = buffer.getLine(i + 1);
        const text = row.translateToString(!(next && next.isWrapped));
        if (row.isWrapped && lines.length)
            lines[lines.length - 1].text += text;
        else
            lines.push({text, rows: 0});
        const last = lines[lines.length - 1];
        if (i === cursorRow)
            cursor = {line: lines.length - 1, cells: last.rows * term.cols + buffer.cursorX};
        last.rows++;
    }
    while (lines.length > cursor.line + 1 && !lines[lines.length - 1].text.trim())
        lines.pop();
    return {lines: lines.map(line => line.text.trimEnd()), cursor};
}

// A program that reads `reads` lines after the prompt, on a terminal of
// `cols` by `rows`; the steps are typed keys, inserted text, the caret
// moved, a tap on a row and column of the buffer, and changes of width.  Gives the lines read and the screen.
async function session({cols, rows = 10, scrollback = 100, before = '', reads = 1, steps}) {
    const term = new Terminal({cols, rows, scrollback, convertEol: true, reflowCursorLine: true,
                               allowProposedApi: true});
    term.write('\x1b[?45h'); // reverse wrap-around, as the page sets it
    const screen = new TerminalScreen(term);
    const line = new LineDiscipline(screen);
    const got = [];
    line.write(encoder.encode(before));
    (async () => {
        for (let i = 0; i < reads; i++) {
            line.write(encoder.encode(PROMPT));
            await line.lineSize();
            got.push(decoder.decode(line.takeLine()));
        }
    })();
    await settle(line);
    for (const [how, data] of steps) {
        if (how === 'keys')
            line.typedKeys(data);
        else if (how === 'text')
            line.insertedText(data);
        else if (how === 'caret')
            line.caretTo(data);
        else if (how === 'tap')
            line.tappedAt(screen.placeOf(...data));
        else {
            term.resize(data, rows);
            screen.resized();
            line.resized();
        }
        await settle(line);
    }
    return {got, screen: readBack(term)};
}

const name = 'Kim Müller-Lüdenscheidt'; // with the prompt, 48 columns

const rows = [
    // {label, terminal, steps, the screen's last line, the cursor's cells in it
    // (where not after it)}
    {label: 'a line wrapped over two rows', terminal: {cols: 30}, steps: [['text', name]],
     last: PROMPT + name},
    {label: 'Backspace back over the end of a wrapped row', terminal: {cols: 30},
     steps: [['text', name], ['keys', '\x7f'.repeat(20)], ['keys', 'x']],
     last: PROMPT + name.slice(0, -20) + 'x'},
    {label: 'a wide character moved to the next row, and Backspace over it',
     terminal: {cols: 30}, steps: [['text', 'abcd漢e'], ['keys', '\x7f\x7f']],
     last: PROMPT + 'abcd'},
    {label: 'wider: one row from two, then a letter and two Backspaces', terminal: {cols: 30},
     steps: [['text', name], ['resize', 80], ['keys', 'x\x7f\x7f']],
     last: PROMPT + name.slice(0, -1)},
    {label: 'narrower: three rows from one, then a letter and two Backspaces',
     terminal: {cols: 80}, steps: [['text', name], ['resize', 20], ['keys', 'x\x7f\x7f']],
     last: PROMPT + name.slice(0, -1)},
    {label: 'narrower and wider again, then a letter', terminal: {cols: 52},
     steps: [['text', name], ['resize', 30], ['resize', 52], ['keys', 'x']],
     last: PROMPT + name + 'x'},
    {label: 'Backspace to the prompt after a change of width keeps the prompt',
     terminal: {cols: 30}, steps: [['text', 'Kim'], ['resize', 12], ['keys', '\x7f'.repeat(5)],
                                   ['keys', 'A']], last: PROMPT + 'A'},
    {label: 'the second prompt: Backspace over all of its answer keeps it',
     terminal: {cols: 40, reads: 2}, steps: [['keys', 'a\r'], ['keys', 'Bo\x7f\x7f\x7f'],
                                            ['keys', 'C']],
     last: PROMPT + 'C'},
    {label: 'rows dropped from the scrollback meanwhile', terminal: {cols: 30, rows: 5,
                                                                     scrollback: 3,
                                                                     before: 'x\n'.repeat(20)},
     steps: [['text', name], ['keys', '\x7f\x7f\x7f']], last: PROMPT + name.slice(0, -3)},
    // the caret, where the terminal draws it
    {label: 'the caret on a wrapped line\'s second row', terminal: {cols: 30},
     steps: [['text', name], ['caret', 10]], last: PROMPT + name, cursor: PROMPT.length + 10},
    {label: 'the caret at a row\'s end: the cursor at the next row\'s start', terminal: {cols: 30},
     steps: [['text', name], ['caret', 5]], last: PROMPT + name, cursor: 30},
    {label: 'a letter at the caret on the row before, the rest wrapped again',
     terminal: {cols: 30}, steps: [['text', name], ['caret', 3], ['keys', 'X']],
     last: PROMPT + name.slice(0, 3) + 'X' + name.slice(3), cursor: PROMPT.length + 4},
    {label: 'Backspace at the caret across a row\'s end', terminal: {cols: 30},
     steps: [['text', name], ['caret', 6], ['keys', '\x7f\x7f']],
     last: PROMPT + name.slice(0, 4) + name.slice(6), cursor: PROMPT.length + 4},
    {label: 'the caret after a wide character', terminal: {cols: 40},
     steps: [['text', 'ab漢cd'], ['caret', 3]], last: PROMPT + 'ab漢cd', cursor: PROMPT.length + 4},
    {label: 'the caret kept through a change of width', terminal: {cols: 30},
     steps: [['text', name], ['caret', 10], ['resize', 80], ['keys', 'x']],
     last: PROMPT + name.slice(0, 10) + 'x' + name.slice(10), cursor: PROMPT.length + 11},
    {label: 'the caret kept through a narrower width', terminal: {cols: 80},
     steps: [['text', name], ['caret', 10], ['resize', 20]], last: PROMPT + name,
     cursor: PROMPT.length + 10},
    {label: 'a tap on the second row of a wrapped line', terminal: {cols: 30},
     steps: [['text', name], ['tap', [1, 3]], ['keys', 'x']],
     last: PROMPT + name.slice(0, 8) + 'x' + name.slice(8), cursor: PROMPT.length + 9},
    {label: 'a tap on the prompt puts the caret at the line\'s start', terminal: {cols: 40},
     steps: [['text', 'Kim'], ['tap', [0, 4]], ['keys', 'x']], last: PROMPT + 'xKim',
     cursor: PROMPT.length + 1},
];

test('what the screen shows of the line, on a terminal', {skip: missing}, async t => {
    for (const row of rows) {
        await t.test(row.label, async () => {
            const {screen} = await session({...row.terminal, steps: row.steps});
            const last = screen.lines[screen.lines.length - 1];
            assert.strictEqual(last, row.last);
            // (every last line here is of characters one cell wide, but for 漢)
            const width = [...row.last].length + (row.last.includes('漢') ? 1 : 0);
            assert.deepStrictEqual(screen.cursor, {line: screen.lines.length - 1,
                                                   cells: row.cursor ?? width});
        });
    }
});

test('a line longer than the screen, its start out of sight, is read whole after a change of width',
     {skip: missing}, async () => {
         const long = 'Anna Lena '.repeat(20); // 8 rows of 30, on a screen of 4
         const {got} = await session({cols: 30, rows: 4, steps: [['text', long], ['resize', 50],
                                                                   ['keys', '\x7f\x7fz\r']]});
         assert.deepStrictEqual(got, [long.slice(0, -2) + 'z']);
     });
