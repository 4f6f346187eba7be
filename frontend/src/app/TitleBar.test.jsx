import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, installFakeBridge } from '../test/fakeBridge.js';
import TitleBar from './TitleBar.jsx';

afterEach(cleanup);

let bridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

const windowCalls = () => bridge.names().filter((name) => name.startsWith('window.'));

describe('title bar', () => {
  // maximised now, then what the button and a double click on the bar ask for
  it.each([
    [false, ['window.is_maximized', 'window.maximize']],
    [true, ['window.is_maximized', 'window.unmaximize']],
  ])('maximised %s: the button and a double click each ask %j', async (maximized, asked) => {
    bridge.answer('window.is_maximized', maximized);
    const { container } = render(<TitleBar />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Развернуть' })));
    expect(windowCalls()).toEqual(asked);
    await act(async () => fireEvent.doubleClick(container.querySelector('.titlebar-drag')));
    expect(windowCalls()).toEqual([...asked, ...asked]);
  });

  it('a double click on the window buttons does not maximise', async () => {
    render(<TitleBar />);
    await act(async () => fireEvent.doubleClick(screen.getByRole('button', { name: 'Свернуть' })));
    expect(windowCalls()).toEqual([]);
  });

  it('a failing window call is reported, not thrown', async () => {
    bridge.answer('window.is_maximized', fail('no window'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<TitleBar />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Развернуть' })));
    expect(error).toHaveBeenCalledWith('WINDOW CONTROL ERROR:', expect.anything());
    expect(windowCalls()).toEqual(['window.is_maximized']);
    error.mockRestore();
  });
});
