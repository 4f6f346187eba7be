// Subscription bodies and vless:// links into server entries.
//
// A plain ES module without browser-only imports: it runs as it is under Node, where
// other checks import it. Every failure is thrown as an Error whose message is the text
// the user sees.

export const NOT_LINKS_OR_BASE64 = 'Подписка не похожа ни на список ссылок, ни на Base64.';
export const NO_VLESS_SERVERS = 'В подписке не найдено VLESS серверов.';
export const ONLY_VLESS = 'Поддерживается только VLESS.';
export const BAD_PROFILE = 'Некорректный VLESS профиль: ';

// The most servers the interface keeps from one subscription: far above any real one, and
// low enough that the list, its latency probes and its cards stay light. Links beyond it
// are dropped with a message that names their count.
export const SERVER_LIMIT = 5000;

const groupedCount = (count) => String(count).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');

export function tooManyServersMessage(total, kept = SERVER_LIMIT) {
  return `В подписке ${groupedCount(total)} серверов: оставлены первые ${groupedCount(kept)}, остальные пропущены.`;
}

const LINK_SCHEMES = ['vless://', 'vmess://', 'trojan://', 'ss://'];

// The plain text of a subscription body: the body itself when it holds a link scheme,
// otherwise the UTF-8 text of its Base64 form (standard or URL-safe, fill optional, white
// space ignored; invalid UTF-8 becomes U+FFFD).
export function decodeSubscriptionText(text) {
  const trimmed = String(text ?? '').trim();
  if (LINK_SCHEMES.some((scheme) => trimmed.includes(scheme))) return trimmed;

  let base64 = trimmed.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  const data = base64.replace(/=+$/, '');
  if (!/^[A-Za-z0-9+/]*$/.test(data) || data.length % 4 === 1 || base64.length - data.length > 2) {
    throw new Error(NOT_LINKS_OR_BASE64);
  }
  base64 = data + '='.repeat((4 - (data.length % 4)) % 4);
  let binary;
  try {
    binary = atob(base64);
  } catch {
    throw new Error(NOT_LINKS_OR_BASE64);
  }
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder('utf-8').decode(bytes);
}

// [keys, country, flag]; the first rule with a matching keyword wins. Keywords of two or
// three letters count only as whole words.
export const COUNTRY_RULES = [
  [['germany', 'deutschland', 'frankfurt', 'германия'], 'Germany', '🇩🇪'],
  [['netherlands', 'amsterdam', 'нидерланды'], 'Netherlands', '🇳🇱'],
  [['united kingdom', 'britain', 'london', 'uk', 'британия'], 'United Kingdom', '🇬🇧'],
  [['france', 'paris', 'франция'], 'France', '🇫🇷'],
  [['usa', 'united states', 'new york', 'los angeles', 'сша'], 'United States', '🇺🇸'],
  [['japan', 'tokyo', 'япония'], 'Japan', '🇯🇵'],
  [['finland', 'helsinki', 'финляндия'], 'Finland', '🇫🇮'],
  [['sweden', 'stockholm', 'швеция'], 'Sweden', '🇸🇪'],
  [['poland', 'warsaw', 'польша'], 'Poland', '🇵🇱'],
  [['latvia', 'riga', 'латвия'], 'Latvia', '🇱🇻'],
  [['estonia', 'tallinn', 'эстония'], 'Estonia', '🇪🇪'],
  [['singapore', 'сингапур'], 'Singapore', '🇸🇬'],
].map(([keys, country, flag]) => ({ keys, country, flag }));

export const UNKNOWN_COUNTRY = { country: 'VPN Server', flag: '🌐' };

function keywordMatches(text, keyword) {
  if (keyword.length > 3) return text.includes(keyword);
  for (let at = text.indexOf(keyword); at !== -1; at = text.indexOf(keyword, at + 1)) {
    const before = text.slice(0, at);
    const after = text.slice(at + keyword.length);
    if (!/\p{L}$/u.test(before) && !/^\p{L}/u.test(after)) return true;
  }
  return false;
}

// The first country rule with a keyword in `text` (case ignored), or null. The one matcher
// of country labels and flags.
export function countryRuleFor(text) {
  const lower = String(text ?? '').toLowerCase();
  return COUNTRY_RULES.find(({ keys }) => keys.some((keyword) => keywordMatches(lower, keyword))) ?? null;
}

export function detectCountry(name, address) {
  const rule = countryRuleFor(`${name ?? ''} ${address ?? ''}`);
  const { country, flag } = rule ?? UNKNOWN_COUNTRY;
  return { country, city: name ? name : (address ?? ''), flag };
}

// The host of a link in the form a resolver takes. "vless" is not one of the URL
// standard's special schemes, so its parser keeps the host opaque: a non-ASCII name comes
// out percent-encoded and an escape such as "127%2e0.0.1" stays as written. Such a host is
// parsed again as the host of an http address, which decodes the escapes and converts an
// internationalised name to its ASCII form (IDNA); a host that the http parser refuses
// makes the link invalid. Any other host is kept as written.
function resolvableHost(hostname) {
  if (!/[%\u0080-\uffff]/.test(hostname)) return hostname;
  let host;
  try {
    host = new URL(`http://${hostname}/`).hostname;
  } catch {
    return '';
  }
  return host;
}

function percentDecoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// One vless:// link into a server entry; `index` is its position among the body's links.
export function parseVlessUri(line, index) {
  const url = new URL(String(line).trim());
  if (url.protocol !== 'vless:') throw new Error(ONLY_VLESS);

  const query = (...keys) => {
    for (const key of keys) {
      const value = url.searchParams.get(key);
      if (value) return value;
    }
    return '';
  };
  const address = resolvableHost(url.hostname);
  const fragment = url.hash.replace(/^#/, '');
  const name = (fragment ? percentDecoded(fragment) : '') || `${percentDecoded(url.hostname)}:${url.port || '443'}`;
  const profile = {
    name,
    address,
    port: url.port ? Number(url.port) : 443,
    id: percentDecoded(url.username),
    network: query('type', 'network') || 'tcp',
    security: query('security') || 'none',
    serverName: query('sni', 'serverName'),
    publicKey: query('pbk', 'publicKey'),
    shortId: query('sid', 'shortId'),
    fingerprint: query('fp') || 'chrome',
    flow: query('flow'),
    host: query('host'),
    path: query('path'),
    serviceName: query('serviceName'),
    alpn: query('alpn')
      .split(',')
      .map((piece) => piece.trim())
      .filter(Boolean),
  };
  if (!profile.address || !profile.id) throw new Error(BAD_PROFILE + name);

  const { country, city, flag } = detectCountry(name, address);
  return {
    id: `${profile.address}:${profile.port}:${profile.id}:${index}`,
    name,
    country,
    city,
    flag,
    ping: null,
    favorite: false,
    profile,
  };
}

// The usable vless:// links of a body, in order, at most `limit` of them (never none):
// {entries, total, dropped}. `total` counts the body's vless:// lines, `dropped` the usable
// links left out beyond the limit (links after the limit are not parsed, so a line that
// would fail counts as dropped too). Fails as parseSubscription does.
export function readSubscription(text, limit = SERVER_LIMIT) {
  const links = decodeSubscriptionText(text)
    .split('\n')
    .map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line).trim())
    .filter((line) => line.startsWith('vless://'));
  if (links.length === 0) throw new Error(NO_VLESS_SERVERS);

  const entries = [];
  let firstFailure = null;
  let index = 0;
  for (; index < links.length && entries.length < limit; index += 1) {
    try {
      entries.push(parseVlessUri(links[index], index));
    } catch (failure) {
      firstFailure ??= failure;
    }
  }
  if (entries.length === 0) throw firstFailure;
  return { entries, total: links.length, dropped: links.length - index };
}

// Every usable vless:// link of a body, in order, up to SERVER_LIMIT; never empty.
export function parseSubscription(text) {
  return readSubscription(text).entries;
}
