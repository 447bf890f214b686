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

// Where the system asks for less motion, the cursor does not blink.
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
reducedMotion.addEventListener('change', () => {
    term.options.cursorBlink = !reducedMotion.matches;
});

const term = new Terminal({
    convertEol: true, // the program writes bare line feeds, as a terminal's driver passes them on
    cursorBlink: !reducedMotion.matches,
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
// The text field is the line.  Text is the field's: what a keyboard, an
// on-screen one included, puts there, by whatever order of events (a key
// press, an inserted text with keyCode 229, a composition and its
// corrections, dictation, a selection typed over, undo), goes to the line as
// the field's text replaced from where it differs to where it agrees again,
// with the field's caret; a paste goes to the line whole.  The field's caret
// moves as in any field (arrows, Home, End, a selection, Ctrl+A), and the
// line's caret with it; a tap or a click on the line puts both there.  The
// terminal turns the other keys (Enter, Backspace and Delete with no
// selection, Tab, Ctrl and a key) into what a terminal sends, and at the
// pause every key.  The field is then made to hold the line again.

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

// Keys that move the field's caret or edit it as any field does: the arrows
// along the line, Home, End, and select-all, undo and redo.
function isFieldKey(event) {
    if (/^(ArrowLeft|ArrowRight|Home|End)$/.test(event.key))
        return true;
    return (event.ctrlKey || event.metaKey) && !event.altKey && /^[azy]$/i.test(event.key);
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

// The buffer's row under a point on the page, and the nearest boundary
// between two of its cells.
function cellAt(x, y) {
    const drawn = term.element.querySelector('.xterm-screen').getBoundingClientRect();
    const cell = cellSize();
    const row = Math.max(0, Math.min(term.rows - 1, Math.floor((y - drawn.top) / cell.height)));
    const column = Math.max(0, Math.min(term.cols, Math.round((x - drawn.left) / cell.width)));
    return {row: term.buffer.active.viewportY + row, column};
}

function placeAt(x, y) {
    const {row, column} = cellAt(x, y);
    return screen.placeOf(row, column);
}

function takeTextField() {
    const field = term.textarea;
    let known = ''; // what the field held when last looked at or set
    let composing = false;
    const fieldCaret = () => field.selectionDirection === 'backward' ? field.selectionStart
                                                                     : field.selectionEnd;

    // The field made to hold the line and its caret, changing only what
    // differs (a screen reader hears what Backspace took back, not the whole
    // field); a composition is the keyboard's until it ends.
    const mirror = () => {
        if (composing)
            return;
        const want = line.fieldText();
        const now = field.value;
        const caret = line.fieldCaret();
        if (now !== want) {
            const {start, end} = common(now, want, true);
            field.setRangeText(want.slice(start, want.length - end), start, now.length - end);
        }
        if (now !== want || fieldCaret() !== caret)
            field.setSelectionRange(caret, caret);
        known = want;
    };
    const look = () => {
        const now = field.value;
        if (now === known)
            return;
        const {start, end} = common(known, now, true);
        const was = known;
        known = now;
        term.scrollToBottom();
        safely(() => line.fieldEdited(start, was.length - end, now.slice(start, now.length - end),
                                      fieldCaret()));
    };
    const follow = () => {
        if (document.activeElement === field && field.value === known)
            line.caretTo(fieldCaret());
    };
    line.onEdit = mirror;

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
        const selected = field.selectionStart !== field.selectionEnd;
        if (isText(event)) {
            event.stopPropagation();
        } else if (line.state === 'pause') {
            if (event.key === 'Tab' && event.shiftKey)
                event.preventDefault(); // it ends the pause, and the next run still has the keys
        } else if (isFieldKey(event) || (selected && /^(Backspace|Delete)$/.test(event.key))) {
            event.stopPropagation(); // the field's own, and its change reaches the line
        } else if (/^(Backspace|Delete|Enter)$/.test(event.key)) {
            // The terminal sends them to the line, at the field's caret,
            // which the field then mirrors; the field's own editing would
            // take a second character.
            follow();
            event.preventDefault();
        }
    }, true);
    ours('keypress', () => {});
    ours('beforeinput', () => {});
    ours('input', look);
    ours('compositionstart', () => {
        composing = true;
        term.scrollToBottom();
        line.textComing();
    });
    ours('compositionupdate', () => {});
    ours('compositionend', () => {
        composing = false;
        look();
        mirror();
    });
    ours('selectionchange', follow);
    document.addEventListener('selectionchange', follow);
    // A paste without text (none on the clipboard, or an event made without
    // any) is left to the browser, which then inserts nothing.
    ours('paste', event => {
        const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
        if (!text)
            return;
        event.preventDefault();
        term.scrollToBottom();
        safely(() => {
            line.textComing();
            if (field.selectionStart !== field.selectionEnd)
                line.fieldEdited(field.selectionStart, field.selectionEnd, '', field.selectionStart);
            line.insertedText(text);
        });
    });
    // xterm.js empties the field when it loses the focus; whatever else
    // happens to it meanwhile (another tab, the page kept and shown again),
    // it holds the line again before the next key.
    box.addEventListener('focusout', mirror);
    box.addEventListener('focusin', mirror);
    document.addEventListener('visibilitychange', mirror);
    addEventListener('pageshow', mirror);
    // A name field: capitalised words, and no correction of names.
    field.setAttribute('autocapitalize', 'words');
    field.setAttribute('autocorrect', 'off');
    field.setAttribute('spellcheck', 'false');

    term.onData(data => safely(() => line.typedKeys(data)));
}

// ---- touch -------------------------------------------------------------------------

// A swipe scrolls back through earlier runs; a tap at the pause is the key
// that ends it, and on the line puts the caret there; a long press copies
// the line under the finger.
function takeTouch() {
    const longPress = 500; // ms
    const slop = 10;       // pixels a finger may move and still tap
    let touch = null;

    const copyLine = y => {
        const buffer = term.buffer.active;
        let first = cellAt(0, y).row;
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
        else if (!touch.moved && !touch.pressed)
            line.tappedAt(placeAt(touch.x, touch.y));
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

// ---- what a screen reader hears ----------------------------------------------------
//
// The terminal's rows are kept from a screen reader (xterm.js's
// screen-reader mode is off): their changes, some for each write, came in
// such numbers that a screen reader dropped the page's own announcements,
// the rows could take the focus from the field, and the bar was read as 50
// marks of punctuation.  What the program writes since it last waited is
// said once, as transcript.js has it, from the live region (#spoken): one
// paragraph, its lines apart by line breaks (of paragraphs added together,
// a screen reader spoke some out of order, or only the last).  At the next
// wait it moves to what was said before (#transcript, above it), where a
// screen reader's review reads it line by line.  The echo of what is typed
// is the text field's, which a screen reader follows as in any form.
const spoken = document.getElementById('spoken');
const transcript = document.getElementById('transcript');
// The first is said a second after the page has loaded and drawn two
// frames: Orca takes no change of a page that is still loading, the
// program may wait before the icons have come, and Firefox tells a screen
// reader that the page has loaded some frames after the load event (on a
// busy machine, a second after).
const frame = () => new Promise(requestAnimationFrame);
const loadedForScreenReaders = () => pageLoaded.then(frame).then(frame)
    .then(() => new Promise(resolve => setTimeout(resolve, 1000)));
let saying = null;
function say(lines) {
    const piece = document.createElement('p');
    lines.forEach((text, i) => piece.append(...(i ? [document.createElement('br'), text] : [text])));
    saying = (saying || loadedForScreenReaders()).then(() => {
        transcript.append(...spoken.children);
        spoken.replaceChildren(piece);
    });
}

// A line of the page's own on the terminal, which a screen reader also hears.
function tellOnScreen(text, write = data => term.write(data)) {
    write(`\r\n${text}\r\n`);
    say([text]);
}

// The prompts are spoken from the live region, each once.  The field's
// name says what waits, for a screen reader that comes back to the field
// (from the share button, another window, a review): "Eingabe" and the
// prompt, or the pause.  It takes them only while the field has not the
// focus: a screen reader reads the name of the field that gets the focus,
// which at load may come before the first prompt or after it, and would
// say the prompt twice.  (Orca reads no change of a name in a page; one
// of the focused field's description it reads at once, as late as it
// comes, which is why the name, not the description, says it.)
let waitingFor = '';
function nameField() {
    const field = term.textarea;
    const focused = document.hasFocus() && document.activeElement === field;
    field.setAttribute('aria-label', focused || !waitingFor ? 'Eingabe' : `Eingabe: ${waitingFor}`);
}

// Its keyboard's Enter key says what Enter does.
function followWaits() {
    let first = true; // the first wait ends the loading
    const field = term.textarea;
    field.addEventListener('blur', nameField);
    line.onWait = (what, prompt, lines) => {
        if (first) {
            first = false;
            status.textContent = '';
            pageLoaded.then(offerInstall);
        }
        const heard = heardAtWait(prompt, lines);
        say(heard.lines);
        waitingFor = heard.waiting;
        nameField();
        field.setAttribute('enterkeyhint', what === 'key' ? 'next' : 'done');
        if (what === 'key' && lines) {
            result = lines;
            shareButton.hidden = false;
        }
    };
}

// While a prompt waits, the keys that move about the field (the arrows,
// Home, End) and Shift+Tab, which leaves it, do what they do in a text field:
// xterm.js would turn them into a terminal's keys, which the line editing
// takes for nothing, and hold the field's caret where it was, so that a
// screen reader could not review the name.  At the pause they reach the
// terminal, and end it.
function keepFieldKeys() {
    const field = term.textarea;
    const moves = /^(ArrowLeft|ArrowRight|ArrowUp|ArrowDown|Home|End)$/;
    box.addEventListener('keydown', event => {
        if (event.target === field && line.state === 'lines' &&
            (moves.test(event.key) || (event.key === 'Tab' && event.shiftKey)))
            event.stopPropagation();
    }, true);
}

// Keys that reach the page while the field has not the focus (a screen
// reader's review took it elsewhere, or left it on the page itself) are the
// field's: the field takes the focus, the key at the pause ends it, and at a
// prompt Enter and Backspace go to the line and a key of text to the field,
// which has the focus by the time the text comes.  A button keeps its own
// keys, and the browser's shortcuts stay the browser's.
function takeStrayKeys() {
    const field = term.textarea;
    const own = /^(Shift|Control|Alt|AltGraph|Meta|OS|CapsLock|NumLock|Insert|Tab|Dead|Unidentified)$/;
    document.addEventListener('keydown', event => {
        if (event.target === field || event.defaultPrevented || own.test(event.key) ||
            event.ctrlKey || event.metaKey || event.altKey)
            return;
        if (event.target instanceof HTMLButtonElement && /^(Enter| )$/.test(event.key))
            return;
        if (line.state === 'pause') {
            waitingFor = ''; // it ends: the field is heard without it
            nameField();
        }
        term.focus();
        const key = {Enter: '\r', Backspace: '\x7f'}[event.key];
        if (line.state === 'pause' || key) {
            event.preventDefault();
            line.typedKeys(key || '\r');
        }
    });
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
    takeStrayKeys();
    keepFieldKeys();
    offerShare();
    // Where the on-screen keyboard covers the page rather than making it
    // smaller, the page takes only what is left, so that the prompt stays in sight.
    if (window.visualViewport) {
        visualViewport.addEventListener('resize', () => {
            if (visualViewport.scale === 1)
                document.body.style.height = `${visualViewport.height}px`;
        });
    }
    // A tap anywhere on the terminal brings up the on-screen keyboard; a
    // click on the line puts the caret there.
    box.addEventListener('click', event => {
        term.focus();
        if (!term.hasSelection())
            line.tappedAt(placeAt(event.clientX, event.clientY));
    });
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
// then fitted, then the program.
async function start() {
    await nextTask();
    openTerminal();
    await nextTask();
    fit();
    box.classList.add('fitted');
    new ResizeObserver(fit).observe(box);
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
