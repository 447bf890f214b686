// transcript.js - what a screen reader is given of the program's output: the lines it says at each wait, the bar in words; no DOM, so that node tests it.
'use strict';

// The bar's width, and how its marks are heard: as the number filled, since
// fifty punctuation characters say nothing (or, with punctuation off, nothing at all).
const barWidth = 50;
const barLine = /^(-*)_*$/;

function barWords(line) {
    const found = line.length === barWidth && barLine.exec(line);
    return found ? `Balken: ${found[1].length} von ${barWidth} Feldern gefuellt` : null;
}

// A long pasted name is cut short: a screen reader would read it for minutes.
const longest = 1000;

function heardLine(line) {
    const text = line.length > longest ? `${line.slice(0, longest - 4)} ...` : line;
    return barWords(text) || text;
}

// What the program wrote since it last waited, as it is heard: its lines
// (the introduction, the result line and the bar before the pause) and the
// prompt, each a line of its own; blank lines are left out.  `waiting` is
// what the field waits for, for a screen reader that comes back to it: the
// prompt without its colon.
function heardAtWait(prompt, lines) {
    const heard = [...lines.split('\n'), prompt].filter(Boolean).map(heardLine);
    return {lines: heard, waiting: heardLine(prompt).replace(/:$/, '')};
}

if (typeof module !== 'undefined')
    module.exports = {barWords, heardAtWait};
