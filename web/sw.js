// sw.js - keeps the page's files, so that after one visit the page works without a network.
'use strict';

// Filled in by the build: every file the page loads, and a digest of them all.
const FILES = [@FILES@];
// One cache per version and place: a new build, or another copy of the site on
// the same host, never reads or removes this one's files.
const PREFIX = 'paarlo ' + self.registration.scope + ' ';
const CACHE = PREFIX + '@VERSION@';

self.addEventListener('install', event => {
    const fresh = FILES.map(name => new Request(name, {cache: 'reload'}));
    event.waitUntil(caches.open(CACHE)
                        .then(cache => cache.addAll(fresh))
                        .then(() => self.skipWaiting()));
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
                          .then(cache => cache.match(folder ? 'index.html' : request,
                                                     {ignoreSearch: true}))
                          .then(kept => kept || fetch(request)));
});
