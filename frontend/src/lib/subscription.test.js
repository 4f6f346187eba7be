import { describe, expect, it } from 'vitest';
import {
  BAD_PROFILE,
  NO_VLESS_SERVERS,
  NOT_LINKS_OR_BASE64,
  ONLY_VLESS,
  decodeSubscriptionText,
  detectCountry,
  parseSubscription,
  parseVlessUri,
  readSubscription,
  SERVER_LIMIT,
  tooManyServersMessage,
} from './subscription.js';

const utf8Base64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const urlSafeUnpadded = (text) => Buffer.from(text, 'utf8').toString('base64url');
const LINK = 'vless://11111111-2222-3333-4444-555555555555@de.example.net:8443?type=ws&path=%2Fws#Frankfurt%201';
const PLAIN = `${LINK}\nvless://u2@nl.example.net:443#Amsterdam`;

describe('decodeSubscriptionText', () => {
  it.each([
    ['plain text with a link scheme stays as it is, trimmed', `  \n${PLAIN}\n `, PLAIN],
    ['another scheme also marks plain text', 'trojan://x@h:1', 'trojan://x@h:1'],
    ['standard Base64', utf8Base64(PLAIN), PLAIN],
    ['URL-safe Base64 without fill, with line breaks inside', urlSafeUnpadded(`${PLAIN}\n?>>`).replace(/(.{10})/g, '$1\r\n'), `${PLAIN}\n?>>`],
    ['a byte-order mark before the text is dropped', Buffer.from(`\uFEFF${PLAIN}`, 'utf8').toString('base64'), PLAIN],
    ['invalid UTF-8 becomes replacement characters', Buffer.from([0x76, 0xff, 0x6c]).toString('base64'), 'v\uFFFDl'],
    ['an empty body decodes to nothing', '   ', ''],
  ])('%s', (_, body, expected) => {
    expect(decodeSubscriptionText(body)).toBe(expected);
  });

  it.each([
    ['an HTML error page', '<!doctype html><html><body>502 Bad Gateway</body></html>'],
    ['a length that cannot be Base64', 'abcde'],
    ['fill inside the text', 'ab=cd'],
    ['too much fill', 'ab==='],
  ])('%s fails with the Base64 message', (_, body) => {
    expect(() => decodeSubscriptionText(body)).toThrow(new Error(NOT_LINKS_OR_BASE64));
  });
});

describe('parseVlessUri', () => {
  it('fills all fifteen profile keys in order and the entry around them', () => {
    const entry = parseVlessUri(
      'vless://id-1@r.example.net:443?security=reality&pbk=PUB&sid=ab12&sni=www.example.com&fp=firefox&flow=xtls-rprx-vision&type=grpc&serviceName=svc&alpn=h2,%20http/1.1,#Tokyo%20R',
      4,
    );
    expect(Object.keys(entry)).toEqual(['id', 'name', 'country', 'city', 'flag', 'ping', 'favorite', 'profile']);
    expect(entry).toMatchObject({ id: 'r.example.net:443:id-1:4', name: 'Tokyo R', country: 'Japan', city: 'Tokyo R', flag: '🇯🇵', ping: null, favorite: false });
    expect(entry.profile).toEqual({
      name: 'Tokyo R',
      address: 'r.example.net',
      port: 443,
      id: 'id-1',
      network: 'grpc',
      security: 'reality',
      serverName: 'www.example.com',
      publicKey: 'PUB',
      shortId: 'ab12',
      fingerprint: 'firefox',
      flow: 'xtls-rprx-vision',
      host: '',
      path: '',
      serviceName: 'svc',
      alpn: ['h2', 'http/1.1'],
    });
    expect(Object.keys(entry.profile)).toEqual([
      'name', 'address', 'port', 'id', 'network', 'security', 'serverName', 'publicKey',
      'shortId', 'fingerprint', 'flow', 'host', 'path', 'serviceName', 'alpn',
    ]);
  });

  it.each([
    ['no port and no fragment', 'vless://u@host.example', { name: 'host.example:443', port: 443 }],
    ['a fragment of "#" alone', 'vless://u@host.example:80#', { name: 'host.example:80', port: 80 }],
    ['port 0 is kept', 'vless://u@host.example:0#zero', { port: 0 }],
    ['a broken percent escape leaves the name undecoded', 'vless://u@h.example:1#Bad%E0%A4%A', { name: 'Bad%E0%A4%A' }],
    ['"+" in the name stays, "+" in the query is a space', 'vless://u@h.example:1?path=%2Fa+b#A+B', { name: 'A+B', path: '/a b' }],
    ['an IPv6 host keeps its brackets', 'vless://u@[2001:db8::7]:443#v6', { address: '[2001:db8::7]' }],
    ['the host keeps its letter case', 'vless://u@Host.Example:443#c', { address: 'Host.Example' }],
    ['an empty type falls back to network', 'vless://u@h.example:1?type=&network=ws#n', { network: 'ws' }],
    ['keys in capitals are ignored', 'vless://u@h.example:1?SNI=x.example&FP=safari#n', { serverName: '', fingerprint: 'chrome' }],
    ['the first of repeated keys counts', 'vless://u@h.example:1?path=%2Fone&path=%2Ftwo#n', { path: '/one' }],
    ['defaults when the query is empty', 'vless://u@h.example:1', { network: 'tcp', security: 'none', fingerprint: 'chrome', alpn: [] }],
    ['a percent-encoded user id is decoded', 'vless://a%40b@h.example:1#n', { id: 'a@b' }],
  ])('%s', (_, link, expected) => {
    expect(parseVlessUri(link, 0).profile).toMatchObject(expected);
  });

  it.each([
    ['port 70000', 'vless://u@h.example:70000#n', TypeError],
    ['a malformed host', 'vless://u@exa mple:1#n', TypeError],
    ['another scheme', 'vmess://u@h.example:1#n', new Error(ONLY_VLESS)],
    ['no user id', 'vless://h.example:443#Nameless', new Error(`${BAD_PROFILE}Nameless`)],
  ])('%s fails', (_, link, failure) => {
    expect(() => parseVlessUri(link, 0)).toThrow(failure);
  });
});

describe('parseSubscription', () => {
  it('uses only vless lines, counting them for the ids; CR LF ends a line, a lone CR does not', () => {
    const body = [
      'vmess://abc',
      'vless://a@one.example:1#One',
      '# comment',
      '  vless://b@two.example:2#Two  ',
      'trojan://x@y:1',
      'vless://c@three.example:3#Three\rvless://d@four.example:4#Four',
      '',
    ].join('\r\n');
    const entries = parseSubscription(body);
    expect(entries.map((entry) => entry.id)).toEqual(['one.example:1:a:0', 'two.example:2:b:1', 'three.example:3:c:2']);
    // The third line runs on past the lone CR (which the URL parser then drops).
    expect(entries[2].name).toBe('Threevless://d@four.example:4#Four');
  });

  it('a URL-safe Base64 body gives the same list as its plain form', () => {
    expect(parseSubscription(urlSafeUnpadded(PLAIN))).toEqual(parseSubscription(PLAIN));
  });

  it('identical links differ only in the index', () => {
    const [first, second] = parseSubscription(`${LINK}\n${LINK}`);
    expect(first.id.replace(/:0$/, '')).toBe(second.id.replace(/:1$/, ''));
    expect(first.id).not.toBe(second.id);
  });

  it('a failing line is skipped without a message and still counts for the index', () => {
    const entries = parseSubscription('vless://nouser.example:1#Broken\nvless://a@x.example:1#A\nvless://b@y.example:2#B');
    expect(entries.map((entry) => entry.id)).toEqual(['x.example:1:a:1', 'y.example:2:b:2']);
  });

  it.each([
    ['an empty body', '', new Error(NO_VLESS_SERVERS)],
    ['Base64 letters without a link', 'aGVsbG8', new Error(NO_VLESS_SERVERS)],
    ['only other schemes', 'vmess://a\ntrojan://b', new Error(NO_VLESS_SERVERS)],
    ['every vless line fails: the first failure', 'vless://h.example:1#First\nvless://g.example:1#Second', new Error(`${BAD_PROFILE}First`)],
    ['an HTML page', '<html>oops</html>', new Error(NOT_LINKS_OR_BASE64)],
  ])('%s fails', (_, body, failure) => {
    expect(() => parseSubscription(body)).toThrow(failure);
  });
});

describe('hosts', () => {
  it.each([
    ['an internationalised name becomes its ASCII form', 'vless://u@пример.рф:443', 'xn--e1afmkfd.xn--p1ai', 'пример.рф:443'],
    ['a mixed-case internationalised name', 'vless://u@Bücher.Example:8443', 'xn--bcher-kva.example', 'Bücher.Example:8443'],
    ['an escaped dot is decoded, not kept as written', 'vless://u@127%2e0.0.1:443', '127.0.0.1', '127.0.0.1:443'],
    ['escaped letters are decoded too', 'vless://u@%65xample.com:1', 'example.com', 'example.com:1'],
    ['a plain ASCII name keeps its case', 'vless://u@Edge.Example.NET:443', 'Edge.Example.NET', 'Edge.Example.NET:443'],
    ['an IPv6 address keeps its brackets', 'vless://u@[2001:db8::1]:443', '[2001:db8::1]', '[2001:db8::1]:443'],
  ])('%s', (_, link, address, name) => {
    const { profile } = parseVlessUri(link, 0);
    expect(profile.address).toBe(address);
    expect(profile.name).toBe(name);
  });

  it.each([
    ['an escaped NUL', 'vless://u@a%00b.example:443'],
    ['an escaped space', 'vless://u@a%20b.example:443'],
  ])('a host with %s makes the link invalid', (_, link) => {
    expect(() => parseVlessUri(link, 0)).toThrow(BAD_PROFILE);
  });
});

describe('long subscriptions', () => {
  const body = (count) => Array.from({ length: count }, (_, index) => `vless://u${index}@h${index}.example:443#S${index}`).join('\n');

  it('keeps at most the limit, in order, and counts what it dropped', () => {
    const read = readSubscription(body(SERVER_LIMIT + 7));
    expect(read.entries).toHaveLength(SERVER_LIMIT);
    expect(read.entries.at(-1).name).toBe(`S${SERVER_LIMIT - 1}`);
    expect(read).toMatchObject({ total: SERVER_LIMIT + 7, dropped: 7 });
    expect(parseSubscription(body(SERVER_LIMIT + 7))).toHaveLength(SERVER_LIMIT);
  });

  it('a list within the limit drops nothing; failing lines do not use up the limit', () => {
    expect(readSubscription(body(3), 3)).toMatchObject({ total: 3, dropped: 0 });
    const read = readSubscription(`vless://nouser.example:1#Broken\n${body(3)}`, 3);
    expect(read.entries.map((entry) => entry.name)).toEqual(['S0', 'S1', 'S2']);
    expect(read).toMatchObject({ total: 4, dropped: 0 });
  });

  it('the message names the count', () => {
    expect(tooManyServersMessage(100000, 5000)).toBe('В подписке 100\u00a0000 серверов: оставлены первые 5\u00a0000, остальные пропущены.');
  });
});

describe('detectCountry', () => {
  it.each([
    ['Frankfurt 1', 'a.example', 'Germany', '🇩🇪'],
    ['Server', 'ams.amsterdam.example', 'Netherlands', '🇳🇱'],
    ['London & Frankfurt', 'x', 'Germany', '🇩🇪'],
    ['UK-2', 'x', 'United Kingdom', '🇬🇧'],
    ['Fast uk', 'x', 'United Kingdom', '🇬🇧'],
    ['Ukraine', 'x', 'VPN Server', '🌐'],
    ['Ukraine Kyiv', 'uk.example', 'United Kingdom', '🇬🇧'],
    ['USA West', 'x', 'United States', '🇺🇸'],
    ['Busan', 'x', 'VPN Server', '🌐'],
    ['Jerusalem', 'x', 'VPN Server', '🌐'],
    ['Сервер США', 'x', 'United States', '🇺🇸'],
    ['ГЕРМАНИЯ', 'x', 'Germany', '🇩🇪'],
    ['Эстония', 'x', 'Estonia', '🇪🇪'],
    ['Singapore', 'x', 'Singapore', '🇸🇬'],
    ['', '198.51.100.7', 'VPN Server', '🌐'],
  ])('%j at %s is %s', (name, address, country, flag) => {
    const found = detectCountry(name, address);
    expect(found).toEqual({ country, flag, city: name || address });
  });
});
