import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { detectCountry } from '../lib/subscription.js';
import CountryFlag, { PanelFlag, flagKind } from './CountryFlag.jsx';

afterEach(cleanup);

describe('flagKind', () => {
  it.each([
    // country, name, flag of CountryFlag, flag of the panel's own drawing
    ['Germany', 'Frankfurt 1', 'germany', 'germany'],
    ['Netherlands', 'AMS', 'netherlands', 'netherlands'],
    ['Sweden', 'Stockholm', 'sweden', 'sweden'],
    ['Singapore', 'SG-1', 'singapore', 'other'],
    ['United Kingdom', 'London', 'united-kingdom', 'other'],
    ['VPN Server', 'Great Britain 2', 'united-kingdom', 'other'],
    // The flag agrees with the label: whole words only, and the label's own keywords.
    ['VPN Server', 'Ukraine Kyiv', 'other', 'other'],
    ['VPN Server', 'Busan', 'other', 'other'],
    ['VPN Server', 'Jerusalem', 'other', 'other'],
    ['VPN Server', 'South America', 'other', 'other'],
    ['United States', 'New York', 'united-states', 'united-states'],
    ['United States', 'New York USA', 'united-states', 'united-states'],
    ['VPN Server', 'USA-2', 'united-states', 'united-states'],
    ['France', 'Paris', 'other', 'other'],
    ['Japan', 'Tokyo', 'other', 'other'],
    ['VPN Server', 'node-7', 'other', 'other'],
    ['', '', 'other', 'other'],
    // The country label decides before the name; the panel shows no flag it lacks.
    ['Singapore', 'via USA', 'singapore', 'other'],
    ['GERMANY', 'uk relay', 'germany', 'germany'],
    // A record without a label falls back to its name.
    ['', 'Frankfurt', 'germany', 'germany'],
  ])('%s / %s: %s, panel %s', (country, name, flag, panelFlag) => {
    expect(flagKind(country, name)).toBe(flag);
    expect(flagKind(country, name, { panel: true })).toBe(panelFlag);
  });
});

describe('flags and labels', () => {
  it.each(['Ukraine Kyiv', 'Busan', 'Jerusalem', 'South America', 'USA East', 'London 2', 'Frankfurt', 'Amsterdam', 'Tokyo', 'Great Britain'])(
    'the flag of %s follows its label',
    (name) => {
      const { country } = detectCountry(name, 'h.example');
      const byLabel = { Germany: 'germany', Netherlands: 'netherlands', 'United Kingdom': 'united-kingdom', 'United States': 'united-states' };
      expect(flagKind(country, name)).toBe(byLabel[country] ?? 'other');
    },
  );
});

describe('flag pictures', () => {
  it('draws the United Kingdom with its crosses and the United States with stripes and canton', () => {
    const uk = render(<CountryFlag country="United Kingdom" name="London" />).container.querySelector('svg');
    expect(uk.getAttribute('viewBox')).toBe('0 0 36 24');
    expect([...uk.children].map((el) => [el.tagName, el.getAttribute('fill') ?? el.getAttribute('stroke'), el.getAttribute('stroke-width')])).toEqual([
      ['rect', '#012169', null],
      ['path', '#fff', '5'],
      ['path', '#c8102e', '2'],
      ['path', '#fff', '7'],
      ['path', '#c8102e', '4'],
    ]);
    const us = render(<PanelFlag country="United States" name="USA East" />).container.querySelector('svg');
    expect([...us.children].map((el) => el.tagName)).toEqual(['rect', 'path', 'rect']);
    expect(us.children[1].getAttribute('d')).toBe('M0 4h36M0 10h36M0 16h36M0 22h36');
    const other = render(<PanelFlag country="United Kingdom" name="London" />).container.querySelector('svg');
    expect(other.innerHTML).toBe('<circle cx="18" cy="12" r="10" fill="#8b5cf6"></circle>');
  });
});
