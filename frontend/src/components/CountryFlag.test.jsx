import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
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
    // "uk" is found inside Ukraine: the British flag, as the keyword table says.
    ['VPN Server', 'Kyiv Ukraine', 'united-kingdom', 'other'],
    ['United States', 'New York', 'other', 'other'],
    ['United States', 'New York USA', 'united-states', 'united-states'],
    ['VPN Server', 'North America', 'united-states', 'united-states'],
    ['France', 'Paris', 'other', 'other'],
    ['Japan', 'Tokyo', 'other', 'other'],
    ['VPN Server', 'node-7', 'other', 'other'],
    ['', '', 'other', 'other'],
    // The first rule that matches wins; the panel skips the rules it does not know.
    ['Singapore', 'via USA', 'singapore', 'united-states'],
    ['GERMANY', 'uk relay', 'germany', 'germany'],
  ])('%s / %s: %s, panel %s', (country, name, flag, panelFlag) => {
    expect(flagKind(country, name)).toBe(flag);
    expect(flagKind(country, name, { panel: true })).toBe(panelFlag);
  });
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
