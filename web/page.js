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

// The font is sized in device pixels, so that where whole CSS pixels would
// round it down (at a zoom, on a narrow phone) it keeps every pixel that fits.
function devicePixel() {
    return 1 / (window.devicePixelRatio || 1);
}

// The font for the box's width, given the font size that gives one pixel of cell width.
function fittingFont(fontPerCell) {
    const rootFont = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const pixel = devicePixel();
    const fitting = Math.floor(fontPerCell * box.clientWidth / barColumns / pixel) * pixel;
    return Math.max(pixel, Math.min(Math.round(usualFont * rootFont / 16), fitting));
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
    reflowCursorLine: true, // its text rewrapped with the rest; line.js writes it again anyway
    allowProposedApi: true, // for the Unicode 11 widths
    lineHeight: 1.2, // room below the baseline: at some sizes a row of 1.0 cuts off underscores
    fontFamily,
    fontSize: firstFont(),
    theme: colours,
});
const status = document.getElementById('status');
const shareButton = document.getElementById('share');

const screen = new TerminalScreen(term);
const line = new LineDiscipline(screen);

// ---- the size of the text ------------------------------------------------------------

function cellSize() {
    const drawn = term.element.querySelector('.xterm-screen').getBoundingClientRect();
    return {width: drawn.width / term.cols, height: drawn.height / term.rows};
}

// Columns and rows that fill the box, from the size of one cell as drawn.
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
        if (font <= devicePixel() || Math.floor(width / cell.width) >= barColumns)
            break;
        font -= devicePixel(); // the cells came out wider than the font promised
    }
    const cols = Math.max(barColumns, Math.floor(width / cell.width));
    const rows = Math.max(3, Math.floor(box.clientHeight / cell.height));
    if (cols !== term.cols || rows !== term.rows) {
        const resized = cols !== term.cols;
        term.resize(cols, rows);
        if (resized) {
            screen.resized();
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
// a composition, a correction, dictation, a paste).  The field holds the
// line as the line editing holds it, so that a keyboard's corrections, a
// screen reader's review and the arrows see the name; each change of it
// goes to the line as the text added and the text it replaces (the end of
// the line from where they differ), and the field is then made to hold the
// line again.  Keys of text go to the line's end, wherever an arrow left
// the caret.

// Input that needs more memory than the browser gives ends in one line that says so.
function safely(take) {
    try {
        take();
    } catch (error) {
        if (!(error instanceof RangeError))
            throw error;
        tellOnScreen('Der Speicher reicht für diese Eingabe nicht.', text => line.out.write(text));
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

// The common start of two texts and, where `ends` is set, their common end,
// never between the halves of a pair.
function common(a, b, ends) {
    const low = /[\udc00-\udfff]/;
    let start = 0;
    while (start < a.length && start < b.length && a[start] === b[start])
        start++;
    if (start > 0 && low.test((a[start] || '') + (b[start] || '')))
        start--;
    let end = 0;
    while (ends && end < a.length - start && end < b.length - start &&
           a[a.length - 1 - end] === b[b.length - 1 - end])
        end++;
    if (end > 0 && low.test(a[a.length - end]))
        end--;
    return {start, end};
}

function takeTextField() {
    const field = term.textarea;
    let known = ''; // what the field held when last looked at or set
    let composing = false;
    const view = term.element.querySelector('.composition-view');

    // The field made to hold the line, changing only what differs (a
    // screen reader hears what Backspace took back, not the whole field).
    const mirror = () => {
        if (composing)
            return;
        const want = line.fieldText();
        const now = field.value;
        if (now !== want) {
            const {start, end} = common(now, want, true);
            field.setRangeText(want.slice(start, want.length - end), start, now.length - end);
            field.setSelectionRange(want.length, want.length);
        }
        known = want;
    };
    const look = () => {
        if (composing)
            return;
        const now = field.value;
        const {start} = common(known, now, false);
        const removed = known.slice(start);
        const added = now.slice(start);
        known = now;
        if (!removed && !added)
            return;
        term.scrollToBottom();
        safely(() => removed ? line.replacedText(removed, added) : line.insertedText(added));
    };
    line.onEdit = mirror;

    // The text being composed, shown where the line will take it, in the
    // terminal's own view for it.
    const showComposition = text => {
        const buffer = term.buffer.active;
        const cell = cellSize();
        view.textContent = text;
        view.style.left = `${Math.min(buffer.cursorX, term.cols - 1) * cell.width}px`;
        view.style.top = `${buffer.cursorY * cell.height}px`;
        view.style.height = view.style.lineHeight = `${cell.height}px`;
        view.style.fontFamily = fontFamily;
        view.style.fontSize = `${term.options.fontSize}px`;
        view.classList.toggle('active', text !== '');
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
        if (isText(event)) {
            event.stopPropagation();
            // Text goes to the line's end, wherever an arrow left the field's caret.
            if (!composing && field.selectionStart !== field.value.length)
                field.setSelectionRange(field.value.length, field.value.length);
        } else if (event.key === 'Tab' && event.shiftKey && line.state === 'pause') {
            event.preventDefault(); // it ends the pause, and the next run still has the keys
        } else if (/^(Backspace|Delete|Enter)$/.test(event.key)) {
            // The terminal sends them to the line, which the field then
            // mirrors; the field's own editing would take a second character.
            event.preventDefault();
        }
    }, true);
    ours('keypress', () => {});
    ours('beforeinput', () => {});
    ours('input', look);
    ours('compositionstart', () => {
        composing = true;
        term.scrollToBottom();
    });
    ours('compositionupdate', event => showComposition(event.data));
    ours('compositionend', () => {
        composing = false;
        showComposition('');
        look();
        mirror();
    });
    // A paste without text (none on the clipboard, or an event made without
    // any) is left to the browser, which then inserts nothing.
    ours('paste', event => {
        const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
        if (!text)
            return;
        event.preventDefault();
        term.scrollToBottom();
        safely(() => line.insertedText(text));
    });
    // xterm.js empties the field when it loses the focus; whatever else
    // happens to it meanwhile (another tab, the page kept and shown again),
    // it holds the line again before the next key.
    box.addEventListener('focusout', mirror);
    box.addEventListener('focusin', mirror);
    document.addEventListener('visibilitychange', mirror);
    addEventListener('pageshow', mirror);

    term.onData(data => safely(() => line.typedKeys(data)));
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

// A short message in the title line, which a screen reader also reads: the
// status line is always there, empty when it has nothing to say, so that a
// screen reader knows it before its first message.
let told = null;
function tell(text, lasting = false) {
    clearTimeout(told);
    status.textContent = text;
    if (!lasting)
        told = setTimeout(() => { status.textContent = ''; }, 3000);
}

// After the result, it can be shared: through the browser's share sheet
// where it has one, or else copied, the page's address with it.
let result = '';
function offerShare() {
    shareButton.addEventListener('click', async () => {
        const url = location.href;
        try {
            if (navigator.share) {
                await navigator.share({title: 'Paarlo', text: result, url});
            } else {
                await navigator.clipboard.writeText(`${result}\n${url}`);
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

// A screen reader hears what the program writes, once, each time it waits:
// the introduction and the prompt, the result and the pause.  The echo of
// what is typed is the text field's, which a screen reader follows itself.
// A long pasted name is cut short in it.
const spoken = document.getElementById('spoken');
function say(text) {
    const longest = 1000;
    const piece = document.createElement('p');
    piece.textContent = text.length > longest ? `${text.slice(0, longest - 4)} ...` : text;
    spoken.replaceChildren(piece);
}

// A line of the page's own on the terminal, which a screen reader also hears.
function tellOnScreen(text, write = data => term.write(data)) {
    write(`\r\n${text}\r\n`);
    say(text);
}

// The prompts are spoken from the live region, each once: the text field
// keeps a name of its own, since a screen reader may read the field's name
// when it gets the focus, before or after the first prompt, and does not
// read it again when it changes.  Its keyboard's Enter key says what Enter does.
function followWaits() {
    let first = true; // the first wait ends the loading
    line.onWait = (what, prompt, lines) => {
        if (first) {
            first = false;
            status.textContent = '';
            pageLoaded.then(offerInstall);
        }
        say([lines, prompt].filter(Boolean).join('\n'));
        term.textarea.setAttribute('aria-label', 'Eingabe');
        term.textarea.setAttribute('enterkeyhint', what === 'key' ? 'next' : 'done');
        if (what === 'key' && lines) {
            result = lines;
            shareButton.hidden = false;
        }
    };
}

// The terminal's own live region would read the screen again while a name
// is typed (it is cleared only by keys the terminal handles) and would hear
// the echo: it is kept empty and out of a screen reader's way.
function silenceTerminalRegion() {
    const liveRegion = term.element.querySelector('.live-region');
    liveRegion.removeAttribute('aria-live');
    liveRegion.setAttribute('aria-hidden', 'true');
    new MutationObserver(() => {
        if (liveRegion.textContent)
            liveRegion.textContent = '';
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
    term.textarea.setAttribute('enterkeyhint', 'done');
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
    silenceTerminalRegion();
    await nextTask();
    run();
}

// The program, run again and again; each run starts below the last.
async function run() {
    let program;
    try {
        program = await made;
    } catch (error) {
        tellOnScreen(`Paarlo konnte nicht gestartet werden: ${error}`);
        return;
    }
    for (;;) {
        // ccall returns once main first waits; the promise ends with main.
        try {
            await program.ccall('main', 'number', [], [], {async: true});
        } catch (error) {
            const memory = error instanceof RangeError || /memory|OOM/i.test(String(error));
            tellOnScreen(memory ? 'Paarlo wurde abgebrochen: Der Speicher reicht nicht.'
                                : `Paarlo wurde abgebrochen: ${error}`);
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

// paarlo.js comes after this script (index.html adds them in order): the
// program is made (its wasm compiled as it streams in) while the terminal
// opens, with the line editing as its console.  A page opened from the disk
// has the wasm from paarlo-wasm.js, in base64.
function wasmGiven() {
    return self.paarloWasm ? {wasmBinary: Uint8Array.from(atob(self.paarloWasm), c => c.charCodeAt(0))} : {};
}
const made = new Promise((resolve, reject) => {
    const program = document.querySelector('script[src="paarlo.js"]');
    program.addEventListener('load', resolve);
    program.addEventListener('error', () => reject(new Error('paarlo.js fehlt')));
}).then(() => Paarlo({page: line, ...wasmGiven()}));
made.catch(() => {}); // said on the terminal, once there is one
// The manifest and the worker come once the page is loaded and the program
// waits for its first answer: the first prompt needs neither, and by then
// the browser has the page's files, its icon included, which the worker's
// install then takes from the browser's cache rather than asking again.
const pageLoaded = document.readyState === 'complete' ? Promise.resolve()
    : new Promise(resolve => addEventListener('load', resolve));
start();
