// line.js - the page's line editing, as a terminal's driver does it in its usual mode; no DOM, so that node tests it.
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

// Echoed text goes out in pieces this long, each marking where the line
// stood after it, so that Backspace redraws from near where it takes back.
const echoPiece = 512;
// The most of the line's end that the page's text field holds.
const fieldLongest = 1000;
// The program's output goes out in pieces this long.
const writePiece = 65536;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// What a terminal's driver does in its usual (canonical) mode, for the
// program's reads: it echoes what comes, Backspace takes back one character,
// Enter ends the line, and each read gets one line.  Lines typed or pasted
// ahead wait for later reads.  The escape sequences of keys (arrows, function
// keys, Alt) are neither echoed nor taken into a line; typed control keys
// but Tab do nothing; pasted or inserted text goes into the line as it is,
// control characters included, as a terminal puts it there.
//
// Input is held from the pause's key (and, at first, from the start) until a
// read finds no line waiting; then the line begun before the pause is shown
// again, behind that read's prompt, and the held input is taken in order.
//
// The screen (`screen`) is the terminal's: write(data, done) writes and calls
// done once it is on the screen; here() gives where the cursor is, or null;
// goTo(place) gives what moves the cursor back there and clears the screen
// after it, or null where it cannot be reached; lineHead() gives the text of
// the cursor's line before the cursor and a handle on where that line begins
// (or null), and backTo(head) what moves the cursor to that beginning and
// clears after it, or null.  Widths come from nowhere else: Backspace goes
// back to where the terminal put the line's text and writes what is left of
// it again, and after a change of width the whole line is written again
// from its beginning, prompt and all, rather than trusting the terminal's
// rewrapping of it.
//
// The text field of the page mirrors the line: fieldText() is what it holds,
// and onEdit is called whenever that may have changed.
class LineDiscipline {
    constructor(screen) {
        this.screen = screen;
        this.out = new Output(screen);
        this.state = 'held'; // 'held', 'lines' (edited as they come), 'pause' (waiting for a key)
        this.held = [];      // [how, data] that came while held, in order
        this.typed = '';     // the line being typed
        this.lines = [];     // lines ended with Enter that no read has taken yet
        this.lineWanted = null; // resolves the program's wait for a line
        this.keyWanted = null;  // resolves the pause
        this.handed = null;  // the line's bytes, from its size being told until it is taken
        this.marks = [];     // {length, place}: where the screen's line stood after so much of `typed`
        // {length, text, start}: the screen's line before the echo of typed[length:]
        this.head = null;
        this.output = [];    // what the program wrote since it last waited
        this.onWait = null;  // (what, text, result): the program waits for a 'line' or a 'key'
        this.onEdit = null;  // (): the line, or the state, has changed
    }

    // What the page's text field holds: the line being typed (its end, where
    // it is long; never half of a UTF-16 pair), and nothing at the pause or
    // while input is held.
    fieldText() {
        if (this.state !== 'lines')
            return '';
        let cut = Math.max(0, this.typed.length - fieldLongest);
        if (cut > 0 && /[\udc00-\udfff]/.test(this.typed[cut]))
            cut++;
        return this.typed.slice(cut);
    }

    edited() {
        if (this.onEdit)
            this.onEdit();
    }

    // Keys as the terminal sends them.
    typedKeys(data) {
        this.take('key', data);
    }

    // Text pasted or inserted (an on-screen keyboard's words, dictation).
    insertedText(data) {
        this.take('text', data);
    }

    // Text inserted in place of the end of what was inserted before (an
    // on-screen keyboard's correction of a word).
    replacedText(removed, added) {
        this.take('replace', [removed, added]);
    }

    take(how, data) {
        if (this.state === 'held') {
            this.held.push([how, data]);
        } else if (this.state === 'pause') {
            const rest = how === 'replace' ? data[1] : data;
            if (!rest)
                return;
            // Text inserted at once (an emoji tapped, a word) ends the pause
            // with its first character as a person sees it, all of its code
            // points: a flag, an emoji with its skin tone or joiners.
            const length = how === 'key' || rest[0] === '\x1b' ? keyLength(rest)
                                                                 : firstClusterLength(rest);
            this.state = 'held';
            this.keyWanted();
            this.keyWanted = null;
            if (length < rest.length)
                this.held.push([how === 'key' ? 'key' : 'text', rest.slice(length)]);
        } else {
            this.apply(how, data);
        }
        this.edited();
    }

    apply(how, data) {
        if (how === 'replace') {
            const [removed, added] = data;
            if (removed && this.typed.endsWith(removed)) {
                this.typed = this.typed.slice(0, -removed.length);
                this.redraw();
            }
            this.edit(added, false);
        } else {
            this.edit(data, how === 'key');
        }
    }

    // Line editing; the echo of a whole paste is made at once, not a character at a time.
    edit(data, typing) {
        const special = typing ? specialInKeys : specialInText;
        let at = 0;
        while (at < data.length) {
            special.lastIndex = at;
            const found = special.exec(data);
            const stop = found ? found.index : data.length;
            if (stop > at) {
                this.append(data.slice(at, stop));
                at = stop;
                continue;
            }
            const c = data[at];
            if (c === '\r' || c === '\n') {
                this.endLine();
                at += c === '\r' && data[at + 1] === '\n' ? 2 : 1;
            } else if (c === '\x7f' || (typing && c === '\b')) {
                this.erase();
                at++;
            } else if (c === '\x1b') {
                at += escapeLength(data, at);
            } else {
                at++;
            }
        }
        this.handOut();
    }

    append(text) {
        const from = this.typed.length;
        this.typed += text;
        this.echo(text, from);
    }

    // Shows text of the line that begins `from` code units into it.
    echo(text, from) {
        let length = from;
        for (const piece of pieces(text, echoPiece)) {
            length += piece.length;
            const after = length;
            this.out.write(shown(piece), () => {
                const place = this.screen.here();
                if (place)
                    this.marks.push({length: after, place});
            });
        }
    }

    endLine() {
        this.out.write('\r\n');
        this.lines.push(this.typed);
        this.typed = '';
        this.markStart();
    }

    // Where the line being typed begins, once what is before it is on the screen.
    markStart() {
        this.out.then(() => {
            const place = this.screen.here();
            this.marks = place ? [{length: 0, place}] : [];
            this.markHead(0);
        });
    }

    // The screen's line up to the cursor, which shows so much of the line
    // typed; it is written again after a change of width.
    markHead(length) {
        const head = this.screen.lineHead();
        this.head = head ? {length, text: head.text, start: head.start} : null;
    }

    // Takes the last character, as a person sees it, off the line being typed.
    erase() {
        if (!this.typed)
            return;
        this.typed = this.typed.slice(0, -lastClusterLength(this.typed));
        this.redraw();
    }

    // Makes the screen show the line as it is now: from the last place that
    // holds no more of it than it has, what is left of it is written again.
    redraw() {
        const typed = this.typed;
        if (this.head && this.head.length > typed.length)
            this.head = null; // what it showed of the line is taken back
        this.out.then(() => {
            while (this.marks.length && this.marks[this.marks.length - 1].length > typed.length)
                this.marks.pop();
            for (let i = this.marks.length - 1; i >= 0; i--) {
                const move = this.screen.goTo(this.marks[i].place);
                if (move === null)
                    continue;
                const from = this.marks[i].length;
                this.marks.length = i + 1;
                this.out.write(move);
                this.echo(typed.slice(from), from);
                return;
            }
        });
    }

    // The terminal has changed its width: the places marked are no longer
    // where they were, and the terminal's rewrapping of the line (its cursor
    // above all) cannot be trusted.  The line is written again from its
    // beginning, as far as it was on the screen when this is reached.
    resized() {
        if (this.state !== 'lines')
            return;
        const typed = this.typed;
        this.out.then(() => {
            this.marks = [];
            const head = this.head;
            const move = head && head.length <= typed.length ? this.screen.backTo(head.start)
                                                              : null;
            if (move === null)
                return;
            this.out.write(move + head.text, () => {
                const place = this.screen.here();
                if (place)
                    this.marks.push({length: head.length, place});
            });
            this.echo(typed.slice(head.length), head.length);
        });
    }

    // A read waits with no line to take: from now on input is edited as it comes.
    catchUp() {
        this.state = 'lines';
        this.markStart();
        this.echo(this.typed, 0);
        const held = this.held;
        this.held = [];
        for (const [how, data] of held)
            this.apply(how, data);
        this.edited();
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
        if (this.state === 'lines')
            this.afterPrompt();
        return new Promise(resolve => {
            this.lineWanted = resolve;
            if (this.lines.length === 0 && this.state === 'held')
                this.catchUp();
            this.handOut();
        });
    }

    // The program has written its next prompt behind what is typed so far
    // (usually nothing): Backspace comes back to behind the prompt, and a
    // change of width writes the prompt again.
    afterPrompt() {
        const length = this.typed.length;
        this.out.then(() => {
            const place = this.screen.here();
            if (length === 0)
                this.marks = [];
            if (place)
                this.marks.push({length, place});
            this.markHead(length);
        });
    }

    takeLine() {
        const bytes = this.handed;
        this.handed = null;
        return bytes;
    }

    key() {
        this.waitsFor('key');
        this.state = 'pause';
        this.edited();
        return new Promise(resolve => {
            this.keyWanted = resolve;
        });
    }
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
    module.exports = {LineDiscipline, keyLength, lastClusterLength, shown};
