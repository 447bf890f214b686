// asyncify_check.js - the web build's program run under node against a page of its own: it must
// stop at each wait and go on from there, which holds only where Asyncify instruments every
// call on the way from main to the waits (cmake/web.cmake).  The build runs it: node FILE paarlo.js
'use strict';
const fs = require('fs');
const vm = require('vm');

const waitsWanted = ['line', 'line', 'key'];

// Resolves once `ready()` holds, or rejects after a few seconds.
function soon(ready, what) {
    const until = Date.now() + 10000;
    return new Promise((resolve, reject) => {
        const look = () => {
            if (ready())
                resolve();
            else if (Date.now() > until)
                reject(new Error(`the program never ${what}`));
            else
                setTimeout(look, 1);
        };
        look();
    });
}

async function check(file) {
    globalThis.window = globalThis; // where a Debug build's assertions look for a browser
    const Paarlo = vm.runInThisContext(`${fs.readFileSync(file, 'utf8')}\nPaarlo;`, {filename: file});
    const waits = [];
    const lines = ['abc', 'xyz'];
    let output = '';
    let answer = null;
    const waitFor = (what) => new Promise((resolve) => {
        waits.push(what);
        answer = resolve;
    });
    const page = {
        write: (bytes) => { output += Buffer.from(bytes).toString('latin1'); },
        lineSize: () => waitFor('line'),
        takeLine: () => Buffer.from(lines.shift()),
        key: () => waitFor('key'),
    };
    // The wasm beside the loader, given to it as a page opened from the disk gives it
    // (node's own fetch, from node 18 on, breaks this loader for a file path).
    const program = await Paarlo({page, wasmBinary: fs.readFileSync(file.replace(/\.js$/, '.wasm'))});
    let ended = null;
    const run = program.ccall('main', 'number', [], [], {async: true}).then(
        (status) => { ended = `with status ${status}`; return status; },
        (error) => { ended = `by ${error}`; throw error; });
    for (const [i, what] of waitsWanted.entries()) {
        await soon(() => waits.length > i || ended, `reached wait ${i + 1} (${what})`);
        await new Promise((resolve) => setTimeout(resolve, 20)); // time to go wrong
        if (ended)
            throw new Error(`the program ended ${ended} at wait ${i + 1}, not waiting for it`);
        if (waits.join() !== waitsWanted.slice(0, i + 1).join())
            throw new Error(`waits ${waits.join()} where ${waitsWanted.slice(0, i + 1)} was due`);
        answer(what === 'line' ? lines[0].length : undefined);
    }
    const status = await run;
    if (status !== 0 || !output.includes('abc und xyz ergaenzen sich zu '))
        throw new Error(`status ${status}, output ${JSON.stringify(output)}`);
}

// A program that fails is removed: the build would take it for made, once the list is mended.
check(process.argv[2]).catch((error) => {
    console.error(`asyncify_check: ${error.message}: does ASYNCIFY_ADD in cmake/web.cmake still ` +
                  'name every function on the way from main to the waits?');
    fs.rmSync(process.argv[2], {force: true});
    process.exit(1);
});
