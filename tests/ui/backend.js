'use strict';
// A stand-in for the account backend and the subscription host, on the loopback address that
// test builds carry (127.0.0.1:48714). It answers the four backend requests below /derozediz
// and the subscription document at /sub, as the test sets them:
//   backend.answers.request / .start / .routing   the JSON of those requests;
//   backend.authorise()                           from now on link status and start report the
//                                                 linked subscription;
//   backend.subscription                          the document at /sub;
//   backend.calls                                 requests by path below /derozediz, and /sub.
const http = require('node:http');

const BACKEND_PORT = 48714;

function startBackend({port = BACKEND_PORT} = {}) {
  const backend = {
    port,
    authorised: false,
    subscription: '',
    subscriptionName: 'Семья',
    daysLeft: 30,
    calls: {},
    answers: {
      request: {status: 'ok', code: '482913', ttl_seconds: 300},
      start: null,   // null: the linked answer once authorised, else "not linked yet"
      routing: {version: 1, settings: {}, ru_direct: [], common: []},
    },
    authorise() { backend.authorised = true; },
    subscriptionURL() { return `http://127.0.0.1:${port}/sub?token=secret`; },
    linkedAnswer() {
      return {status: 'ok', subscription_url: backend.subscriptionURL(), subscription_name: backend.subscriptionName,
              username: 'ivan', days_left: backend.daysLeft};
    },
    called(path) { return backend.calls[path] || 0; },
    close() { return new Promise(resolve => server.close(resolve)); },
  };
  const waiting = {status: 'wait', subscription_url: ''};

  function answer(path) {
    switch (path) {
      case '/api/v1/link/request': return backend.answers.request;
      case '/api/v1/link/status': return backend.authorised ? backend.linkedAnswer() : waiting;
      case '/api/v1/start':
        return backend.answers.start || (backend.authorised ? backend.linkedAnswer() : waiting);
      case '/api/v1/routing': return backend.answers.routing;
      default: return undefined;
    }
  }

  const server = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      const {pathname} = new URL(request.url, 'http://127.0.0.1');
      if (pathname === '/sub') {
        backend.calls['/sub'] = backend.called('/sub') + 1;
        response.writeHead(200, {'Content-Type': 'text/plain'});
        response.end(backend.subscription);
        return;
      }
      const path = pathname.startsWith('/derozediz/') ? pathname.slice('/derozediz'.length) : pathname;
      backend.calls[path] = backend.called(path) + 1;
      const body = answer(path);
      if (body === undefined) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, {'Content-Type': 'application/json'});
      response.end(JSON.stringify(body));
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(backend));
  });
}

module.exports = {startBackend, BACKEND_PORT};
