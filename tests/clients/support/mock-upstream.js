// A chat-completions upstream inside the test process. Each test sets `answer` to decide the reply
// (a whole `body`, or `chunks` written one at a time); every request body it receives is kept in
// `requests` so tests can look at what the proxy sent.
import http from 'node:http';

export async function startMockUpstream() {
  const mock = {
    requests: [],
    answer: () => ({ status: 500, body: 'no answer set for this test' }),
  };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (piece) => { raw += piece; });
    req.on('end', () => {
      let body;
      try { body = JSON.parse(raw); } catch { body = raw; }
      mock.requests.push(body);
      const reply = mock.answer(body);
      const headers = reply.contentType ? { 'content-type': reply.contentType } : {};
      res.writeHead(reply.status ?? 200, headers);
      if (!reply.chunks) {
        res.end(reply.body);
        return;
      }
      // One write per chunk, a moment apart, as a model server streams its tokens.
      const rest = [...reply.chunks];
      const next = () => {
        if (rest.length === 0 || res.destroyed) return res.end();
        res.write(rest.shift());
        setTimeout(next, 1);
      };
      next();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  mock.url = `http://127.0.0.1:${server.address().port}/v1/chat/completions`;
  mock.lastRequest = () => mock.requests.at(-1);
  mock.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return mock;
}
