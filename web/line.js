// line.js - the page's line editing: a terminal's line discipline edited as a text field is; no DOM, so that node tests it.
'use strict';

// xterm.js hands over each key's escape sequence in one piece.  Its length at
// `start`: CSI (ESC [) or SS3 (ESC O) with parameter bytes 0x20-0x3F and a
// final byte, either behind a second ESC as Alt and such a key send it, or
// ESC and one character (Alt and a plain key), or ESC alone.
// (src/key_reader.cpp has other rules: a terminal's bytes reach the Linux pause one at a time.)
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

// Made at the first use: making it loads the rules of the clusters, which
// takes a slow phone a tenth of a second that the page's start can do without.
let segmenter = null;
function graphemes(text) {
    segmenter = segmenter || new Intl.Segmenter(undefined, {granularity: 'grapheme'});
    return segmenter.segment(text);
}
const regionalIndicator = /^[\u{1f1e6}-\u{1f1ff}]/u;

// The UTF-16 length of the last character of `text` as a person sees it (a
// grapheme cluster: a letter and its marks, an emoji sequence, a flag).  Only
// the end of a long text is looked at; a flag's pairs count from the first
// indicator in a row, so a look that starts on one looks further.
function lastClusterLength(text) {
    for (let look = 64;; look *= 4) {
        const start = Math.max(0, text.length - look);
        const tail = text.slice(start);
        let last = null;
        for (const cluster of graphemes(tail))
            last = cluster;
        if (!last)
            return 0;
        if (start === 0 || (last.index > 0 && !regionalIndicator.test(tail)))
            return last.segment.length;
    }
}

// The UTF-16 length of the first character of `text` as a person sees it.
function firstClusterLength(text) {
    for (const cluster of graphemes(text.slice(0, 256)))
        return cluster.segment.length;
    return 0;
}

// How the line shows a character: control characters as a terminal's driver
// echoes them (^@ for NUL, ^A for Ctrl-A; Tab as it is), and C1 characters
// in their 7-bit form (U+0085 as ^[E), where the terminal would act on them.
function shown(text) {
    return text
        .replace(/[\x00-\x08\x0a-\x1f\x7f]/g, c => '^' + String.fromCharCode(c.charCodeAt(0) ^ 0x40))
        .replace(/[\x80-\x9f]/g, c => '^[' + String.fromCharCode(c.charCodeAt(0) - 0x40));
}

// Where `text` may be cut into pieces of about `size`: never inside a UTF-16 pair.
function pieces(text, size) {
    const result = [];
    for (let at = 0; at < text.length;) {
        let end = Math.min(at + size, text.length);
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff)
            end++;
        result.push(text.slice(at, end));
        at = end;
    }
    return result;
}

// What goes to the terminal, in order, with its flow control: no more than
// `ahead` characters or bytes handed over and not yet taken in (xterm.js
// refuses writes once about 50 MB wait, and a long wait keeps keys from
// showing).  A step that reads the screen (where the cursor is) runs once
// everything before it is on the screen, and what it writes comes before
// anything queued after it.
const ahead = 1 << 20;

class Output {
    constructor(screen) {
        this.screen = screen;
        this.queue = []; // {data, done} to write, or a step (a function) to run
        this.head = 0;
        this.waiting = 0; // characters or bytes written and not yet taken in
        this.pumping = false;
        this.insertAt = -1; // where a running step's writes go
    }

    write(data, done = null) {
        this.add({data, done});
    }

    then(step) {
        this.add(step);
    }

    // Whether all that was given is on the screen.
    idle() {
        return this.waiting === 0 && this.head >= this.queue.length;
    }

    add(item) {
        if (this.insertAt >= 0)
            this.queue.splice(this.insertAt++, 0, item);
        else
            this.queue.push(item);
        this.pump();
    }

    pump() {
        if (this.pumping)
            return;
        this.pumping = true;
        while (this.head < this.queue.length) {
            const item = this.queue[this.head];
            if (typeof item === 'function' ? this.waiting > 0 : this.waiting >= ahead)
                break;
            this.queue[this.head++] = null;
            if (typeof item === 'function') {
                this.insertAt = this.head;
                item();
                this.insertAt = -1;
                continue;
            }
            this.waiting += item.data.length;
            this.screen.write(item.data, () => {
                this.waiting -= item.data.length;
                if (item.done)
                    item.done();
                this.pump();
            });
        }
        if (this.head > 1024 && this.head * 2 > this.queue.length) {
            this.queue = this.queue.slice(this.head);
            this.head = 0;
        }
        this.pumping = false;
    }
}

// Characters that a terminal's driver acts on rather than putting them into
// the line, other than line ends and DEL: Ctrl-C, -D, -Q, -R, -S, -U, -V,
// -W, -Z and -\.  The page takes no part of them.
const driverKeys = '\x03\x04\x11\x12\x13\x15\x16\x17\x1a\x1c';
const specialInText = new RegExp(`[\\r\\n\\x1b\\x7f${driverKeys}]`, 'g');
// A typed key that is a control character other than Tab: Enter, Backspace,
// or nothing.
const specialInKeys = /[\x00-\x08\x0a-\x1f\x7f-\x9f]/g;
const deleteKey = '\x1b[3~';

// Echoed text goes out in pieces this long, each marking where the line
// stood after it, so that an edit redraws from near where it changes.
const echoPiece = 512;
// The most of the line's end that the page's text field holds.
const fieldLongest = 1000;
// The program's output goes out in pieces this long.
const writePiece = 65536;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// The line discipline of the page's terminal, for the program's reads, and
// edited as a text field is: text goes in at the caret, Backspace and Delete
// take one character (as a person sees it) before or after it, the caret
// moves where the text field's goes (arrows, Home, End, a selection) or where
// the line is tapped, and Enter ends the whole line wherever the caret is.
// Each read gets one line; lines typed or pasted ahead wait for later reads.
// The escape sequences of keys (arrows, function keys, Alt) are neither echoed
// nor taken into a line; typed control keys but Tab do nothing; pasted or
// inserted text goes into the line as it is, control characters included, as
// a terminal puts it there.
//
// The line is drawn only while a read waits, behind its prompt: what comes
// before (ahead of the first read, after a line end, after the pause) is kept
// and edited unseen, and drawn once the prompt that takes it is there.  A
// line taken from those typed ahead is shown behind its own prompt as its
// read takes it.  So nothing is drawn before the prompt it answers, and
// Backspace never reaches a prompt or the program's output.
//
// The pause: a key ends it and is not kept, nor is one character inserted
// alone (an on-screen keyboard's key, an emoji tapped); a paste, a phrase
// inserted at once (dictation, a suggestion) or a keyboard's composition end
// it too and keep all they bring, for the next run.  Input that is already
// waiting when the pause begins (the rest of a paste) ends it at once and
// stays.
//
// The screen (`screen`) is the terminal's: write(data, done) writes and calls
// done once it is on the screen; here() gives where the cursor is, or null;
// caretHere() where the next character will be drawn; goTo(place) gives what
// moves the cursor back there and clears the screen after it, or null where
// it cannot be reached; placeAt(place) what moves it there and clears
// nothing; lineHead() gives the text of the cursor's line before the cursor
// and a handle on where that line begins (or null), and backTo(head) what
// moves the cursor to that beginning and clears after it, or null;
// textBetween(from, to) the text shown from one place to another.  Widths
// come from nowhere else: an edit goes back to where the terminal put the
// line's text and writes what follows it again, and after a change of width
// the whole line is written again from its beginning, prompt and all, rather
// than trusting the terminal's rewrapping of it.
//
// The text field of the page is the line: fieldText() is what it holds,
// fieldCaret() where its caret is, and onEdit is called whenever either may
// have changed; fieldEdited() and caretTo() take the field's own changes.
class LineDiscipline {
    constructor(screen) {
        this.screen = screen;
        this.out = new Output(screen);
        this.drawing = false; // a read waits behind its prompt: the line is drawn as it changes
        this.typed = '';      // the line being typed
        this.caret = 0;       // where in `typed` (UTF-16) the next text goes
        this.lines = [];      // lines ended with Enter that no read has taken yet
        this.lineWanted = null; // resolves the program's wait for a line
        this.keyWanted = null;  // resolves the pause: set exactly while it waits
        this.handed = null;  // the line's bytes, from its size being told until it is taken
        this.marks = [];     // {length, place}: where the screen's line stood after so much of `typed`
        this.head = null;    // {text, start}: the screen's line before the line's start
        this.widths = 0;     // changes of width so far: a mark made across one is not kept
        this.output = [];    // what the program wrote since it last waited
        this.onWait = null;  // (what, text, result): the program waits for a 'line' or a 'key'
        this.onEdit = null;  // (): the line, its caret or the state has changed
    }

    // 'pause' while it waits for a key, 'lines' while a read waits, else 'held'.
    get state() {
        return this.keyWanted ? 'pause' : this.drawing ? 'lines' : 'held';
    }

    // Where the text field's text begins in the line: its last 1,000
    // characters where it is long, never from half of a UTF-16 pair.
    fieldStart() {
        let cut = Math.max(0, this.typed.length - fieldLongest);
        if (cut > 0 && /[\udc00-\udfff]/.test(this.typed[cut]))
            cut++;
        return cut;
    }

    // What the page's text field holds: the line (its end, where it is
    // long), and nothing at the pause.
    fieldText() {
        return this.keyWanted ? '' : this.typed.slice(this.fieldStart());
    }

    fieldCaret() {
        return this.keyWanted ? 0 : Math.max(0, this.caret - this.fieldStart());
    }

    edited() {
        if (this.onEdit)
            this.onEdit();
    }

    // Keys as the terminal sends them.
    typedKeys(data) {
        this.edit(data.slice(this.pauseTakes('key', data)), true);
        this.edited();
    }

    // Text inserted at the caret: an on-screen keyboard's keys, words and
    // dictation; a paste after pasteComing().
    insertedText(data) {
        this.edit(data.slice(this.pauseTakes('text', data)), false);
        this.edited();
    }

    // Text that the user brings as a whole is coming (a paste, a keyboard's
    // composition): at the pause it ends the pause, and all of it is kept.
    textComing() {
        if (this.keyWanted)
            this.endPause();
        this.edited();
    }

    // The text field's text from `start` to `end` has been replaced by
    // `text`, and its caret stands at `caret` (all in the field's own
    // places): a key of text, a keyboard's correction or composition, a
    // selection typed over or cut.  At the pause the field is empty, and the
    // text comes as inserted text.
    fieldEdited(start, end, text, caret) {
        if (this.keyWanted) {
            this.insertedText(text);
            return;
        }
        const base = this.fieldStart();
        if (end > start) {
            this.typed = this.typed.slice(0, base + start) + this.typed.slice(base + end);
            this.caret = base + start;
            this.draw(base + start);
        } else {
            this.moveCaret(base + start);
        }
        const lines = this.lines.length;
        this.edit(text, false);
        if (this.lines.length === lines)
            this.moveCaret(Math.min(base + caret, this.typed.length));
        this.edited();
    }

    // The text field's caret has moved (arrows, Home, End, a selection).
    caretTo(caret) {
        if (!this.keyWanted)
            this.moveCaret(Math.min(this.fieldStart() + caret, this.typed.length));
    }

    // The line tapped at a place on the screen: the caret goes to the
    // character boundary there, or to the line's end where the tap is past
    // it (read once the screen shows the line as it is).
    tappedAt(place) {
        if (!this.drawing)
            return;
        const find = () => {
            const start = this.marks[0];
            const text = start && start.length === 0 ? this.screen.textBetween(start.place, place)
                                                      : null;
            if (text === null || !this.drawing)
                return;
            this.moveCaret(shownLength(this.typed, text));
            this.edited();
        };
        if (this.out.idle())
            find();
        else
            this.out.then(find);
    }

    moveCaret(caret) {
        if (caret === this.caret)
            return;
        const from = Math.min(caret, this.caret);
        this.caret = caret;
        this.draw(from);
    }

    // How much of what comes the pause takes, if it waits: a key's whole
    // escape sequence or character, or a character inserted alone; nothing of
    // more text, which stays for the next run.
    pauseTakes(how, data) {
        if (!this.keyWanted || !data)
            return 0;
        this.endPause();
        if (how === 'key')
            return keyLength(data);
        return firstClusterLength(data) === data.length ? data.length : 0;
    }

    endPause() {
        const wanted = this.keyWanted;
        this.keyWanted = null;
        wanted();
    }

    // Line editing at the caret; the echo of a whole paste is made at once,
    // not a character at a time.
    edit(data, typing) {
        const special = typing ? specialInKeys : specialInText;
        let at = 0;
        while (at < data.length) {
            special.lastIndex = at;
            const found = special.exec(data);
            const stop = found ? found.index : data.length;
            if (stop > at) {
                this.insert(data.slice(at, stop));
                at = stop;
                continue;
            }
            const c = data[at];
            if (c === '\r' || c === '\n') {
                this.endLine();
                at += c === '\r' && data[at + 1] === '\n' ? 2 : 1;
            } else if (c === '\x7f' || (typing && c === '\b')) {
                this.erase(-1);
                at++;
            } else if (c === '\x1b') {
                if (typing && data.startsWith(deleteKey, at))
                    this.erase(1);
                at += escapeLength(data, at);
            } else {
                at++;
            }
        }
        this.handOut();
    }

    insert(text) {
        const at = this.caret;
        const atEnd = at === this.typed.length;
        this.typed = atEnd ? this.typed + text : this.typed.slice(0, at) + text + this.typed.slice(at);
        this.caret = at + text.length;
        // At the end the cursor is where the text goes; elsewhere what follows is written again.
        if (atEnd && this.drawing)
            this.echo(text, at);
        else
            this.draw(at);
    }

    // Takes the character (as a person sees it) before the caret (-1) or after it (1).
    erase(side) {
        const caret = this.caret;
        const length = side < 0 ? lastClusterLength(this.typed.slice(0, caret))
                                : firstClusterLength(this.typed.slice(caret));
        if (!length)
            return;
        const from = side < 0 ? caret - length : caret;
        this.typed = this.typed.slice(0, from) + this.typed.slice(from + length);
        this.caret = from;
        this.draw(from);
    }

    // Shows text of the line that begins `from` code units into it.
    echo(text, from) {
        let length = from;
        const widths = this.widths;
        for (const piece of pieces(text, echoPiece)) {
            length += piece.length;
            const after = length;
            this.out.write(shown(piece), () => {
                const place = this.screen.here();
                if (place && widths === this.widths)
                    this.marks.push({length: after, place});
            });
        }
    }

    // Writes the line from `from` on, from where the cursor stands (which
    // shows so much of it), and then puts the cursor at the caret.
    echoRest(typed, caret, from) {
        if (caret >= typed.length) {
            this.echo(typed.slice(from), from);
            return;
        }
        let place = null;
        this.echo(typed.slice(from, caret), from);
        this.out.then(() => {
            place = this.screen.caretHere();
        });
        this.echo(typed.slice(caret), caret);
        this.out.then(() => {
            const move = place && this.screen.placeAt(place);
            if (move)
                this.out.write(move);
        });
    }

    // Makes the screen show the line as it is now, where it has changed from
    // `from` on: from the last place that holds no more of it than that, what
    // follows is written again.
    draw(from) {
        if (!this.drawing)
            return;
        const typed = this.typed;
        const caret = this.caret;
        from = Math.min(from, caret);
        this.out.then(() => {
            while (this.marks.length && this.marks[this.marks.length - 1].length > from)
                this.marks.pop();
            for (let i = this.marks.length - 1; i >= 0; i--) {
                const move = this.screen.goTo(this.marks[i].place);
                if (move === null)
                    continue;
                this.marks.length = i + 1;
                this.out.write(move);
                this.echoRest(typed, caret, this.marks[i].length);
                return;
            }
        });
    }

    // Enter, wherever the caret is: the whole line is taken, the cursor goes
    // to its end, and what comes next waits for the next read.
    endLine() {
        if (this.drawing) {
            const caret = this.caret;
            this.caret = this.typed.length;
            if (caret < this.typed.length)
                this.draw(caret);
            this.out.write('\r\n');
            this.drawing = false;
        }
        this.lines.push(this.typed);
        this.typed = '';
        this.caret = 0;
    }

    // Where the line being typed begins, once what is before it is on the screen.
    markStart() {
        this.out.then(() => {
            const place = this.screen.here();
            this.marks = place ? [{length: 0, place}] : [];
            const head = this.screen.lineHead();
            this.head = head ? {text: head.text, start: head.start} : null;
        });
    }

    // The terminal has changed its width: the places marked are no longer
    // where they were, and the terminal's rewrapping of the line (its cursor
    // above all) cannot be trusted.  The line is written again from its
    // beginning, as far as it was on the screen when this is reached.
    resized() {
        this.widths++;
        if (!this.drawing)
            return;
        const typed = this.typed;
        const caret = this.caret;
        this.out.then(() => {
            this.marks = [];
            const head = this.head;
            const move = head ? this.screen.backTo(head.start) : null;
            if (move === null)
                return;
            this.out.write(move + head.text, () => {
                const place = this.screen.here();
                if (place)
                    this.marks.push({length: 0, place});
            });
            this.echoRest(typed, caret, 0);
        });
    }

    // A read waits with no line ahead: the line kept so far is drawn behind
    // its prompt, and edited as it comes from now on.
    startDrawing() {
        this.drawing = true;
        this.markStart();
        this.echoRest(this.typed, this.caret, 0);
        this.edited();
    }

    // A line typed ahead, shown behind the prompt of the read that takes it.
    echoLine(text) {
        for (const piece of pieces(text, echoPiece))
            this.out.write(shown(piece));
        this.out.write('\r\n');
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

    // Tells what the program waits for, with the last line it wrote (its
    // prompt) and, before the pause, the lines before it (the result).
    waitsFor(what) {
        const lines = decoder.decode(joined(this.output)).split('\n');
        this.output = [];
        if (this.onWait)
            this.onWait(what, lines.pop().trim(), lines.filter(Boolean).join('\n'));
    }

    // What the program calls (src/web/platform.cpp).

    write(bytes) {
        this.output.push(bytes);
        for (let at = 0; at < bytes.length; at += writePiece)
            this.out.write(bytes.subarray(at, at + writePiece));
    }

    lineSize() {
        this.waitsFor('line');
        return new Promise(resolve => {
            this.lineWanted = resolve;
            if (this.lines.length)
                this.echoLine(this.lines[0]);
            else
                this.startDrawing();
            this.handOut();
        });
    }

    takeLine() {
        const bytes = this.handed;
        this.handed = null;
        return bytes;
    }

    key() {
        this.waitsFor('key');
        return new Promise(resolve => {
            if (this.typed || this.lines.length) {
                resolve(); // what is already waiting ends the pause, and stays
                return;
            }
            this.keyWanted = resolve;
            this.edited();
        });
    }
}

// How much of `typed` the screen's `text` shows from its start: character by
// character (as a person sees them) while each is shown there; a blank where
// a wide character did not fit at a row's end is passed over.
function shownLength(typed, text) {
    let length = 0;
    let at = 0;
    for (const {segment} of graphemes(typed)) {
        const look = shown(segment);
        if (!text.startsWith(look, at) && text[at] === ' ' && text.startsWith(look, at + 1))
            at++;
        if (!text.startsWith(look, at))
            break;
        at += look.length;
        length += segment.length;
    }
    return length;
}

function joined(chunks) {
    if (chunks.length === 1)
        return chunks[0];
    const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
    let at = 0;
    for (const chunk of chunks) {
        all.set(chunk, at);
        at += chunk.length;
    }
    return all;
}

if (typeof module !== 'undefined')
    module.exports = {LineDiscipline, keyLength, lastClusterLength};
