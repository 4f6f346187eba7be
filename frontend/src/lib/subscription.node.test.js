// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Checks outside the test suite import the parser straight into Node, without a bundler.
describe('the subscription module under plain Node', () => {
  it('imports and parses without a bundler or a browser', () => {
    const module = fileURLToPath(new URL('./subscription.js', import.meta.url));
    const script = `
      const { parseSubscription, detectCountry } = await import(${JSON.stringify(module)});
      const body = Buffer.from('vless://u@de.example:443#Frankfurt').toString('base64');
      let failure = null;
      try { parseSubscription('<html></html>'); } catch (error) { failure = error instanceof Error ? error.message : 'not an Error'; }
      console.log(JSON.stringify({ id: parseSubscription(body)[0].id, country: detectCountry('Ukraine', 'x').country, failure }));
    `;
    const output = execFileSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' });
    expect(JSON.parse(output)).toEqual({
      id: 'de.example:443:u:0',
      country: 'VPN Server',
      failure: 'Подписка не похожа ни на список ссылок, ни на Base64.',
    });
  });
});
