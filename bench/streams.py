#!/usr/bin/env python3
"""Timed event streams for bench/run: a small upstream that answers every POST with a paced
server-sent event stream, and a client that times such streams at a given concurrency.

  streams.py serve PORT EVENTS INTERVAL_MS [tokens]
  streams.py measure BODY_FILE CONCURRENCY ROUNDS MIN_EVENTS TARGET...

With "tokens" the stream is a token-streaming server's answer: one event per token of 1 to 4
characters, words and then a tool-call tag spread over some thirty events.
A TARGET is HOST:PORT/PATH, or HOST:PORT/PATH@FILE to send the body in FILE to it instead.
`measure` runs its rounds with the targets taken in turn inside each
round, so that a drift of the machine's speed falls on all of them alike, in an order that changes
from round to round (round_order). It prints one line per target, in the order given:
"ttfe_p50 ttfe_p99 total_p50 total_p99 gap_p50 gap_p99 failures" in milliseconds, a gap being the
time between two data events arriving one after the other (the upstream spaces them evenly).
Standard library only; HTTP/1.1 over plain TCP, chunked or length-delimited bodies.
"""
import asyncio
import json
import sys
import time


# ---------- server ----------

def _event(delta, finish_reason):
    chunk = {
        "id": "chatcmpl-bench",
        "object": "chat.completion.chunk",
        "created": 1700000000,
        "model": "bench",
        "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}],
    }
    return ("data: " + json.dumps(chunk, separators=(",", ":")) + "\n\n").encode()


def event_payloads(count):
    for i in range(count):
        delta = {"content": "word%d " % i} if i else {"role": "assistant", "content": "word0 "}
        yield _event(delta, "stop" if i == count - 1 else None)
    yield b"data: [DONE]\n\n"


TAG = '<tool_use> name="get_time" id="call_1">{"city": "Paris"}</tool_use>'


def token_payloads(count):
    """`count` events: words, then the tag, one token of 1 to 4 characters each; the last event
    finishes the answer."""
    tag = [TAG[at:at + 1 + n % 4] for n, at in enumerate(_token_starts(TAG))]
    words = ["word%d " % i for i in range(max(0, count - 1 - len(tag)))]
    for content in words + tag + [None]:
        yield _event({} if content is None else {"content": content}, "stop" if content is None else None)
    yield b"data: [DONE]\n\n"


def _token_starts(text):
    at, n = 0, 0
    while at < len(text):
        yield at
        at += 1 + n % 4
        n += 1


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    return headers


async def serve_connection(reader, writer, events, interval, payloads):
    try:
        while True:
            try:
                headers = await read_request(reader)
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            if headers.get(b"expect", b"").lower() == b"100-continue":
                writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            length = int(headers.get(b"content-length", b"0"))
            if length:
                await reader.readexactly(length)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                         b"Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n\r\n")
            for n, payload in enumerate(payloads(events)):
                if 0 < n < events:
                    await asyncio.sleep(interval)
                writer.write(b"%x\r\n%s\r\n" % (len(payload), payload))
                await writer.drain()
            writer.write(b"0\r\n\r\n")
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def serve(port, events, interval_ms, payloads):
    server = await asyncio.start_server(
        lambda r, w: serve_connection(r, w, events, interval_ms / 1000.0, payloads),
        "127.0.0.1", port, backlog=1024)
    async with server:
        await server.serve_forever()


# ---------- client ----------

async def body_pieces(reader, headers):
    if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
        while True:
            size = int((await reader.readline()).split(b";")[0], 16)
            if size == 0:
                await reader.readline()
                return
            yield await reader.readexactly(size)
            await reader.readexactly(2)
    elif b"content-length" in headers:
        yield await reader.readexactly(int(headers[b"content-length"]))
    else:
        while piece := await reader.read(65536):
            yield piece


async def one_stream(host, port, path, body):
    """Returns (time to first event, total time, data events, gaps between events) in seconds, or
    None on failure."""
    start = time.perf_counter()
    reader, writer = await asyncio.open_connection(host, port)
    try:
        writer.write(b"POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                     b"Accept: text/event-stream\r\nContent-Length: %d\r\n\r\n%s"
                     % (path.encode(), host.encode(), port, len(body), body))
        head = await reader.readuntil(b"\r\n\r\n")
        if b" 200 " not in head.split(b"\r\n", 1)[0]:
            return None
        headers = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            headers[name.strip().lower()] = value.strip()
        first = None
        seen = b""
        arrivals = []
        async for piece in body_pieces(reader, headers):
            now = time.perf_counter()
            seen += piece
            arrivals += [now] * (seen.count(b"data:") - len(arrivals))
            if first is None and arrivals:
                first = now - start
        if first is None:
            return None
        gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
        return first, time.perf_counter() - start, len(arrivals), gaps
    finally:
        writer.close()


def round_order(count, r):
    """The targets' order in round `r`: each round runs them in the reverse order of the round
    before, and every second round the order is first turned by one. A stream through a process
    reaches its first event some 0.01 to 0.02 ms sooner at one stream right after another stream
    through the same process, so a fixed order favours whichever target comes after its twin; this way each target comes after
    either neighbour about as often, and comes first as often as any other."""
    order = [(r // 2 + k) % count for k in range(count)]
    return order[::-1] if r % 2 else order


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def summary(firsts, totals, gaps, failures):
    if not firsts:
        return "nan nan nan nan nan nan %d" % failures
    ms = lambda v: "%.3f" % (v * 1000.0)
    return " ".join([ms(percentile(firsts, 50)), ms(percentile(firsts, 99)),
                     ms(percentile(totals, 50)), ms(percentile(totals, 99)),
                     ms(percentile(gaps, 50)), ms(percentile(gaps, 99)), str(failures)])


async def measure(targets, concurrency, rounds, min_events):
    firsts = [[] for _ in targets]
    totals = [[] for _ in targets]
    gaps = [[] for _ in targets]
    failures = [0 for _ in targets]
    for r in range(rounds):
        for i in round_order(len(targets), r):
            host, port, path, body = targets[i]
            results = await asyncio.gather(
                *(one_stream(host, port, path, body) for _ in range(concurrency)),
                return_exceptions=True)
            for result in results:
                if isinstance(result, tuple) and result[2] >= min_events:
                    firsts[i].append(result[0])
                    totals[i].append(result[1])
                    gaps[i].extend(result[3])
                else:
                    failures[i] += 1
    for i in range(len(targets)):
        print(summary(firsts[i], totals[i], gaps[i], failures[i]))


def parse_target(text, body):
    text, _, body_file = text.partition("@")
    if body_file:
        with open(body_file, "rb") as f:
            body = f.read()
    address, _, path = text.partition("/")
    host, _, port = address.rpartition(":")
    return host, int(port), "/" + path, body


def main(argv):
    if len(argv) in (5, 6) and argv[1] == "serve" and argv[5:] in ([], ["tokens"]):
        payloads = token_payloads if argv[5:] else event_payloads
        asyncio.run(serve(int(argv[2]), int(argv[3]), float(argv[4]), payloads))
    elif len(argv) >= 7 and argv[1] == "measure":
        with open(argv[2], "rb") as f:
            body = f.read()
        asyncio.run(measure([parse_target(t, body) for t in argv[6:]], int(argv[3]), int(argv[4]),
                            int(argv[5])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
