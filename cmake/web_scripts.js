// web_scripts.js - makes one of the site's scripts (node, from web.cmake): the
// given files one after the other, minified by terser, as one classic script.
//   node web_scripts.js TERSER_DIR OUT FILE[=GLOBAL]...
// A FILE ending in .mjs is an ES module, which a page opened from the disk
// cannot load: it is wrapped in a function, and what it exports becomes
// globals of the page (each under its own name, or, with =GLOBAL, as the
// properties of one global object of that name, as the library's classic
// build has it).  A FILE ending in .wasm becomes the global GLOBAL, its bytes
// in base64.  Licence comments are kept.
'use strict';

const fs = require('fs');
const path = require('path');

const [terserDir, out, ...inputs] = process.argv.slice(2);
const {minify} = require(path.resolve(terserDir, 'node_modules', 'terser'));

// "export{a as B,c as D};" at the module's end, as a bundler writes it.
const moduleEnd = /\bexport\s*\{([^}]*)\};?\s*(\/\/# sourceMappingURL=\S*\s*)?$/;

function classic(file, global) {
    if (file.endsWith('.wasm'))
        return `self.${global} = '${fs.readFileSync(file).toString('base64')}';\n`;
    const text = fs.readFileSync(file, 'utf8').replace(/\n\/\/# sourceMappingURL=\S*\s*$/, '\n');
    if (!file.endsWith('.mjs'))
        return text;
    const found = text.match(moduleEnd);
    if (!found || /^\s*import\b|\bimport\s*\(/m.test(text.slice(0, found.index)))
        throw new Error(`${file}: not a module that only exports at its end`);
    const names = found[1].split(',').map(pair => pair.trim().split(/\s+as\s+/));
    const values = names.map(([local, name = local]) => `${name}: ${local}`).join(', ');
    const target = global ? `self.${global} = ` : 'Object.assign(self, ';
    return `(() => {\n${text.slice(0, found.index)}\n${target}{${values}}${global ? '' : ')'};\n})();\n`;
}

(async () => {
    const code = inputs.map(input => {
        const [file, global] = input.split('=');
        return classic(file, global);
    }).join('\n');
    const result = await minify(code, {
        compress: {passes: 2},
        mangle: true,
        format: {comments: /@license|@preserve|^!/},
    });
    fs.writeFileSync(out, result.code + '\n');
})().catch(error => {
    console.error(`web_scripts.js: ${error.message}`);
    process.exit(1);
});
