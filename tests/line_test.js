// line_test.js - the page's line editing (web/line.js) under node: what reads get, what the screen shows.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const {LineDiscipline, keyLength, lastClusterLength} = require('../web/line.js');

// A terminal of one endless row: the text written at the cursor, over what
// is there, where the line editing's moves put the cursor (goTo also cuts
// the text back there).  Writes are taken in a moment later, as xterm.js
// takes them; `most` is the most that ever waited.
class Screen {
    constructor() {
        this.text = '';
        this.cursor = 0;
        this.waiting = 0;
        this.most = 0;
    }

    write(data, done) {
        const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
        this.waiting += data.length;
        this.most = Math.max(this.most, this.waiting);
        setImmediate(() => {
            this.waiting -= data.length;
            const move = /^\x1b\[(goto|place) (\d+)\]$/.exec(text);
            if (move) {
                this.cursor = Number(move[2]);
                if (move[1] === 'goto')
                    this.text = this.text.slice(0, this.cursor);
            } else {
                this.text = this.text.slice(0, this.cursor) + text +
                            this.text.slice(this.cursor + text.length);
                this.cursor += text.length;
            }
            done();
        });
    }

    here() {
        return {at: this.cursor};
    }

    caretHere() {
        return this.here();
    }

    goTo(place) {
        return `\x1b[goto ${place.at}]`;
    }

    placeAt(place) {
        return `\x1b[place ${place.at}]`;
    }

    lineHead() {
        const start = this.text.lastIndexOf('\n', this.cursor - 1) + 1;
        return {text: this.text.slice(start, this.cursor), start: {at: start}};
    }

    backTo(start) {
        return this.goTo(start);
    }

    textBetween(from, to) {
        return this.text.slice(from.at, to.at);
    }
}

const PROMPT = 'Name: ';
const encoder = new TextEncoder();
const decoder = new TextDecoder();
const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
// Waits a moment, and then until all that the line editing has queued is on
// the screen (at most five seconds: a loaded machine takes its time).
async function settle(line = null) {
    await pause(20);
    for (let quiet = 0, waited = 0; line && quiet < 3 && waited < 5000; waited += 5) {
        quiet = line.out.idle() ? quiet + 1 : 0;
        await pause(5);
    }
}

// Runs the input against a program that does `program` in turn: 'read' (a
// line, after its prompt) or 'pause' (a key, after its text, then a line
// feed).  The steps: keys typed, text inserted at the caret, a paste (text
// that comes whole), a composition begun, the text field's edit (its text
// from start to end replaced, its caret then), its caret moved, a tap on
// the screen.  Gives the lines read, the screen and where its cursor is.
async function session(steps, program) {
    const screen = new Screen();
    const line = new LineDiscipline(screen);
    const got = [];
    const running = (async () => {
        for (const step of program) {
            if (step === 'read') {
                line.write(encoder.encode(PROMPT));
                await line.lineSize();
                got.push(decoder.decode(line.takeLine()));
            } else {
                line.write(encoder.encode('Taste '));
                await line.key();
                line.write(encoder.encode('\n'));
            }
        }
    })();
    for (const [how, ...data] of steps) {
        if (how === 'keys')
            line.typedKeys(data[0]);
        else if (how === 'text')
            line.insertedText(data[0]);
        else if (how === 'paste' || how === 'compose')
            line.textComing();
        if (how === 'paste')
            line.insertedText(data[0]);
        else if (how === 'field')
            line.fieldEdited(...data);
        else if (how === 'caret')
            line.caretTo(data[0]);
        else if (how === 'tap')
            line.tappedAt({at: data[0]});
        await settle(line);
    }
    await Promise.race([running, settle()]);
    await settle(line);
    return {lines: got, screen: screen.text, cursor: screen.cursor, most: screen.most,
            field: line.fieldText(), fieldCaret: line.fieldCaret()};
}

const long = 'Anna Lena Müller 😀 '.repeat(6000); // 120,000 code units, echoed in many pieces

const rows = [
    // {label, steps, lines read, screen (where given)}
    {label: 'typed keys and Backspace', steps: [['keys', 'a'], ['keys', 'b'], ['keys', 'x'],
        ['keys', '\x7f'], ['keys', 'c'], ['keys', '\r']], lines: ['abc'],
     screen: `${PROMPT}abc\r\n`},
    {label: 'Backspaces and keys after them in one piece',
     steps: [['text', 'abcd'], ['keys', '\x7f\x7fxy\r']], lines: ['abxy'], screen: `${PROMPT}abxy\r\n`},
    {label: 'Backspace on an empty line', steps: [['keys', '\x7f'], ['keys', 'a\r']],
     lines: ['a'], screen: `${PROMPT}a\r\n`},
    {label: 'Backspace takes a ZWJ emoji whole', steps: [['text', 'x👩‍❤️‍👨'],
        ['keys', '\x7f'], ['keys', 'z\r']], lines: ['xz'], screen: `${PROMPT}xz\r\n`},
    {label: 'Backspace takes a letter with its combining mark', steps: [['text', 'ae\u0301'],
        ['keys', '\x7f'], ['keys', '\r']], lines: ['a']},
    {label: 'Backspace takes か with its voiced mark, a with U+0487',
     steps: [['text', 'zか\u3099a\u0487'], ['keys', '\x7f\x7f\r']], lines: ['z']},
    {label: 'Backspace takes one flag of two', steps: [['text', '🇩🇪🇫🇷'], ['keys', '\x7f\r']],
     lines: ['🇩🇪']},
    {label: 'a zero-width space is a character of its own',
     steps: [['text', 'ab\u200b'], ['keys', '\x7f\r']], lines: ['ab']},
    {label: 'a typed Tab goes into the line; other control keys do nothing',
     steps: [['keys', 'a'], ['keys', '\t'], ['keys', '\x01'], ['keys', '\x03'], ['keys', 'b\r']],
     lines: ['a\tb'], screen: `${PROMPT}a\tb\r\n`},
    {label: 'escape sequences of keys stay out of the line, typed or pasted',
     steps: [['keys', 'a'], ['keys', '\x1b[A'], ['keys', '\x1bOP'], ['keys', '\x1b[1;5D'],
         ['text', 'b\x1b[Bc\r']], lines: ['abc']},
    {label: 'Tab, NUL, Ctrl-A, BS and C1 pasted go into the line, shown as a terminal echoes them',
     steps: [['text', 'a\tb\0c\x01\b\u0085\u009bd\r']], lines: ['a\tb\0c\x01\b\u0085\u009bd'],
     screen: `${PROMPT}a\tb^@c^A^H^[E^[[d\r\n`},
    {label: 'characters the driver acts on do not go into the line',
     steps: [['text', 'a\x03\x04\x15\x17\x1ab\r']], lines: ['ab']},
    {label: 'DEL pasted takes back a character', steps: [['text', 'abc\x7f\n']], lines: ['ab']},
    {label: 'line ends pasted: LF, CR, CR LF each end one line',
     steps: [['text', 'a\nb\rc\r\nd\n']], lines: ['a', 'b', 'c', 'd']},
    {label: 'a correction replaces a word in the field',
     steps: [['text', 'T'], ['text', 'p'], ['text', 'm'], ['field', 1, 3, 'om', 3], ['keys', '\r']],
     lines: ['Tom'], screen: `${PROMPT}Tom\r\n`},
    {label: 'an edit of the field after a Backspace it has seen',
     steps: [['text', 'ab'], ['keys', '\x7f'], ['field', 1, 1, 'cd', 3], ['keys', '\r']],
     lines: ['acd']},
    {label: 'the pause takes one key; what follows is the next line',
     steps: [['text', 'a\n'], ['keys', 'qNina\r']], lines: ['a', 'Nina'],
     program: ['read', 'pause', 'read'], screen: `${PROMPT}a\r\nTaste \n${PROMPT}Nina\r\n`},
    {label: 'a letter inserted alone at the pause (keyCode 229) is its key',
     steps: [['text', 'a\n'], ['field', 0, 0, 'q', 1], ['text', 'Nina\r']], lines: ['a', 'Nina'],
     program: ['read', 'pause', 'read']},
    {label: 'an emoji with U+FE0F tapped at the pause ends it whole',
     steps: [['text', 'Anna\n'], ['text', '\u2764\ufe0f'], ['text', 'Ben\r']],
     lines: ['Anna', 'Ben'], program: ['read', 'pause', 'read']},
    {label: 'a flag tapped at the pause ends it whole',
     steps: [['text', 'a\n'], ['text', '🇩🇪'], ['text', 'b\r']], lines: ['a', 'b'],
     program: ['read', 'pause', 'read']},
    {label: 'a thumb with its skin tone at the pause, a word after it typed ahead',
     steps: [['text', 'a\n'], ['text', '👍🏽'], ['text', 'Nina'], ['keys', '\r']],
     lines: ['a', 'Nina'], program: ['read', 'pause', 'read'],
     screen: `${PROMPT}a\r\nTaste \n${PROMPT}Nina\r\n`},
    {label: 'a family emoji at the pause ends it whole',
     steps: [['text', 'a\n'], ['field', 0, 0, '👨\u200d👩\u200d👧\u200d👦', 11], ['text', 'b\r']],
     lines: ['a', 'b'], program: ['read', 'pause', 'read']},
    {label: 'the pause ended by an escape sequence, then a line',
     steps: [['text', 'a\n'], ['keys', '\x1b[15~'], ['keys', 'b\r']],
     lines: ['a', 'b'], program: ['read', 'pause', 'read']},
    // the caret, and what the screen shows of it
    {label: 'a letter inserted before the caret\'s place, the rest written again',
     steps: [['keys', 'abd'], ['caret', 2], ['keys', 'c'], ['keys', '\r']], lines: ['abcd'],
     screen: `${PROMPT}abcd\r\n`},
    {label: 'the cursor stands at the caret', steps: [['text', 'Anna'], ['caret', 1]],
     lines: [], program: ['read'], screen: `${PROMPT}Anna`, cursor: PROMPT.length + 1,
     fieldCaret: 1},
    {label: 'Backspace and Delete take the character before and after the caret',
     steps: [['text', 'abxyc'], ['caret', 3], ['keys', '\x7f'], ['keys', '\x1b[3~'],
         ['keys', '\r']], lines: ['abc'], screen: `${PROMPT}abc\r\n`},
    {label: 'Backspace at the line\'s start and Delete at its end do nothing',
     steps: [['text', 'ab'], ['caret', 0], ['keys', '\x7f'], ['caret', 2], ['keys', '\x1b[3~'],
         ['keys', '\r']], lines: ['ab'], screen: `${PROMPT}ab\r\n`},
    {label: 'Enter takes the whole line wherever the caret is',
     steps: [['text', 'Anna'], ['caret', 1], ['keys', '\r']], lines: ['Anna'],
     screen: `${PROMPT}Anna\r\n`},
    {label: 'a paste with a line break inside the line takes the whole line',
     steps: [['text', 'XY'], ['caret', 1], ['paste', 'Anna\nBe'], ['keys', '\r']],
     lines: ['XAnnaY', 'Be'], screen: `${PROMPT}XAnnaY\r\n${PROMPT}Be\r\n`},
    {label: 'the whole line selected and typed over', steps: [['text', 'Hans Peter'],
        ['field', 0, 10, 'X', 1], ['keys', '\r']], lines: ['X'], screen: `${PROMPT}X\r\n`},
    {label: 'the whole line selected and cut by Backspace', steps: [['text', 'Hans Peter'],
        ['field', 0, 10, '', 0], ['keys', 'Kim\r']], lines: ['Kim'], screen: `${PROMPT}Kim\r\n`},
    {label: 'a tap on the line puts the caret there', steps: [['text', 'Ana'],
        ['tap', PROMPT.length + 2], ['keys', 'n'], ['keys', '\r']], lines: ['Anna'],
     screen: `${PROMPT}Anna\r\n`},
    {label: 'a tap past the line\'s end puts the caret at its end', steps: [['text', 'Ann'],
        ['caret', 0], ['tap', PROMPT.length + 9], ['keys', 'a\r']], lines: ['Anna']},
    {label: 'a tap across a wide character and a mark counts whole characters',
     steps: [['text', 'a漢e\u0301b'], ['tap', PROMPT.length + 4], ['keys', 'x\r']],
     lines: ['a漢e\u0301xb']},
    {label: 'a word composed again is drawn once', steps: [['field', 0, 0, 'Ann ', 4],
        ['keys', '\x7f'], ['compose'], ['field', 0, 3, 'Ann', 3], ['field', 3, 3, 'a', 4]],
     lines: [], program: ['read'], screen: `${PROMPT}Anna`, field: 'Anna'},
    // type-ahead, drawn behind the prompt that takes it
    {label: 'a line and a half pasted: the half behind the next prompt, Backspace keeps it',
     steps: [['paste', 'Anna\nBe'], ['keys', '\x7f\x7f\x7f'], ['keys', 'Bernd\r']],
     lines: ['Anna', 'Bernd'], screen: `${PROMPT}Anna\r\n${PROMPT}Bernd\r\n`},
    {label: 'two lines pasted: each behind its prompt', steps: [['paste', 'abc\nxyz\n']],
     lines: ['abc', 'xyz'], screen: `${PROMPT}abc\r\n${PROMPT}xyz\r\n`},
    // the pause
    {label: 'two names pasted at the pause are the next run\'s',
     steps: [['text', 'a\nb\n'], ['paste', 'Zoe\nMax\n']], lines: ['a', 'b', 'Zoe', 'Max'],
     program: ['read', 'read', 'pause', 'read', 'read'],
     screen: `${PROMPT}a\r\n${PROMPT}b\r\nTaste \n${PROMPT}Zoe\r\n${PROMPT}Max\r\n`},
    {label: 'one letter pasted at the pause is kept', steps: [['text', 'a\n'], ['paste', 'Z'],
        ['keys', 'oe\r']], lines: ['a', 'Zoe'], program: ['read', 'pause', 'read']},
    {label: 'a phrase inserted at the pause is kept', steps: [['text', 'a\n'],
        ['text', 'Zoe Max'], ['keys', '\r']], lines: ['a', 'Zoe Max'],
     program: ['read', 'pause', 'read']},
    {label: 'a composition at the pause ends it and keeps its letters',
     steps: [['text', 'a\n'], ['compose'], ['field', 0, 0, 'H', 1], ['field', 1, 1, 'ans', 4],
         ['keys', '\r']], lines: ['a', 'Hans'], program: ['read', 'pause', 'read'],
     screen: `${PROMPT}a\r\nTaste \n${PROMPT}Hans\r\n`},
    {label: 'a paste\'s rest waiting at the pause ends it, and stands after the next prompt',
     steps: [['paste', 'R\nB\nhttp://x/']], lines: ['R', 'B'],
     program: ['read', 'read', 'pause', 'read'],
     screen: `${PROMPT}R\r\n${PROMPT}B\r\nTaste \n${PROMPT}http://x/`,
     field: 'http://x/'},
    {label: 'a long paste, then Backspace over an emoji and a blank',
     steps: [['text', long], ['keys', '\x7f\x7f\x7f'], ['keys', '\r']], lines: [long.slice(0, -4)],
     screen: `${PROMPT}${long.slice(0, -4)}\r\n`},
];

test('what each read gets, and the screen', async t => {
    for (const row of rows) {
        await t.test(row.label, async () => {
            const got = await session(row.steps, row.program ?? row.lines.map(() => 'read'));
            assert.deepStrictEqual(got.lines, row.lines);
            if (row.screen !== undefined)
                assert.strictEqual(got.screen, row.screen);
            for (const what of ['cursor', 'field', 'fieldCaret'])
                if (row[what] !== undefined)
                    assert.strictEqual(got[what], row[what], what);
        });
    }
});

test('input typed before the first read is echoed behind its prompt', async () => {
    const screen = new Screen();
    const line = new LineDiscipline(screen);
    line.typedKeys('x');
    line.insertedText('yz');
    line.write(encoder.encode(PROMPT));
    const size = line.lineSize();
    line.typedKeys('\r');
    assert.strictEqual(await size, 3);
    assert.strictEqual(decoder.decode(line.takeLine()), 'xyz');
    await settle(line);
    assert.strictEqual(screen.text, `${PROMPT}xyz\r\n`);
});

test('no more than a megabyte waits in the terminal, however much is written', async () => {
    const screen = new Screen();
    const line = new LineDiscipline(screen);
    line.write(new Uint8Array(20 << 20).fill(0x61));
    line.write(encoder.encode(PROMPT));
    line.lineSize();
    line.insertedText('b'.repeat(5 << 20));
    while (screen.text.length < (25 << 20) + PROMPT.length)
        await new Promise(resolve => setImmediate(resolve));
    assert.ok(screen.most <= (1 << 20) + 65536, `at most ${screen.most} waited`);
});

test('the program is told what it waits for: its prompt, and the result before the pause',
     async () => {
         const line = new LineDiscipline(new Screen());
         const waits = [];
         line.onWait = (...wait) => waits.push(wait);
         line.write(encoder.encode('Intro\nName: '));
         line.lineSize();
         line.write(encoder.encode('a und b ergaenzen sich zu 1%\n-_\nTaste . . . '));
         line.key();
         assert.deepStrictEqual(waits, [['line', 'Name:', 'Intro'],
                                        ['key', 'Taste . . .', 'a und b ergaenzen sich zu 1%\n-_']]);
     });

test('key lengths', () => {
    const keys = [ // {label, input, expected}
        ['a letter', 'ab', 1], ['an emoji (a UTF-16 pair)', '😀b', 2], ['an arrow', '\x1b[Ab', 3],
        ['F5', '\x1b[15~b', 5], ['Ctrl and an arrow', '\x1b[1;5Cb', 6], ['SS3 F1', '\x1bOPb', 3],
        ['Alt and a letter', '\x1bxb', 2], ['Alt and an arrow', '\x1b\x1b[Ab', 4],
        ['Escape alone', '\x1b', 1],
    ];
    for (const [label, input, expected] of keys)
        assert.strictEqual(keyLength(input), expected, label);
});

test('the last cluster of a text', () => {
    const clusters = [ // {label, input, expected length in UTF-16}
        ['a letter', 'ab', 1], ['nothing', '', 0], ['e and a combining acute', 'xe\u0301', 2],
        ['a family emoji', 'x👨‍👩‍👧', 8], ['a flag after a flag', '🇩🇪🇫🇷', 4],
        ['a flag after 40 indicators', '🇩'.repeat(40) + '🇫🇷', 4],
        ['a letter with 100 marks', 'x' + 'a' + '\u0301'.repeat(100), 101],
    ];
    for (const [label, input, expected] of clusters)
        assert.strictEqual(lastClusterLength(input), expected, label);
});

// A screen on which no place can be gone back to (all of it scrolled out of
// reach): Backspace changes the line, and leaves the screen as it is.
class FarScreen extends Screen {
    goTo() {
        return null;
    }
}

test('where no mark can be reached, Backspace still takes back from the line', async () => {
    const screen = new FarScreen();
    const line = new LineDiscipline(screen);
    line.write(encoder.encode(PROMPT));
    const size = line.lineSize();
    line.typedKeys('abc');
    await settle(line);
    line.typedKeys('\x7f\x7fx\r');
    assert.strictEqual(await size, 2);
    assert.strictEqual(decoder.decode(line.takeLine()), 'ax');
    await settle(line);
    assert.strictEqual(screen.text, `${PROMPT}abcx\r\n`);
});

test('what the text field holds: the line, also typed ahead, nothing at the pause, a long line\'s end', () => {
    const line = new LineDiscipline(new Screen());
    const held = [];
    line.onEdit = () => held.push(line.fieldText());
    line.write(encoder.encode(PROMPT));
    line.lineSize();
    line.typedKeys('ab');
    line.typedKeys('\x7f');
    line.insertedText('😀'.repeat(600));
    line.typedKeys('\r');
    line.key();
    line.typedKeys('Bo'); // the pause's key, then a letter typed ahead of the next prompt
    assert.deepStrictEqual(held.slice(0, 3), ['', 'ab', 'a']);
    const long = held[3];
    assert.ok(long.length >= 999 && long.length <= 1000 && /^\ud83d/.test(long), `${long.length}`);
    assert.deepStrictEqual(held.slice(4), ['', '', 'o'], 'the line taken, the pause, type-ahead');
});
