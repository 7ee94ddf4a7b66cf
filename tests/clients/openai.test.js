// The official OpenAI SDK against morvel-proxy, with a mock model server behind it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI, { APIError } from 'openai';
import { startStack } from './support/proxy.js';
import { TOOL_TAG, apiError, completion, eventStream, tokenStream } from './support/replies.js';
import { EXPECTED_CALL, GET_TIME_TOOL, toolPromptOf } from './support/tools.js';

describe('openai SDK', () => {
  let stack;
  let client;
  before(async () => {
    stack = await startStack();
    client = new OpenAI({ apiKey: 'test-key', baseURL: `${stack.proxy.baseUrl}/v1`, maxRetries: 0, timeout: 10_000 });
  });
  after(async () => { await stack?.stop(); });

  const ask = { role: 'user', content: 'What time is it in UTC?' };

  it('lists the configured models', async () => {
    const models = [];
    for await (const model of client.models.list()) models.push(model);
    assert.deepEqual(models, [
      { id: 'mock-pass', object: 'model', owned_by: 'pass' },
      { id: 'mock-relay', object: 'model', owned_by: 'relay' },
      { id: 'mock-inline', object: 'model', owned_by: 'inline' },
      { id: 'mock-streamed', object: 'model', owned_by: 'streamed' },
    ]);
  });

  it('receives a whole answer through the pass-through endpoint', async () => {
    stack.mock.answer = () => completion('mock-pass', 'Hello from the mock.');
    const answer = await client.chat.completions.create({ model: 'mock-pass', messages: [ask] });
    assert.equal(answer.choices[0].message.content, 'Hello from the mock.');
    assert.equal(answer.usage.total_tokens, 12);
    assert.equal(stack.mock.lastRequest().model, 'mock-pass');
  });

  it('receives a streamed answer through the pass-through endpoint', async () => {
    stack.mock.answer = () => eventStream('mock-pass', ['Hello', ' world']);
    const stream = await client.chat.completions.create({ model: 'mock-pass', messages: [ask], stream: true });
    let text = '';
    let finish = null;
    for await (const chunk of stream) {
      text += chunk.choices[0]?.delta?.content ?? '';
      finish = chunk.choices[0]?.finish_reason ?? finish;
    }
    assert.equal(text, 'Hello world');
    assert.equal(finish, 'stop');
    assert.equal(stack.mock.lastRequest().stream, true);
  });

  it('receives the first delta of a relayed stream before the upstream has finished', async () => {
    let release;
    const hold = new Promise((resolve) => { release = resolve; });
    stack.mock.answer = () => {
      const reply = eventStream('mock-relay', ['Hello', ' world']);
      return { ...reply, pieces: reply.events, hold };
    };
    const finishedBefore = stack.mock.finished;
    const stream = await client.chat.completions.create({ model: 'mock-relay', messages: [ask], stream: true });
    let text = '';
    let finishedAtFirst = null;
    for await (const chunk of stream) {
      if (finishedAtFirst === null) {
        finishedAtFirst = stack.mock.finished - finishedBefore;
        release();
      }
      text += chunk.choices[0]?.delta?.content ?? '';
    }
    assert.equal(finishedAtFirst, 0, 'the first delta came only after the upstream had finished');
    assert.equal(text, 'Hello world');
  });

  it('forwards stream_options and receives the upstream usage chunk', async () => {
    const usage = { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 };
    // Like a model server, the mock sends usage only when the request asks for it.
    stack.mock.answer = (body) => {
      const reply = eventStream('mock-relay', ['Hi'], body.stream_options?.include_usage ? usage : null);
      return { ...reply, pieces: reply.events };
    };
    const stream = await client.chat.completions.create({
      model: 'mock-relay', messages: [ask], stream: true, stream_options: { include_usage: true }, temperature: 0.2,
    });
    let seen = null;
    for await (const chunk of stream) seen = chunk.usage ?? seen;
    assert.deepEqual(seen, usage);
    assert.equal(stack.mock.lastRequest().temperature, 0.2);
  });

  it('gets message.tool_calls from a tag in the model text of a whole answer', async () => {
    stack.mock.answer = () => completion('mock-inline', `Let me check.\n${TOOL_TAG}`);
    const answer = await client.chat.completions.create({ model: 'mock-inline', messages: [ask], tools: [GET_TIME_TOOL] });
    const message = answer.choices[0].message;
    assert.equal(message.content, 'Let me check.');
    assert.deepEqual(message.tool_calls, [
      { id: EXPECTED_CALL.id, type: 'function', function: { name: EXPECTED_CALL.name, arguments: EXPECTED_CALL.arguments } },
    ]);
    assert.match(toolPromptOf(stack.mock.lastRequest()), /"name":"get_time"/);
  });

  it('gets delta.tool_calls from a tag in one streamed delta', async () => {
    stack.mock.answer = () => eventStream('mock-inline', ['Let me check. ', TOOL_TAG]);
    const stream = await client.chat.completions.create({
      model: 'mock-inline', messages: [ask], tools: [GET_TIME_TOOL], stream: true,
    });
    let text = '';
    const callDeltas = [];
    for await (const chunk of stream) {
      const delta = chunk.choices[0]?.delta ?? {};
      text += delta.content ?? '';
      if (delta.tool_calls) callDeltas.push(delta.tool_calls);
    }
    assert.equal(text, 'Let me check. ');
    assert.deepEqual(callDeltas, [[
      { index: 0, id: EXPECTED_CALL.id, type: 'function', function: { name: EXPECTED_CALL.name, arguments: EXPECTED_CALL.arguments } },
    ]]);
  });

  it('gathers the calls of a token-streamed answer with the stream helper', async () => {
    stack.mock.answer = () => tokenStream('mock-streamed', `Let me check. ${TOOL_TAG}`);
    const stream = client.chat.completions.stream({ model: 'mock-streamed', messages: [ask], tools: [GET_TIME_TOOL] });
    const final = await stream.finalChatCompletion();
    const choice = final.choices[0];
    assert.equal(choice.message.content, 'Let me check. ');
    assert.deepEqual(choice.message.tool_calls, [
      { id: EXPECTED_CALL.id, type: 'function', function: { name: EXPECTED_CALL.name, arguments: EXPECTED_CALL.arguments } },
    ]);
    assert.equal(choice.finish_reason, 'tool_calls');
    assert.equal(stack.mock.lastRequest().stream, true);
  });

  // Pass-through relays the upstream's JSON Content-Type; the inline endpoint relays the body without one.
  for (const { model, status, errorClass } of [
    { model: 'mock-pass', status: 401, errorClass: OpenAI.AuthenticationError },
    { model: 'mock-inline', status: 429, errorClass: OpenAI.RateLimitError },
  ]) {
    it(`surfaces an upstream ${status} on ${model} as APIError`, async () => {
      stack.mock.answer = () => apiError(status, `upstream says ${status}`, 'mock_error', `code_${status}`);
      const failure = await client.chat.completions.create({ model, messages: [ask] }).then(
        () => assert.fail('the request should have failed'),
        (err) => err,
      );
      assert.ok(failure instanceof APIError, `expected APIError, got ${failure}`);
      assert.ok(failure instanceof errorClass);
      assert.equal(failure.status, status);
      assert.equal(failure.code, `code_${status}`);
      assert.match(failure.message, new RegExp(`upstream says ${status}`));
    });
  }
});
