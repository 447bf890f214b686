// page.js - Paarlo's page: a terminal in its usual line mode, and the program run after each pause.
'use strict';

// How many cells a character takes on the terminal, as xterm.js counts them
// (Unicode 6): two for East Asian wide and full-width characters, none for
// combining marks and format characters, one for the rest.
const zeroWidth = /^[\p{Mn}\p{Me}\p{Cf}\u1160-\u11ff]$/u;

const wideRanges = [
    [0x1100, 0x115f], [0x2329, 0x232a], [0x2e80, 0x303e], [0x3040, 0xa4cf], [0xac00, 0xd7a3],
    [0xf900, 0xfaff], [0xfe10, 0xfe19], [0xfe30, 0xfe6f], [0xff00, 0xff60], [0xffe0, 0xffe6],
    [0x20000, 0x2fffd], [0x30000, 0x3fffd],
];

function cellWidth(codePoint) {
    if (wideRanges.some(([first, last]) => codePoint >= first && codePoint <= last))
        return 2;
    if (codePoint === 0xad) // the soft hyphen is shown
        return 1;
    return zeroWidth.test(String.fromCodePoint(codePoint)) ? 0 : 1;
}

// The UTF-16 length of the code point that ends `text` before `end`.
function lastLength(text, end) {
    const low = text.charCodeAt(end - 1);
    const high = end >= 2 ? text.charCodeAt(end - 2) : 0;
    return low >= 0xdc00 && low <= 0xdfff && high >= 0xd800 && high <= 0xdbff ? 2 : 1;
}

// The length of the escape sequence at `start` that one key sends: CSI
// (ESC [) or SS3 (ESC O) with parameter bytes 0x20-0x3F and a final byte,
// either behind a second ESC as Alt and such a key send it, or ESC and one
// character (Alt and a plain key), or ESC alone.  xterm.js hands over each key
// in one piece, so a sequence never spans two pieces.
function escapeLength(data, start) {
    let at = start + 1;
    if (data[at] === '\x1b')
        at++;
    if (data[at] === '[' || data[at] === 'O') {
        at++;
        while (at < data.length && data.charCodeAt(at) >= 0x20 && data.charCodeAt(at) <= 0x3f)
            at++;
        return Math.min(at + 1, data.length) - start;
    }
    if (at >= data.length)
        return data.length - start;
    return at + (data.codePointAt(at) > 0xffff ? 2 : 1) - start;
}

// The length of the first key in a piece of input: a whole escape sequence or one character.
function keyLength(data) {
    if (data[0] === '\x1b')
        return escapeLength(data, 0);
    return data.codePointAt(0) > 0xffff ? 2 : 1;
}

const encoder = new TextEncoder();

// xterm.js parses each write in one go, so a long one would hold up the page:
// long text goes out in pieces, between which the terminal lets the page draw.
const writePiece = 8192;

// What a terminal's driver does in its usual (canonical) mode, for the
// program's reads: it echoes what is typed, Backspace takes back one
// character, Enter ends the line, and each read gets one line.  Lines typed
// or pasted ahead wait for later reads.  Control keys other than Enter and
// Backspace, and the escape sequences of arrows, function keys and Alt,
// are neither echoed nor taken into a line.
//
// Input is held from the pause's key (and, at first, from the start) until a
// read finds no line waiting; then the line begun before the pause is shown
// again, behind that read's prompt, and the held input is taken in order.
// So nothing is lost, lines typed ahead still go to the reads in turn, and
// what is echoed stands behind the prompt it answers.
class LineDiscipline {
    constructor(terminal) {
        this.terminal = terminal;
        this.state = 'held'; // 'held', 'lines' (edited as they come), 'pause' (waiting for a key)
        this.held = [];      // input that came while held, in order
        this.typed = '';     // the line being typed
        this.lines = [];     // lines ended with Enter that no read has taken yet
        this.lineWanted = null; // resolves the program's wait for a line
        this.keyWanted = null;  // resolves the pause
        this.handed = null;  // the line's bytes, from its size being told until it is taken
    }

    // Everything the terminal sends: typed keys, pastes.
    receive(data) {
        if (this.state === 'held') {
            this.held.push(data);
        } else if (this.state === 'pause') {
            const length = keyLength(data);
            this.state = 'held';
            this.keyWanted();
            this.keyWanted = null;
            if (length < data.length)
                this.held.push(data.slice(length));
        } else {
            this.edit(data);
        }
    }

    // Text or bytes to the terminal, in pieces.
    show(data) {
        for (let at = 0; at < data.length; at += writePiece)
            this.terminal.write(data.slice(at, at + writePiece));
    }

    // A read waits with no line to take: from now on input is edited as it comes.
    catchUp() {
        this.state = 'lines';
        this.show(this.typed);
        const held = this.held;
        this.held = [];
        for (const data of held)
            this.edit(data);
    }

    // Line editing; the echo of a whole paste is made at once, not a character at a time.
    edit(data) {
        const special = /[\x00-\x1f\x7f-\x9f]/g;
        let echo = '';
        let at = 0;
        while (at < data.length) {
            special.lastIndex = at;
            const found = special.exec(data);
            const stop = found ? found.index : data.length;
            if (stop > at) {
                const text = data.slice(at, stop);
                this.typed += text;
                echo += text;
                at = stop;
                continue;
            }
            const c = data[at];
            if (c === '\r' || c === '\n') {
                echo += '\r\n';
                this.lines.push(this.typed);
                this.typed = '';
                at += c === '\r' && data[at + 1] === '\n' ? 2 : 1;
            } else if (c === '\x7f' || c === '\b') {
                echo += this.erase();
                at++;
            } else if (c === '\x1b') {
                at += escapeLength(data, at);
            } else {
                at++;
            }
        }
        this.show(echo);
        this.handOut();
    }

    // Takes the last character off the line being typed and gives what takes
    // it off the screen: back over its cells (across the line's wrap, with
    // reverse wrap-around on) and erase them.  Where it was a combining mark,
    // the character it sat on is drawn again without it.
    erase() {
        if (!this.typed)
            return '';
        const length = lastLength(this.typed, this.typed.length);
        const removed = this.typed.codePointAt(this.typed.length - length);
        this.typed = this.typed.slice(0, -length);
        let width = cellWidth(removed);
        if (width > 0)
            return '\b'.repeat(width) + `\x1b[${width}X`;
        let start = this.typed.length;
        while (start > 0) {
            start -= lastLength(this.typed, start);
            width = cellWidth(this.typed.codePointAt(start));
            if (width > 0)
                return '\b'.repeat(width) + `\x1b[${width}X` + this.typed.slice(start);
        }
        return '';
    }

    // Gives the waiting read its line, if one has been ended.
    handOut() {
        if (!this.lineWanted || this.lines.length === 0)
            return;
        this.handed = encoder.encode(this.lines.shift());
        const wanted = this.lineWanted;
        this.lineWanted = null;
        wanted(this.handed.length);
    }

    // What the program calls (src/web/platform.cpp).

    write(bytes) {
        this.show(bytes);
    }

    lineSize() {
        return new Promise(resolve => {
            this.lineWanted = resolve;
            if (this.lines.length === 0 && this.state === 'held')
                this.catchUp();
            this.handOut();
        });
    }

    takeLine() {
        const bytes = this.handed;
        this.handed = null;
        return bytes;
    }

    key() {
        this.state = 'pause';
        return new Promise(resolve => {
            this.keyWanted = resolve;
        });
    }
}

const colours = {
    background: '#0d1326',
    foreground: '#e8ecf8',
    cursor: '#ff8c00',
    cursorAccent: '#0d1326',
    selectionBackground: '#3a5bd9',
};

// On a narrow screen the font shrinks, down to a size that is still easy to
// read, so that the introduction fits on one line, or else at least the bar
// (84 and 50 characters, and room for the cursor).
const largestFont = 15;
const smallestFont = 12;
const wantedColumns = [86, 52];

const term = new Terminal({
    convertEol: true, // the program writes bare line feeds, as a terminal's driver passes them on
    screenReaderMode: true,
    cursorBlink: true,
    scrollback: 10000,
    lineHeight: 1.2, // room below the baseline: at some sizes a row of 1.0 cuts off underscores
    fontFamily: '"DejaVu Sans Mono", "Cascadia Mono", Menlo, Consolas, monospace',
    fontSize: largestFont,
    theme: colours,
});
const line = new LineDiscipline(term);
const box = document.getElementById('terminal');

function cellSize() {
    const screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
    return {width: screen.width / term.cols, height: screen.height / term.rows};
}

// Columns and rows that fill the box, from the size of one cell as drawn.
function fit() {
    if (box.clientWidth === 0 || box.clientHeight === 0)
        return;
    let cell = cellSize();
    const fontPerCell = term.options.fontSize / cell.width;
    // Whole pixels (at half a pixel, underscores can fall below the row):
    // the largest font with which so many columns fit.
    const width = box.clientWidth;
    const fonts = wantedColumns.map(cols => Math.floor(fontPerCell * width / cols));
    const font = Math.min(largestFont, fonts.find(size => size >= smallestFont) ?? smallestFont);
    if (font !== term.options.fontSize) {
        term.options.fontSize = font;
        cell = cellSize();
    }
    const cols = Math.max(10, Math.floor(box.clientWidth / cell.width));
    const rows = Math.max(3, Math.floor(box.clientHeight / cell.height));
    if (cols !== term.cols || rows !== term.rows)
        term.resize(cols, rows);
}

// A screen reader hears what the terminal announces in its live region.  The
// announcement of a long pasted name is cut short, which also keeps it from
// making every later layout of the page slow.
function shortenAnnouncements() {
    const liveRegion = term.element.querySelector('.live-region');
    const longest = 1000;
    const cut = ' ...';
    new MutationObserver(() => {
        const text = liveRegion.textContent;
        if (text.length > longest)
            liveRegion.textContent = text.slice(0, longest - cut.length) + cut;
    }).observe(liveRegion, {childList: true, characterData: true, subtree: true});
}

// Text that comes without a key press, as an on-screen keyboard sends its
// emoji, its suggested words and what is dictated: xterm.js takes such text
// only outside screen-reader mode, so the page takes it itself, on the same
// terms (no key was seen for it, or the event says it is not a composition's).
function takeInsertedText() {
    let keyDown = false;
    let keyPressed = false;
    const field = term.textarea;
    field.addEventListener('keydown', () => { keyDown = true; keyPressed = false; });
    field.addEventListener('keypress', () => { keyPressed = true; });
    field.addEventListener('keyup', () => { keyDown = false; keyPressed = false; });
    field.addEventListener('input', event => {
        if (event.data && event.inputType === 'insertText' && (!event.composed || !keyDown) &&
            !keyPressed)
            line.receive(event.data);
    });
}

// The terminal in the box, as large as the box, and in reach of the keyboard.
function openTerminal() {
    // Ctrl-C with text selected copies it, as in a terminal window; otherwise
    // it reaches the line editing, which takes no part of it.
    term.attachCustomKeyEventHandler(event => !(event.type === 'keydown' && event.ctrlKey &&
                                                 event.key === 'c' && term.hasSelection()));
    term.onData(data => line.receive(data));
    term.open(box);
    takeInsertedText();
    term.write('\x1b[?45h'); // reverse wrap-around: Backspace goes back across a wrapped line
    shortenAnnouncements();
    fit();
    new ResizeObserver(fit).observe(box);
    // Where the on-screen keyboard covers the page rather than making it
    // smaller, the page takes only what is left, so that the prompt stays in sight.
    if (window.visualViewport) {
        visualViewport.addEventListener('resize', () => {
            if (visualViewport.scale === 1)
                document.body.style.height = `${visualViewport.height}px`;
        });
    }
    // A tap anywhere on the terminal brings up the on-screen keyboard.
    box.addEventListener('click', () => term.focus());
    term.focus();
}

// The program, run again and again; each run starts below the last.
async function run() {
    let program;
    try {
        program = await Paarlo({page: line});
    } catch (error) {
        term.write(`\r\nPaarlo konnte nicht gestartet werden: ${error}\r\n`);
        return;
    }
    for (;;) {
        // ccall returns once main first waits; the promise ends with main.
        try {
            await program.ccall('main', 'number', [], [], {async: true});
        } catch (error) {
            term.write(`\r\nPaarlo wurde abgebrochen: ${error}\r\n`);
            return;
        }
    }
}

// Over http(s), the manifest that lets the page be installed, and the service
// worker that keeps the site for visits without a network.  (From the disk
// the browser reads neither, and would complain of the manifest.)
function offerInstall() {
    if (!/^https?:$/.test(location.protocol))
        return;
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'manifest.webmanifest';
    document.head.append(manifest);
    if ('serviceWorker' in navigator)
        navigator.serviceWorker.register('sw.js').catch(() => {});
}

openTerminal();
// Once the page is loaded: the first prompt needs neither, and the worker's
// install finds the files the page has loaded.
addEventListener('load', offerInstall);
// paarlo.js comes after this script, and has run once the document is loaded.
document.addEventListener('DOMContentLoaded', run);
