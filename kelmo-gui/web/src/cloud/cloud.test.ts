import { describe, expect, it } from 'vitest';
import { resolveBaseUrl } from './address';
import { base64ToBytes, bytesToBase64 } from './base64';
import { buildHeaders, type RequestKind } from './client';
import { compatibilityFrom, pairLookup } from './compatibility';
import { ApiError, errorText } from './errors';
import { parseEventBlock, readEventStream, type JobStreamEvent } from './jobEvents';
import { withQuery } from './paths';
import { makeClientVersion } from './version';
import { memoryStorage, storageKeys } from '../storage/storageKeys';

const SERVICE = 'https://api.kelmo.example';

describe('base address', () => {
  const cases: Array<[string, string | null, string, boolean]> = [
    ['no override uses the service', null, SERVICE, false],
    ['https on the service host loses its trailing slash', 'https://api.kelmo.example/', SERVICE, true],
    ['http on the service host is removed', 'http://api.kelmo.example', SERVICE, false],
    ['http on localhost with a port is accepted', 'http://localhost:8080', 'http://localhost:8080', true],
    ['https on [::1] with a port and a prefix is accepted', 'https://[::1]:8443/prefix//', 'https://[::1]:8443/prefix', true],
    ['http on 127.0.0.1 is accepted', ' http://127.0.0.1:9/ ', 'http://127.0.0.1:9', true],
    ['another scheme is removed', 'ftp://localhost', SERVICE, false],
    ['text that is no address is removed', 'not a url', SERVICE, false],
    ['https on another host is removed', 'https://evil.example', SERVICE, false],
    ['blank text uses the service', '   ', SERVICE, true],
  ];
  it.each(cases)('%s', (_name, stored, expected, kept) => {
    const storage = memoryStorage(stored === null ? {} : { [storageKeys.apiBaseUrl]: stored });
    expect(resolveBaseUrl(storage, SERVICE)).toBe(expected);
    expect(storage.getItem(storageKeys.apiBaseUrl) !== null).toBe(stored === null ? false : kept);
  });
  it('without storage the service address is used', () => {
    expect(resolveBaseUrl(null, SERVICE)).toBe(SERVICE);
  });
});

describe('client version', () => {
  it.each([
    ['0.0.3', '0.0.3+20260606.2039.5aa8f9e', '0.0.3+20260606.2039.5aa8f9e'],
    ['0.0.3', 'dev', '0.0.3+dev'],
    ['0.0.3', 'abc', '0.0.3+abc'],
    ['0.0.3', '0.0.30+x', '0.0.3+0.0.30+x'],
  ])('version %s and build %s give %s', (version, build, expected) => {
    expect(makeClientVersion(version, build)).toBe(expected);
  });
});

describe('errorText', () => {
  it.each([
    ['details wins', new Error('{"details":"Bad range","message":"Invalid"}'), 'Bad range'],
    ['empty details falls to message', new Error('{"details":"","message":"Invalid"}'), 'Invalid'],
    ['JSON without either gives the text', new Error('{"code":7}'), '{"code":7}'],
    ['a JSON array is not an object', new Error('["x"]'), '["x"]'],
    ['plain text stays', new Error('500 Internal Server Error'), '500 Internal Server Error'],
    ['a string error is read too', 'network down', 'network down'],
    ['a non-error value', 42, 'Request failed'],
    ['an empty message', new Error(''), 'Request failed'],
  ])('%s', (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
  it('the HTTP status travels with the error even when the body hides it', () => {
    const error = new ApiError('{"message":"Token expired"}', 401);
    expect(errorText(error)).toBe('Token expired');
    expect(error.status).toBe(401);
  });
});

describe('event stream parser', () => {
  it.each([
    ['two data lines are joined by LF', 'event: job.updated\ndata: {"id":1,\ndata: "s":"RUNNING"}', { type: 'job.updated', job: { id: 1, s: 'RUNNING' } }],
    ['a block of comments gives nothing', ': keep-alive\n: again', null],
    ['connected needs no data', 'event: connected', { type: 'connected' }],
    ['job.updated without data gives nothing', 'event: job.updated', null],
    ['an unknown event gives nothing', 'event: other\ndata: {}', null],
    ['a value keeps all but one leading blank', 'event: job.updated\ndata:  "x"', { type: 'job.updated', job: 'x' }],
    ['a line without a colon is a field with no value', 'event: job.updated\ndata\ndata: 1', { type: 'job.updated', job: 1 }],
  ])('%s', (_name, block, expected) => {
    expect(parseEventBlock(block)).toEqual(expected);
  });
  it('data that is not JSON fails the read', () => {
    expect(() => parseEventBlock('event: job.updated\ndata: {oops')).toThrow();
  });
  // The stream as bytes, each chunk as the network may cut it.
  const streamOf = (chunks: Uint8Array[]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(chunk);
        controller.close();
      },
    });
  const bytes = (text: string) => new TextEncoder().encode(text);
  const read = async (chunks: Uint8Array[]) => {
    const events: JobStreamEvent[] = [];
    await readEventStream(streamOf(chunks), (event) => events.push(event));
    return events;
  };
  const utf8 = bytes('event: job.updated\ndata: {"name":"Saal ü"}\n\n');
  const split = utf8.indexOf(0xc3) + 1;
  it.each([
    [
      'CR LF line ends, a CR LF cut between chunks, a block across chunks and a last block without a blank line',
      ['event: connected\r\n\r\nevent: job.up', 'dated\r\ndata: {"id":2}\r', '\n\r\n: ping\n\nevent: job.updated\ndata: {"id":3}'].map(bytes),
      [{ type: 'connected' }, { type: 'job.updated', job: { id: 2 } }, { type: 'job.updated', job: { id: 3 } }],
    ],
    ['a character cut between chunks', [utf8.slice(0, split), utf8.slice(split)], [{ type: 'job.updated', job: { name: 'Saal ü' } }]],
    ['a stream of comments only', [bytes(': ping\n\n: ping\n\n')], []],
    ['an empty stream', [], []],
  ])('%s', async (_name, chunks, expected) => {
    expect(await read(chunks)).toEqual(expected);
  });
});

describe('compatibility headers', () => {
  const at = new Date('2026-05-16T10:00:00.000Z');
  it('only the latest version changes nothing', () => {
    expect(compatibilityFrom(pairLookup([['X-Kelmo-Latest-Version', '0.0.4']]), '/api/v1/x', at)).toBeNull();
  });
  it('a request id alone is a record, looked up without regard to case', () => {
    expect(compatibilityFrom(pairLookup([['x-kelmo-request-id', 'r1']]), '/api/v1/x', at)).toMatchObject({
      requestId: 'r1',
      observedAt: '2026-05-16T10:00:00.000Z',
      path: '/api/v1/x',
    });
  });
});

describe('base64', () => {
  it('a 70,000-byte body crosses slice boundaries and decodes to the same bytes', () => {
    const bytes = new Uint8Array(70000).map((_, i) => (i * 7 + 3) & 0xff);
    const text = bytesToBase64(bytes);
    expect(text.length).toBe(93336);
    expect(text.endsWith('=')).toBe(true);
    expect(base64ToBytes(text)).toEqual(bytes);
  });
});

describe('query strings', () => {
  it.each([
    ['/api/v1/jobs', {}, '/api/v1/jobs'],
    ['/api/v1/jobs', { status: undefined }, '/api/v1/jobs'],
    ['/api/v1/files/content', { path: 'a b/c&d' }, '/api/v1/files/content?path=a%20b%2Fc%26d'],
    ['/api/v1/x', { a: 1, b: null, c: true }, '/api/v1/x?a=1&c=true'],
    ['/api/v1/measurements/4/photos', { filePath: 'p/#1+2 x.jpg' }, '/api/v1/measurements/4/photos?filePath=p%2F%231%2B2%20x.jpg'],
  ])('%s with %j', (path, query, expected) => {
    expect(withQuery(path, query)).toBe(expected);
  });
});

describe('request headers', () => {
  it.each([
    ['json', {}, 'application/json', 'application/json'],
    ['json', { body: new FormData() }, 'application/json', null],
    ['json', { headers: { 'Content-Type': 'text/plain' } }, 'application/json', 'text/plain'],
    ['text', {}, 'application/json', null],
    ['text', { headers: { Accept: '*/*' } }, 'application/json', null],
    ['binary', {}, null, null],
  ] as const)('a %s call with %o: Accept %j, Content-Type %j', (kind, init, accept, type) => {
    const headers = buildHeaders(init, 'tok', kind as RequestKind);
    expect([headers.get('Accept'), headers.get('Content-Type'), headers.get('Authorization'), headers.get('X-Kelmo-Client-Type')]).toEqual([
      accept,
      type,
      'Bearer tok',
      'desktop',
    ]);
  });
});
