// The one tool the tests offer, in the OpenAI wire shape, and what the model's call to it carries.
export const GET_TIME_TOOL = {
  type: 'function',
  function: {
    name: 'get_time',
    description: 'Current time in a time zone',
    parameters: { type: 'object', properties: { tz: { type: 'string' } }, required: ['tz'] },
  },
};

export const EXPECTED_CALL = { id: 'c1', name: 'get_time', arguments: '{"tz":"UTC"}' };

// The tool prompt the inline endpoint puts first in the upstream conversation.
export function toolPromptOf(upstreamBody) {
  const first = upstreamBody.messages[0];
  return first.role === 'system' ? first.content : '';
}
