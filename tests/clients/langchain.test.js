// LangChain's ChatOpenAI against morvel-proxy, with a mock model server behind it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ChatOpenAI } from '@langchain/openai';
import { HumanMessage } from '@langchain/core/messages';
import { tool } from '@langchain/core/tools';
import { z } from 'zod';
import { startStack } from './support/proxy.js';
import { TOOL_TAG, apiError, completion, eventStream, tokenStream } from './support/replies.js';
import { EXPECTED_CALL, toolPromptOf } from './support/tools.js';

const getTime = tool(async ({ tz }) => `12:00 ${tz}`, {
  name: 'get_time',
  description: 'Current time in a time zone',
  schema: z.object({ tz: z.string() }),
});

const EXPECTED_TOOL_CALLS = [{ name: EXPECTED_CALL.name, args: { tz: 'UTC' }, id: EXPECTED_CALL.id, type: 'tool_call' }];

describe('LangChain ChatOpenAI', () => {
  let stack;
  const chat = (model) => new ChatOpenAI({
    model,
    apiKey: 'test-key',
    configuration: { baseURL: `${stack.proxy.baseUrl}/v1` },
    maxRetries: 0,
    timeout: 10_000,
  });
  before(async () => { stack = await startStack(); });
  after(async () => { await stack?.stop(); });

  const ask = [new HumanMessage('What time is it in UTC?')];

  it('receives a whole answer through the pass-through endpoint', async () => {
    stack.mock.answer = () => completion('mock-pass', 'Hello from the mock.');
    const message = await chat('mock-pass').invoke(ask);
    assert.equal(message.content, 'Hello from the mock.');
    assert.equal(message.usage_metadata?.total_tokens, 12);
  });

  it('receives a streamed answer through the pass-through endpoint', async () => {
    stack.mock.answer = () => eventStream('mock-pass', ['Hello', ' world']);
    let text = '';
    for await (const chunk of await chat('mock-pass').stream(ask)) text += chunk.content;
    assert.equal(text, 'Hello world');
    assert.equal(stack.mock.lastRequest().stream, true);
  });

  it('gets AIMessage.tool_calls from a tag in the model text of a whole answer', async () => {
    stack.mock.answer = () => completion('mock-inline', `Let me check.\n${TOOL_TAG}`);
    const message = await chat('mock-inline').bindTools([getTime]).invoke(ask);
    assert.equal(message.content, 'Let me check.');
    assert.deepEqual(message.tool_calls, EXPECTED_TOOL_CALLS);
    assert.match(toolPromptOf(stack.mock.lastRequest()), /"name":"get_time"/);
  });

  it('gets tool_calls from a tag in one streamed delta', async () => {
    stack.mock.answer = () => eventStream('mock-inline', ['Let me check. ', TOOL_TAG]);
    let whole;
    for await (const chunk of await chat('mock-inline').bindTools([getTime]).stream(ask)) {
      whole = whole ? whole.concat(chunk) : chunk;
    }
    assert.equal(whole.content, 'Let me check. ');
    assert.deepEqual(whole.tool_calls, EXPECTED_TOOL_CALLS);
  });

  it('gets tool_calls from a token-streamed answer', async () => {
    stack.mock.answer = () => tokenStream('mock-streamed', `Let me check. ${TOOL_TAG}`);
    let whole;
    for await (const chunk of await chat('mock-streamed').bindTools([getTime]).stream(ask)) {
      whole = whole ? whole.concat(chunk) : chunk;
    }
    assert.equal(whole.content, 'Let me check. ');
    assert.deepEqual(whole.tool_calls, EXPECTED_TOOL_CALLS);
    assert.equal(whole.response_metadata?.finish_reason, 'tool_calls');
  });

  for (const { model, status, code } of [
    { model: 'mock-pass', status: 401, code: 'MODEL_AUTHENTICATION' },
    { model: 'mock-inline', status: 429, code: 'MODEL_RATE_LIMIT' },
  ]) {
    it(`surfaces an upstream ${status} on ${model} as its error with that status`, async () => {
      stack.mock.answer = () => apiError(status, `upstream says ${status}`, 'mock_error', `code_${status}`);
      await assert.rejects(chat(model).invoke(ask), (err) => {
        assert.equal(err.status, status);
        assert.equal(err.lc_error_code, code);
        assert.match(err.message, new RegExp(`upstream says ${status}`));
        return true;
      });
    });
  }
});
