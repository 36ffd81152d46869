// The service's search rule, checked before sending so that a refusal can be explained.
const ALLOWED = /^[A-Za-z\u0410-\u044F0-9 ]+$/;

export type SearchCheck = 'ok' | 'tooShort' | 'badChars';

export function checkSearch(text: string): SearchCheck {
  if (text.length === 0 || !ALLOWED.test(text)) {
    return text.trim().length === 0 ? 'tooShort' : 'badChars';
  }
  return [...text.trim()].length < 3 ? 'tooShort' : 'ok';
}
