// The Vercel AI SDK with its OpenAI-compatible provider against morvel-proxy, with a mock model
// server behind it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APICallError, generateText, streamText, tool } from 'ai';
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { z } from 'zod';
import { startStack } from './support/proxy.js';
import { TOOL_TAG, apiError, completion, eventStream, tokenStream } from './support/replies.js';
import { EXPECTED_CALL, toolPromptOf } from './support/tools.js';

// No execute function: the SDK reports the call and stops, as a client that runs tools itself would.
const tools = {
  get_time: tool({ description: 'Current time in a time zone', inputSchema: z.object({ tz: z.string() }) }),
};

function assertGetTimeCall(toolCalls) {
  assert.equal(toolCalls.length, 1);
  const [call] = toolCalls;
  assert.equal(call.toolCallId, EXPECTED_CALL.id);
  assert.equal(call.toolName, EXPECTED_CALL.name);
  assert.deepEqual(call.input, { tz: 'UTC' });
}

describe('AI SDK with the OpenAI-compatible provider', () => {
  let stack;
  let provider;
  before(async () => {
    stack = await startStack();
    provider = createOpenAICompatible({ name: 'morvel', baseURL: `${stack.proxy.baseUrl}/v1`, apiKey: 'test-key' });
  });
  after(async () => { await stack?.stop(); });

  const prompt = 'What time is it in UTC?';

  it('receives a whole answer through the pass-through endpoint', async () => {
    stack.mock.answer = () => completion('mock-pass', 'Hello from the mock.');
    const result = await generateText({ model: provider('mock-pass'), prompt, maxRetries: 0 });
    assert.equal(result.text, 'Hello from the mock.');
    assert.equal(result.finishReason, 'stop');
    assert.equal(result.usage.totalTokens, 12);
  });

  it('receives a streamed answer through the pass-through endpoint', async () => {
    stack.mock.answer = () => eventStream('mock-pass', ['Hello', ' world']);
    const result = streamText({ model: provider('mock-pass'), prompt, maxRetries: 0, onError: () => {} });
    let text = '';
    for await (const piece of result.textStream) text += piece;
    assert.equal(text, 'Hello world');
    assert.equal(await result.finishReason, 'stop');
    assert.equal(stack.mock.lastRequest().stream, true);
  });

  it('gets generateText toolCalls from a tag in the model text of a whole answer', async () => {
    stack.mock.answer = () => completion('mock-inline', `Let me check.\n${TOOL_TAG}`);
    const result = await generateText({ model: provider('mock-inline'), prompt, tools, maxRetries: 0 });
    assert.equal(result.text, 'Let me check.');
    assertGetTimeCall(result.toolCalls);
    assert.match(toolPromptOf(stack.mock.lastRequest()), /"name":"get_time"/);
  });

  it('gets streamText toolCalls from a tag in one streamed delta', async () => {
    stack.mock.answer = () => eventStream('mock-inline', ['Let me check. ', TOOL_TAG]);
    const errors = [];
    const result = streamText({
      model: provider('mock-inline'), prompt, tools, maxRetries: 0, onError: ({ error }) => errors.push(error),
    });
    assert.equal(await result.text, 'Let me check. ');
    assertGetTimeCall(await result.toolCalls);
    assert.deepEqual(errors, []);
  });

  it('gets streamText toolCalls from a token-streamed answer', async () => {
    stack.mock.answer = () => tokenStream('mock-streamed', `Let me check. ${TOOL_TAG}`);
    const errors = [];
    const result = streamText({
      model: provider('mock-streamed'), prompt, tools, maxRetries: 0, onError: ({ error }) => errors.push(error),
    });
    assert.equal(await result.text, 'Let me check. ');
    assertGetTimeCall(await result.toolCalls);
    assert.equal(await result.finishReason, 'tool-calls');
    assert.deepEqual(errors, []);
  });

  for (const { model, status } of [{ model: 'mock-pass', status: 401 }, { model: 'mock-inline', status: 429 }]) {
    it(`surfaces an upstream ${status} on ${model} as APICallError`, async () => {
      stack.mock.answer = () => apiError(status, `upstream says ${status}`, 'mock_error', `code_${status}`);
      await assert.rejects(generateText({ model: provider(model), prompt, maxRetries: 0 }), (err) => {
        assert.ok(APICallError.isInstance(err), `expected APICallError, got ${err}`);
        assert.equal(err.statusCode, status);
        assert.match(err.message, new RegExp(`upstream says ${status}`));
        return true;
      });
    });
  }
});
