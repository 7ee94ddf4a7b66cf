// Upstream replies the mock sends, in the shapes an OpenAI-compatible model server uses.
export const TOOL_TAG = '<tool_use> name="get_time" id="c1">{"tz":"UTC"}</tool_use>';

const CREATED = 1700000000;

export function completion(model, content, finishReason = 'stop') {
  return {
    status: 200,
    contentType: 'application/json',
    body: JSON.stringify({
      id: 'chatcmpl-mock',
      object: 'chat.completion',
      created: CREATED,
      model,
      choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: finishReason }],
      usage: { prompt_tokens: 5, completion_tokens: 7, total_tokens: 12 },
    }),
  };
}

// An event stream: a role chunk, one chunk per content piece, a finishing chunk, a usage chunk
// when `usage` is given, then [DONE]. `events` holds each event on its own.
export function eventStream(model, pieces, usage = null) {
  const chunk = (delta, finishReason = null) => ({
    id: 'chatcmpl-mock',
    object: 'chat.completion.chunk',
    created: CREATED,
    model,
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  });
  const chunks = [
    chunk({ role: 'assistant', content: '' }),
    ...pieces.map((content) => chunk({ content })),
    chunk({}, 'stop'),
  ];
  if (usage) chunks.push({ ...chunk({}), choices: [], usage });
  const events = [...chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`), 'data: [DONE]\n\n'];
  return { status: 200, contentType: 'text/event-stream', body: events.join(''), events };
}

export function apiError(status, message, type, code) {
  return {
    status,
    contentType: 'application/json',
    body: JSON.stringify({ error: { message, type, param: null, code } }),
  };
}
