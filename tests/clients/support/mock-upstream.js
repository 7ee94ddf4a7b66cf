// A chat-completions upstream inside the test process. Each test sets `answer` to decide the reply:
// a whole `body`, or `pieces` written one at a time a moment apart, as a model server streams its
// tokens, waiting for the reply's `hold` promise (when given) after the first. Every request body
// it receives is kept in `requests` so tests can look at what the proxy sent; `finished` counts the
// replies sent to their end.
import http from 'node:http';

export async function startMockUpstream() {
  const mock = {
    requests: [],
    finished: 0,
    answer: () => ({ status: 500, body: 'no answer set for this test' }),
  };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (piece) => { raw += piece; });
    req.on('end', async () => {
      let body;
      try { body = JSON.parse(raw); } catch { body = raw; }
      mock.requests.push(body);
      const reply = mock.answer(body);
      const headers = reply.contentType ? { 'content-type': reply.contentType } : {};
      res.writeHead(reply.status ?? 200, headers);
      if (reply.pieces) {
        for (const [index, piece] of reply.pieces.entries()) {
          if (res.destroyed) break;
          if (index === 1 && reply.hold) await reply.hold;
          if (index > 0) await new Promise((resolve) => setTimeout(resolve, 1));
          res.write(piece);
        }
        res.end();
      } else {
        res.end(reply.body);
      }
      mock.finished += 1;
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
