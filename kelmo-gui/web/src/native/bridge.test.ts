import { describe, expect, it } from 'vitest';
import { chooseTransport, httpErrorText, httpInvokeBody } from './bridge';

const TOKEN = '0123456789abcdef0123456789abcdef';

describe('chooseTransport', () => {
  const cases: Array<[string, boolean, string, string | null, unknown]> = [
    ['the injected bridge wins over a token', true, `?token=${TOKEN}`, null, { kind: 'window' }],
    ['a token in the address selects HTTP', false, `?token=${TOKEN}`, null, { kind: 'http', token: TOKEN }],
    ['a stored token survives a navigation', false, '', TOKEN, { kind: 'http', token: TOKEN }],
    ['a malformed token is ignored', false, '?token=abc%22', null, { kind: 'none' }],
    ['no bridge and no token: none', false, '?x=1', null, { kind: 'none' }],
  ];
  it.each(cases)('%s', (_name, injected, search, stored, expected) => {
    expect(chooseTransport(injected, search, stored)).toEqual(expected);
  });
});

describe('httpErrorText', () => {
  it.each([
    [422, '"Command nope not found"', 'Command nope not found'],
    [401, '"missing or wrong bridge token"', 'missing or wrong bridge token'],
    [500, 'plain text', 'plain text'],
    [502, '', 'HTTP 502'],
  ])('status %i body %s gives %s', (status, body, text) => {
    expect(httpErrorText(status, body)).toBe(text);
  });
});

describe('httpInvokeBody', () => {
  it('sends an argument object as JSON', () => {
    expect(httpInvokeBody({ request: { ownerUsername: null } })).toEqual({
      contentType: 'application/json',
      body: '{"request":{"ownerUsername":null}}',
    });
  });
  it.each([
    ['a typed array', new Uint8Array([1, 2, 3])],
    ['an array buffer', new Uint8Array([1, 2, 3]).buffer],
    ['a view into the middle of a buffer', new DataView(new Uint8Array([9, 1, 2, 3, 9]).buffer, 1, 3)],
  ])('sends %s as its bytes only', (_name, args) => {
    const { contentType, body } = httpInvokeBody(args);
    expect(contentType).toBe('application/octet-stream');
    expect(Array.from(body as Uint8Array)).toEqual([1, 2, 3]);
  });
});
