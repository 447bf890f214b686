// screen.js - the terminal's screen as the line editing sees it: places on its rows and moves back to them; no DOM, so that node tests it.
'use strict';

// A place is a row counted from the first row the terminal ever had (rows
// that the scrollback has dropped included: a marker on the cursor's row
// tells how many went) and a column.  A change of width makes all places
// of before unusable (`era`).  `term` is an xterm.js terminal (or a
// headless one): its buffer, markers and writes.
class TerminalScreen {
    constructor(term) {
        this.term = term;
        this.dropped = 0;
        this.anchor = null;
        this.anchorRow = 0;
        this.era = 0;
        this.head = null; // the marker on the first row of the line whose head was taken last
    }

    cursorRow() {
        const buffer = this.term.buffer.active;
        return buffer.baseY + buffer.cursorY;
    }

    // Counts the rows dropped so far from the marker, which is then put on
    // the given row (the cursor's).
    settle(row = this.cursorRow()) {
        if (this.anchor && !this.anchor.isDisposed)
            this.dropped += this.anchorRow - this.anchor.line;
        else if (this.anchor)
            this.era++; // the marker went with its row: places of before are lost
        if (this.anchor)
            this.anchor.dispose();
        this.anchor = this.term.registerMarker(row - this.cursorRow());
        this.anchorRow = row;
    }

    // The first row of the line the cursor is on.
    lineStartRow() {
        const buffer = this.term.buffer.active;
        let start = this.cursorRow();
        while (start > 0 && buffer.getLine(start).isWrapped)
            start--;
        return start;
    }

    write(data, done) {
        this.term.write(data, () => {
            this.settle();
            done();
        });
    }

    // The width has changed: places of before are no longer where they were.
    resized() {
        this.era++;
        this.settle();
    }

    here() {
        const x = this.term.buffer.active.cursorX;
        if (x >= this.term.cols) // past the row's end, waiting to wrap: no place to come back to
            return null;
        return {row: this.cursorRow() + this.dropped, column: x, era: this.era};
    }

    // Where the next character will be drawn: where the cursor is, or the
    // next row's start where it waits past a row's end to wrap.
    caretHere() {
        const x = this.term.buffer.active.cursorX;
        if (x < this.term.cols)
            return this.here();
        return {row: this.cursorRow() + 1 + this.dropped, column: 0, era: this.era};
    }

    // A place of a cell of the buffer (a row counted as the buffer counts).
    placeOf(row, column) {
        this.settle();
        return {row: row + this.dropped, column, era: this.era};
    }

    // The cursor to a row and column of the buffer, the screen cleared after it.
    moveTo(row, column) {
        this.settle(row); // the marker goes where the clearing leaves the cursor
        return `\x1b[${row - this.term.buffer.active.baseY + 1};${column + 1}H\x1b[J`;
    }

    // The cursor to a place, nothing cleared; null where it is gone.
    placeAt(place) {
        this.settle();
        const row = place.row - this.dropped;
        if (place.era !== this.era || !this.onScreen(row))
            return null;
        return `\x1b[${row - this.term.buffer.active.baseY + 1};${place.column + 1}H`;
    }

    // What the screen shows from one place to another, the rows between
    // joined; null where the places are gone, or the second is above the first.
    textBetween(from, to) {
        this.settle();
        if (from.era !== this.era || to.era !== this.era || to.row < from.row)
            return null;
        const buffer = this.term.buffer.active;
        let text = '';
        for (let row = from.row; row <= to.row; row++) {
            const line = buffer.getLine(row - this.dropped);
            if (!line)
                return null;
            text += line.translateToString(false, row === from.row ? from.column : 0,
                                           row === to.row ? to.column : this.term.cols);
        }
        return text;
    }

    onScreen(row) {
        const y = row - this.term.buffer.active.baseY;
        return y >= 0 && y < this.term.rows;
    }

    goTo(place) {
        this.settle();
        const row = place.row - this.dropped;
        // A cursor moved to a row's start would end the line there: a
        // wrapped row's start is reached by writing from the row above.
        if (place.era !== this.era || !this.onScreen(row) ||
            (place.column === 0 && this.term.buffer.active.getLine(row).isWrapped))
            return null;
        return this.moveTo(row, place.column);
    }

    // The text of the cursor's line before the cursor, and its first row,
    // which a marker follows through changes of width.
    lineHead() {
        const buffer = this.term.buffer.active;
        const row = this.cursorRow();
        const start = this.lineStartRow();
        if (start === 0 && buffer.getLine(0).isWrapped)
            return null; // it began in rows the scrollback dropped
        let text = '';
        for (let r = start; r < row; r++)
            text += buffer.getLine(r).translateToString(false);
        const x = Math.min(buffer.cursorX, this.term.cols);
        text += buffer.getLine(row).translateToString(false, 0, x);
        if (this.head)
            this.head.dispose();
        this.head = this.term.registerMarker(start - row);
        return {text, start: this.head};
    }

    backTo(start) {
        if (start !== this.head || start.isDisposed || !this.onScreen(start.line))
            return null;
        return this.moveTo(start.line, 0);
    }
}

if (typeof module !== 'undefined')
    module.exports = {TerminalScreen};
