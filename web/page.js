// page.js - the page's glue: the terminal and its text field, touch, the font, sharing, and the program run after each pause.
'use strict';

const colours = {
    background: '#0d1326',
    foreground: '#e8ecf8',
    cursor: '#ff8c00',
    cursorAccent: '#0d1326',
    selectionBackground: '#3a5bd9',
};

// The font is 15 pixels where the browser's own font is 16 (it grows with
// the browser's font setting and, being in CSS pixels, with its zoom), and
// smaller only where the bar's 50 characters would not fit on one row.
const usualFont = 15;
const barColumns = 50;
const fontFamily = '"DejaVu Sans Mono", "Cascadia Mono", Menlo, Consolas, monospace';
const box = document.getElementById('terminal');

// The font for the box's width, given the font size that gives one pixel of cell width.
function fittingFont(fontPerCell) {
    const rootFont = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    return Math.max(1, Math.min(Math.round(usualFont * rootFont / 16),
                                Math.floor(fontPerCell * box.clientWidth / barColumns)));
}

// The font the first fit would choose, from the width of a row of the
// font's characters (as the terminal measures its cells): made at it, the
// terminal is drawn once at its size, not first at another font.
function firstFont() {
    if (box.clientWidth === 0)
        return usualFont;
    const probe = document.createElement('span');
    probe.style.cssText = `position: absolute; visibility: hidden; white-space: pre; ` +
                          `font-size: ${usualFont}px; font-family: ${fontFamily}`;
    probe.textContent = 'W'.repeat(barColumns);
    box.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width > 0 ? fittingFont(usualFont * barColumns / width) : usualFont;
}

const term = new Terminal({
    convertEol: true, // the program writes bare line feeds, as a terminal's driver passes them on
    cursorBlink: true,
    scrollback: 10000,
    reflowCursorLine: true, // the line being typed is rewrapped with the rest when the width changes
    allowProposedApi: true, // for the Unicode 11 widths
    lineHeight: 1.2, // room below the baseline: at some sizes a row of 1.0 cuts off underscores
    fontFamily,
    fontSize: firstFont(),
    theme: colours,
});
const status = document.getElementById('status');
const shareButton = document.getElementById('share');

// ---- the screen, as the line editing sees it -------------------------------------
//
// A place is a row counted from the first row the terminal ever had (rows
// that the scrollback has dropped included: a marker on the cursor's row
// tells how many went) and a column.  A change of width makes all places
// of before unusable (`era`).
let dropped = 0;
let anchor = null;
let anchorRow = 0;
let era = 0;

function cursorRow() {
    const buffer = term.buffer.active;
    return buffer.baseY + buffer.cursorY;
}

// The rows dropped so far, found from the marker, which is then put on the cursor's row.
function settle() {
    if (anchor && !anchor.isDisposed)
        dropped += anchorRow - anchor.line;
    else if (anchor)
        era++; // the marker went with its row: places of before are lost
    if (anchor)
        anchor.dispose();
    anchor = term.registerMarker(0);
    anchorRow = cursorRow();
}

// The first row of the line the cursor is on, and the cursor's cells from its start.
function lineAround() {
    const buffer = term.buffer.active;
    const row = cursorRow();
    let start = row;
    while (start > 0 && buffer.getLine(start).isWrapped)
        start--;
    return {start, cells: (row - start) * term.cols + buffer.cursorX};
}

const screen = {
    write(data, done) {
        term.write(data, done);
    },
    here() {
        const x = term.buffer.active.cursorX;
        if (x >= term.cols) // past the row's end, waiting to wrap: no place to come back to
            return null;
        settle();
        return {row: cursorRow() + dropped, column: x, era};
    },
    goTo(place) {
        settle();
        const buffer = term.buffer.active;
        const row = place.row - dropped;
        const y = row - buffer.baseY;
        // A cursor moved to a row's start would end the line there: a
        // wrapped row's start is reached by writing from the row above.
        if (place.era !== era || y < 0 || y >= term.rows ||
            (place.column === 0 && buffer.getLine(row).isWrapped))
            return null;
        // The marker goes where the clearing below leaves it.
        anchor.dispose();
        anchor = term.registerMarker(row - cursorRow());
        anchorRow = row;
        return `\x1b[${y + 1};${place.column + 1}H\x1b[J`;
    },
    lineOffset() {
        return lineAround().cells;
    },
    lineStart(offset) {
        settle();
        const {start} = lineAround();
        if (start === 0 && term.buffer.active.getLine(0).isWrapped)
            return null;
        return {row: start + Math.floor(offset / term.cols) + dropped, column: offset % term.cols, era};
    },
};

const line = new LineDiscipline(screen);

// ---- the size of the text ------------------------------------------------------------

function cellSize() {
    const drawn = term.element.querySelector('.xterm-screen').getBoundingClientRect();
    return {width: drawn.width / term.cols, height: drawn.height / term.rows};
}

// Columns and rows that fill the box, from the size of one cell as drawn, in
// whole pixels (at half a pixel, underscores can fall below the row).
function fit() {
    const width = box.clientWidth;
    if (width === 0 || box.clientHeight === 0)
        return;
    let cell = cellSize();
    let font = fittingFont(term.options.fontSize / cell.width);
    for (;;) {
        if (font !== term.options.fontSize) {
            term.options.fontSize = font;
            cell = cellSize();
        }
        if (font <= 1 || Math.floor(width / cell.width) >= barColumns)
            break;
        font--; // the cells came out wider than the font promised
    }
    const cols = Math.max(barColumns, Math.floor(width / cell.width));
    const rows = Math.max(3, Math.floor(box.clientHeight / cell.height));
    if (cols !== term.cols || rows !== term.rows) {
        const resized = cols !== term.cols;
        term.resize(cols, rows);
        if (resized) {
            era++;
            line.resized();
        }
    }
}

// ---- keys and text -----------------------------------------------------------------
//
// The terminal turns keys that are no text (Enter, Backspace, Tab, arrows,
// function keys, Ctrl and a key) into what a terminal sends.  Text is the
// text field's: what a keyboard, an on-screen one included, puts there, by
// whatever order of events (a key press, an inserted text with keyCode 229,
// a composition, a correction, dictation, a paste).  The field holds what
// was inserted since the last key that was no text, and each change of it
// goes to the line as the text added and the text it replaces.

// Input that needs more memory than the browser gives ends in one line that says so.
function safely(take) {
    try {
        take();
    } catch (error) {
        if (!(error instanceof RangeError))
            throw error;
        line.out.write('\r\nDer Speicher reicht für diese Eingabe nicht.\r\n');
    }
}

// Whether a key press is a character of text, which the field takes.
function isText(event) {
    if (event.isComposing || event.keyCode === 229)
        return true;
    if (event.metaKey || !/^\P{Cc}$/u.test(event.key)) // one character, and no control
        return false;
    const altGraph = event.getModifierState('AltGraph') || (event.ctrlKey && event.altKey);
    return altGraph || (!event.ctrlKey && !event.altKey);
}

function takeTextField() {
    const field = term.textarea;
    let known = '';   // what the field held when last looked at
    let composing = false;
    const longest = 1000; // beyond that the field is begun again

    const clear = () => {
        field.value = '';
        known = '';
    };
    const look = () => {
        if (composing)
            return;
        const now = field.value;
        let same = 0;
        while (same < now.length && same < known.length && now[same] === known[same])
            same++;
        if (same > 0 && same < now.length && /[\udc00-\udfff]/.test(now[same]))
            same--; // not between the halves of a pair
        const removed = known.slice(same);
        const added = now.slice(same);
        known = now;
        if (!removed && !added)
            return;
        const pausing = line.state === 'pause';
        safely(() => removed ? line.replacedText(removed, added) : line.insertedText(added));
        // The key that ended the pause, and text after a line end, are no
        // longer the line's: a screen reader reading the field would hear them.
        if (pausing || /[\r\n]/.test(added) || now.length > longest)
            clear();
    };

    // Ahead of xterm.js's own listeners (on the field): the events of text
    // do not reach them, so that it neither sends the text nor edits the field.
    const ours = (type, handle) => box.addEventListener(type, event => {
        if (event.target !== field)
            return;
        event.stopPropagation();
        handle(event);
    }, true);
    box.addEventListener('keydown', event => {
        if (event.target !== field)
            return;
        if (isText(event))
            event.stopPropagation();
        else if (event.key === 'Tab' && event.shiftKey && line.state === 'pause')
            event.preventDefault(); // it ends the pause, and the next run still has the keys
    }, true);
    ours('keypress', () => {});
    ours('beforeinput', () => {});
    ours('input', look);
    ours('compositionstart', () => { composing = true; });
    ours('compositionupdate', () => {});
    ours('compositionend', () => {
        composing = false;
        look();
    });
    // A paste without text (none on the clipboard, or an event made without
    // any) is left to the browser, which then inserts nothing.
    ours('paste', event => {
        const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
        if (!text)
            return;
        event.preventDefault();
        safely(() => line.insertedText(text));
    });

    term.onData(data => {
        clear();
        safely(() => line.typedKeys(data));
    });
}

// ---- touch -------------------------------------------------------------------------

// A swipe scrolls back through earlier runs; a tap at the pause is the key
// that ends it; a long press copies the line under the finger.
function takeTouch() {
    const longPress = 500; // ms
    const slop = 10;       // pixels a finger may move and still tap
    let touch = null;

    const rowAt = y => {
        const top = term.element.querySelector('.xterm-screen').getBoundingClientRect().top;
        const row = Math.floor((y - top) / cellSize().height);
        return term.buffer.active.viewportY + Math.max(0, Math.min(term.rows - 1, row));
    };
    const copyLine = y => {
        const buffer = term.buffer.active;
        let first = rowAt(y);
        let last = first;
        while (first > 0 && buffer.getLine(first).isWrapped)
            first--;
        while (buffer.getLine(last + 1) && buffer.getLine(last + 1).isWrapped)
            last++;
        term.selectLines(first, last);
        const text = term.getSelection().replace(/\s+$/, '');
        if (text && navigator.clipboard)
            navigator.clipboard.writeText(text).then(() => tell('Zeile kopiert'), () => {});
    };

    box.addEventListener('touchstart', event => {
        clearTimeout(touch && touch.timer);
        if (event.touches.length !== 1) {
            touch = null;
            return;
        }
        const {clientX: x, clientY: y} = event.touches[0];
        touch = {x, y, last: y, moved: false, pressed: false};
        touch.timer = setTimeout(() => {
            touch.pressed = true;
            copyLine(y);
        }, longPress);
    }, {passive: true});
    box.addEventListener('touchmove', event => {
        if (!touch)
            return;
        const {clientX: x, clientY: y} = event.touches[0];
        if (!touch.moved && Math.hypot(x - touch.x, y - touch.y) > slop) {
            touch.moved = true;
            clearTimeout(touch.timer);
        }
        if (!touch.moved || touch.pressed)
            return;
        event.preventDefault();
        const rows = Math.trunc((y - touch.last) / cellSize().height);
        if (rows !== 0) {
            term.scrollLines(-rows);
            touch.last += rows * cellSize().height;
        }
    }, {passive: false});
    box.addEventListener('touchend', () => {
        if (!touch)
            return;
        clearTimeout(touch.timer);
        if (!touch.moved && !touch.pressed && line.state === 'pause')
            line.typedKeys('\r');
        touch = null;
    });
}

// ---- around the terminal ------------------------------------------------------------

// A short message in the title line, which a screen reader also reads.
let told = null;
function tell(text, lasting = false) {
    clearTimeout(told);
    status.textContent = text;
    status.hidden = false;
    if (!lasting)
        told = setTimeout(() => { status.hidden = true; }, 3000);
}

// After the result, it can be shared: through the browser's share sheet
// where it has one, or else copied.
let result = '';
function offerShare() {
    shareButton.addEventListener('click', async () => {
        try {
            if (navigator.share) {
                await navigator.share({title: 'Paarlo', text: result});
            } else {
                await navigator.clipboard.writeText(result);
                tell('Ergebnis kopiert');
            }
        } catch (error) {
            if (error.name !== 'AbortError')
                tell('Das Ergebnis konnte nicht geteilt werden');
        }
        term.focus();
    });
}

// The page's own copy of the first line goes once the terminal has drawn the program's.
function replaceIntro() {
    const intro = document.getElementById('intro');
    const drawn = term.onRender(() => {
        if (term.buffer.active.getLine(0).translateToString(true)) {
            drawn.dispose();
            intro.remove();
        }
    });
}

// The text field is named after what the program waits for: its prompt, or the pause.
function followWaits() {
    let first = true; // the first wait ends the loading
    line.onWait = (what, prompt, lines) => {
        if (first) {
            first = false;
            status.hidden = true;
            pageLoaded.then(offerInstall);
        }
        term.textarea.setAttribute('aria-label', prompt || 'Eingabe');
        if (what === 'key' && lines) {
            result = lines;
            shareButton.hidden = false;
        }
    };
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

// What was typed before the terminal was there (index.html kept it) goes to the first read.
function takeEarlyInput() {
    const early = document.getElementById('early');
    if (!early)
        return;
    const typed = window.earlyInput || [];
    if (early.value)
        typed.push(['text', early.value]);
    early.remove();
    for (const [how, data] of typed) {
        if (how === 'key')
            line.typedKeys(data);
        else
            line.insertedText(data);
    }
}

// The terminal in the box, and in reach of the keyboard.
function openTerminal() {
    // Ctrl-C with text selected copies it, as in a terminal window; otherwise
    // it reaches the line editing, which takes no part of it.  Ctrl-V (and
    // with Shift) pastes, as on other pages, rather than sending ^V.
    term.attachCustomKeyEventHandler(event => {
        if (event.type !== 'keydown' || !event.ctrlKey || event.altKey)
            return true;
        const key = event.key.toLowerCase();
        return !(key === 'v' || (key === 'c' && term.hasSelection()));
    });
    term.loadAddon(new Unicode11Addon.Unicode11Addon());
    term.unicode.activeVersion = '11';
    term.open(box);
    replaceIntro();
    term.textarea.setAttribute('aria-label', 'Paarlo wird geladen');
    takeTextField();
    takeTouch();
    term.write('\x1b[?45h'); // reverse wrap-around, for the cursor's moves across a wrapped line
    followWaits();
    offerShare();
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
    takeEarlyInput();
}

// Lets the browser paint and take input between two parts of the start.
function nextTask() {
    if (window.scheduler && scheduler.yield)
        return scheduler.yield();
    return new Promise(resolve => setTimeout(resolve, 0));
}

// The start in parts, each a task of its own, so that none holds the page
// long on a slow phone: the terminal made (with this script), then opened,
// then fitted, then its rows for a screen reader (laid out once, at the size
// they keep), then the program.
async function start() {
    await nextTask();
    openTerminal();
    await nextTask();
    fit();
    box.classList.add('fitted');
    new ResizeObserver(fit).observe(box);
    await nextTask();
    term.options.screenReaderMode = true;
    shortenAnnouncements();
    await nextTask();
    run();
}

// The program, run again and again; each run starts below the last.
async function run() {
    let program;
    try {
        program = await made;
    } catch (error) {
        term.write(`\r\nPaarlo konnte nicht gestartet werden: ${error}\r\n`);
        return;
    }
    for (;;) {
        // ccall returns once main first waits; the promise ends with main.
        try {
            await program.ccall('main', 'number', [], [], {async: true});
        } catch (error) {
            const memory = error instanceof RangeError || /memory|OOM/i.test(String(error));
            term.write(memory ? '\r\nPaarlo wurde abgebrochen: Der Speicher reicht nicht.\r\n'
                              : `\r\nPaarlo wurde abgebrochen: ${error}\r\n`);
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

// paarlo.js comes after this script, and has run once the document is
// loaded; the program is made (its wasm compiled) while the terminal opens,
// with the line editing as its console.
const made = new Promise(resolve => document.addEventListener('DOMContentLoaded', resolve))
    .then(() => Paarlo({page: line}));
made.catch(() => {}); // said on the terminal, once there is one
// The manifest and the worker come once the page is loaded and the program
// waits for its first answer: the first prompt needs neither, and by then
// the browser has the page's files, its icon included, which the worker's
// install then takes from the browser's cache rather than asking again.
const pageLoaded = new Promise(resolve => addEventListener('load', resolve));
start();
