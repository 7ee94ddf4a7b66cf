// A whole agent loop through the inline tool adapter: LangGraph's prebuilt ReAct agent over
// LangChain's ChatOpenAI, streamed token by token (the "messages" stream mode), against a mock model
// that streams one token per event and follows the tool prompt it was sent.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ChatOpenAI } from '@langchain/openai';
import { HumanMessage } from '@langchain/core/messages';
import { tool } from '@langchain/core/tools';
import { createReactAgent } from '@langchain/langgraph/prebuilt';
import { z } from 'zod';
import { startStack } from './support/proxy.js';
import { tokenStream } from './support/replies.js';

const getTime = tool(async ({ tz }) => `12:00 in ${tz}`, {
  name: 'get_time',
  description: 'Current time in a time zone',
  schema: z.object({ tz: z.string() }),
});

// The model: with no tool result in the conversation it calls the first tool of the prompt in the
// call format the prompt shows; with one, it answers with that result.
function model(body) {
  const prompt = body.messages.find((m) => m.role === 'system')?.content ?? '';
  const result = body.messages.filter((m) => m.role !== 'system').map((m) => m.content)
    .find((c) => typeof c === 'string' && c.includes('<tool_result>'));
  if (result) {
    const text = /<tool_result>[^>]*>\s*([\s\S]*?)\s*<\/tool_result>/.exec(result)[1];
    return tokenStream(body.model, `It is ${text}.`);
  }
  const format = /^Call: (.*)$/m.exec(prompt)[1];
  const tools = JSON.parse(prompt.slice(prompt.indexOf('Available tools JSON schema:\n') + 29));
  const call = format.replace('TOOL_NAME', tools[0].function.name).replace('CALL_ID', 'call_1')
    .replace('ARGUMENTS_JSON', JSON.stringify({ tz: 'UTC' }));
  return tokenStream(body.model, `I will look it up.\n${call}`);
}

describe('LangGraph ReAct agent', () => {
  let stack;
  const realFetch = globalThis.fetch;
  before(async () => {
    stack = await startStack();
    // Nothing may leave the machine (an invoke with `streaming: true` fetches tokenizer files to
    // count tokens): such a fetch fails at once instead of waiting.
    globalThis.fetch = (input, init) => {
      const url = new URL(input?.url ?? input);
      if (url.hostname !== '127.0.0.1') return Promise.reject(new Error(`fetch outside loopback: ${url}`));
      return realFetch(input, init);
    };
  });
  after(async () => {
    globalThis.fetch = realFetch;
    await stack?.stop();
  });

  it('completes a tool round trip over token-streamed answers', async () => {
    stack.mock.answer = model;
    const llm = new ChatOpenAI({
      model: 'mock-streamed',
      apiKey: 'test-key',
      configuration: { baseURL: `${stack.proxy.baseUrl}/v1` },
      maxRetries: 0,
      timeout: 10_000,
    });
    const agent = createReactAgent({ llm, tools: [getTime] });
    let messages;
    let tokens = 0;
    const input = { messages: [new HumanMessage('What time is it in UTC?')] };
    for await (const [mode, chunk] of await agent.stream(input, { streamMode: ['messages', 'values'] })) {
      if (mode === 'values') messages = chunk.messages;
      else if (chunk[0].getType() === 'ai') tokens += 1;
    }

    assert.deepEqual(messages.map((m) => m.getType()), ['human', 'ai', 'tool', 'ai']);
    const [, call, result, answer] = messages;
    assert.equal(call.content, 'I will look it up.\n');
    assert.deepEqual(call.tool_calls, [{ name: 'get_time', args: { tz: 'UTC' }, id: 'call_1', type: 'tool_call' }]);
    assert.equal(result.content, '12:00 in UTC');
    assert.equal(result.tool_call_id, 'call_1');
    assert.equal(answer.content, 'It is 12:00 in UTC.');
    assert.ok(tokens > 10, `the answers came in ${tokens} pieces`);

    // Both turns were streamed; the second carried the call and its result as inline tags.
    assert.equal(stack.mock.requests.length, 2);
    assert.ok(stack.mock.requests.every((r) => r.stream === true));
    const history = stack.mock.requests[1].messages.map((m) => m.content).join('\n');
    assert.match(history, /<tool_use> name="get_time" id="call_1">\n\{"tz":"UTC"\}\n<\/tool_use>/);
    assert.match(history, /<tool_result> name="get_time" id="call_1">\n12:00 in UTC\n<\/tool_result>/);
  });
});
