// A chat-completions upstream inside the test process. Each test sets `answer` to decide the reply;
// every request body it receives is kept in `requests` so tests can look at what the proxy sent.
// A reply with `pieces` is sent piece by piece, waiting for its `hold` promise (when given) after
// the first; `finished` counts the replies sent to their end.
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
          if (index === 1 && reply.hold) await reply.hold;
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
