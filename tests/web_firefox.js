// web_firefox.js - Firefox driven over WebDriver BiDi (puppeteer-core) for tests/web_engines.py, one command a line.
//
//   node web_firefox.js FIREFOX PROFILE-DIR
//
// Each line on standard input is a JSON command, each line on standard output
// its answer, {"value": ...} or {"error": "..."}:
//   {"do": "get", "url": URL}            navigates, and waits for the load event
//   {"do": "refresh"}
//   {"do": "script", "body": JS, "args": [...], "async": false}
//       runs JS as a function body with the args, as WebDriver's execute
//       script does (async: its last argument is the callback that ends it)
//   {"do": "type", "text": TEXT}         key events for each character
//   {"do": "press", "key": KEY, "modifiers": ["Control"]}
//   {"do": "console"}                    the page's console messages and errors so far
'use strict';

const readline = require('readline');
const puppeteer = require('puppeteer-core');

async function main() {
    const [executablePath, userDataDir] = process.argv.slice(2);
    const browser = await puppeteer.launch({browser: 'firefox', executablePath, userDataDir,
                                            headless: true});
    const page = (await browser.pages())[0] || await browser.newPage();
    const messages = [];
    page.on('console', message => messages.push([message.type(), message.text()]));
    page.on('pageerror', error => messages.push(['pageerror', String(error)]));

    const commands = {
        get: ({url}) => page.goto(url, {waitUntil: 'load'}).then(() => null),
        refresh: () => page.reload({waitUntil: 'load'}).then(() => null),
        script: ({body, args, async}) => page.evaluate((body, args, async) => {
            const run = new Function(body);
            if (!async)
                return run.apply(null, args);
            return new Promise((done, fail) => {
                // a minute at most, as the tests' other drivers wait
                setTimeout(() => fail(new Error('script timeout')), 60000);
                run.apply(null, [...args, done]);
            });
        }, body, args || [], !!async),
        type: ({text}) => page.keyboard.type(text),
        press: async ({key, modifiers = []}) => {
            for (const modifier of modifiers)
                await page.keyboard.down(modifier);
            await page.keyboard.press(key);
            for (const modifier of modifiers.reverse())
                await page.keyboard.up(modifier);
            return null;
        },
        console: () => messages.slice(),
    };

    const lines = readline.createInterface({input: process.stdin});
    for await (const line of lines) {
        const command = JSON.parse(line);
        let answer;
        try {
            answer = {value: (await commands[command.do](command)) ?? null};
        } catch (error) {
            answer = {error: String(error && error.message || error)};
        }
        process.stdout.write(JSON.stringify(answer) + '\n');
    }
    await browser.close();
}

main().catch(error => {
    process.stderr.write(`web_firefox.js: ${error.stack || error}\n`);
    process.exit(1);
});
