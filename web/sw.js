// sw.js - keeps the page's files, so that after one visit the page works without a network.
'use strict';

// Filled in by the build: every file the page loads over http(s), each with
// the SHA-256 of its bytes in hex, and a digest of them all.  (What only an
// installation of the page asks for, its large icon, is fetched when asked
// for, online, as an installation is made.)
const FILES = {@FILES@};
// One cache per version and place: a new build, or another copy of the site on
// the same host, never reads or removes this one's files.
const PREFIX = 'paarlo ' + self.registration.scope + ' ';
const CACHE = PREFIX + '@VERSION@';
const PAGE = 'index.html';

// A digest in the form fetch checks a response against (Subresource Integrity).
function integrity(hex) {
    const bytes = hex.match(/../g).map(byte => parseInt(byte, 16));
    return 'sha256-' + btoa(String.fromCharCode(...bytes));
}

// The page's own address as the visit that installs this worker loaded it:
// its folder or index.html, whichever the browser holds already.
async function pageAddress() {
    const scope = self.registration.scope;
    const windows = await self.clients.matchAll({type: 'window', includeUncontrolled: true});
    const loaded = windows.map(client => client.url.replace(/[?#].*$/, ''))
                       .find(url => url === scope || url === scope + PAGE);
    return loaded || scope + PAGE;
}

// A file exactly as this build made it: what the page has just loaded, from
// the browser's cache, where that is this build's; else from the server.
// Either way fetch refuses other bytes, so that a deploy that is only half
// done fails the install, and the last build whole stays.  A host that sends
// index.html as a redirect to its folder gives a redirected response, which a
// page load refuses: it is kept as a plain one.
async function fetchFile(address, digest) {
    const checked = {integrity: integrity(digest)};
    const response = await fetch(address, {cache: 'force-cache', ...checked})
                         .catch(() => fetch(address, {cache: 'reload', ...checked}));
    return response.redirected ? new Response(await response.blob(), response) : response;
}

self.addEventListener('install', event => {
    event.waitUntil((async () => {
        const page = await pageAddress();
        const files = await Promise.all(Object.entries(FILES).map(
            async ([name, digest]) => [name, await fetchFile(name === PAGE ? page : name, digest)]));
        const cache = await caches.open(CACHE);
        await Promise.all(files.map(([name, response]) => cache.put(name, response)));
        await self.skipWaiting();
    })());
});

// The old versions go once this one has taken over.
self.addEventListener('activate', event => {
    const old = key => key.startsWith(PREFIX) && key !== CACHE;
    event.waitUntil(caches.keys()
                        .then(keys => Promise.all(keys.filter(old).map(key => caches.delete(key))))
                        .then(() => self.clients.claim()));
});

// From the cache first; the folder itself is its index.html.
self.addEventListener('fetch', event => {
    const request = event.request;
    if (request.method !== 'GET')
        return;
    const url = new URL(request.url);
    const folder = request.mode === 'navigate' &&
                   url.origin + url.pathname === self.registration.scope;
    event.respondWith(caches.open(CACHE)
                          .then(cache => cache.match(folder ? PAGE : request,
                                                     {ignoreSearch: true}))
                          .then(kept => kept || fetch(request)));
});
