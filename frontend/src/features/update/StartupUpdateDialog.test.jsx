import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, installFakeBridge } from '../../test/fakeBridge.js';

vi.mock('./updater.js', () => ({
  checkForUpdate: vi.fn(),
  downloadAndInstall: vi.fn(),
  releaseUpdate: vi.fn(async () => null),
}));

const updater = await import('./updater.js');
const { default: StartupUpdateDialog } = await import('./StartupUpdateDialog.jsx');

const record = (fields = {}) => ({ rid: 11, version: '0.6.0', currentVersion: '0.5.3', body: 'Faster connects', ...fields });

let bridge;
let errors;
beforeEach(() => {
  vi.clearAllMocks();
  bridge = installFakeBridge();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

async function mount() {
  const view = render(<StartupUpdateDialog />);
  await act(async () => {});
  return view;
}

const $ = (selector) => document.querySelector(selector);
const click = (element) => act(async () => element.click());

describe('StartupUpdateDialog', () => {
  it('offers a found update with its notes, and the later button hides it for this mount', async () => {
    updater.checkForUpdate.mockResolvedValue(record({ body: '  Faster connects\nFewer drops  ' }));
    await mount();
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(1);
    expect($('.nero-auto-update-modal h2').textContent).toBe('Доступно обновление 0.6.0');
    expect($('.nero-auto-update-modal p').textContent).toBe('Новая версия готова к установке.');
    expect($('.nero-auto-update-badge').textContent).toBe('NEROLAN UPDATE');
    expect($('.nero-auto-update-notes').textContent).toBe('Faster connects\nFewer drops');
    expect($('.nero-auto-update-progress-track')).toBeNull();
    await click(screen.getByRole('button', { name: 'Позже' }));
    expect($('.nero-auto-update-overlay')).toBeNull();
    expect(updater.downloadAndInstall).not.toHaveBeenCalled();
    expect(updater.releaseUpdate).toHaveBeenCalledWith(expect.objectContaining({ rid: 11 }));
  });

  it.each([
    ['nothing found', () => updater.checkForUpdate.mockResolvedValue(null), 0],
    ['a failing check', () => updater.checkForUpdate.mockRejectedValue('manifest: HTTP 404'), 1],
  ])('never shows after %s', async (_name, arrange, logged) => {
    arrange();
    const { container } = await mount();
    expect(container.innerHTML).toBe('');
    expect(errors).toHaveBeenCalledTimes(logged);
    if (logged) expect(errors).toHaveBeenCalledWith('NEROLAN STARTUP UPDATE CHECK ERROR:', 'manifest: HTTP 404');
  });

  it.each([
    ['blank', '  \n '],
    ['absent', undefined],
    ['not text', { en: 'notes' }],
  ])('shows no notes box for %s notes', async (_name, body) => {
    updater.checkForUpdate.mockResolvedValue(record({ body }));
    await mount();
    expect($('.nero-auto-update-modal h2')).not.toBeNull();
    expect($('.nero-auto-update-notes')).toBeNull();
  });

  it('stays hidden when it is gone before the answer, and hands the record back', async () => {
    let answer;
    updater.checkForUpdate.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const { unmount } = render(<StartupUpdateDialog />);
    unmount();
    await act(async () => answer(record()));
    expect(updater.releaseUpdate).toHaveBeenCalledWith(expect.objectContaining({ rid: 11 }));
  });

  it('shows the download, then the install, and asks for the restart', async () => {
    updater.checkForUpdate.mockResolvedValue(record());
    let events;
    let finishInstall;
    updater.downloadAndInstall.mockImplementation((_update, onEvent) => {
      events = onEvent;
      return new Promise((resolve) => (finishInstall = resolve));
    });
    await mount();
    await click(screen.getByRole('button', { name: 'Обновить сейчас' }));
    expect($('.nero-auto-update-modal h2').textContent).toBe('Скачивание 0.6.0');
    expect($('.nero-auto-update-actions')).toBeNull();
    await act(async () => {
      events({ event: 'Started', data: { contentLength: 200 } });
      events({ event: 'Progress', data: { chunkLength: 29 } });
    });
    expect($('.nero-auto-update-modal p').textContent).toBe('Загрузка обновления — 15%');
    expect($('.nero-auto-update-progress-fill').style.width).toBe('15%');
    expect($('.nero-update-progress-meta').textContent).toBe('15%Nerolan 0.6.0');
    await act(async () => events({ event: 'Finished' }));
    expect($('.nero-auto-update-modal h2').textContent).toBe('Установка обновления');
    expect($('.nero-auto-update-modal p').textContent).toBe('Nerolan автоматически перезапустится после установки.');
    expect($('.nero-update-progress-meta').textContent).toBe('Установка...Nerolan 0.6.0');
    expect($('.nero-auto-update-progress-fill').style.width).toBe('100%');
    expect(bridge.callsOf('process.restart')).toHaveLength(0);
    await act(async () => finishInstall());
    expect(bridge.callsOf('process.restart')).toHaveLength(1);
    expect(updater.releaseUpdate).not.toHaveBeenCalled();
  });

  it('shows a failed install with its message and retries with the same record', async () => {
    const found = record();
    updater.checkForUpdate.mockResolvedValue(found);
    updater.downloadAndInstall.mockRejectedValueOnce(new Error('signature does not verify')).mockResolvedValueOnce(null);
    await mount();
    await click(screen.getByRole('button', { name: 'Обновить сейчас' }));
    expect(errors).toHaveBeenCalledWith('NEROLAN AUTO UPDATE INSTALL ERROR:', expect.any(Error));
    expect($('.nero-auto-update-modal h2').textContent).toBe('Не удалось обновить Nerolan');
    expect($('.nero-auto-update-modal p').textContent).toBe(
      'Обновление не установлено. Нужно обеспечить стабильность подключения.',
    );
    expect($('.settings-update-error').textContent).toBe('signature does not verify');
    const retry = screen.getByRole('button', { name: 'Повторить' });
    expect(retry.disabled).toBe(false);
    await click(retry);
    expect(updater.downloadAndInstall).toHaveBeenCalledTimes(2);
    expect(updater.downloadAndInstall.mock.calls[1][0]).toBe(found);
    expect(bridge.callsOf('process.restart')).toHaveLength(1);
    expect($('.settings-update-error')).toBeNull();
  });

  it('reports a refused restart as a failed update', async () => {
    updater.checkForUpdate.mockResolvedValue(record());
    updater.downloadAndInstall.mockResolvedValue(null);
    bridge.answer('process.restart', fail('restart is not allowed'));
    await mount();
    await click(screen.getByRole('button', { name: 'Обновить сейчас' }));
    expect(errors).toHaveBeenCalledWith('NEROLAN AUTO UPDATE INSTALL ERROR:', 'restart is not allowed');
    expect($('.settings-update-error').textContent).toBe('restart is not allowed');
  });

  it('checks again and shows again at the next mount after the later button', async () => {
    updater.checkForUpdate.mockResolvedValue(record());
    const first = await mount();
    await click(screen.getByRole('button', { name: 'Позже' }));
    first.unmount();
    await mount();
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(2);
    expect($('.nero-auto-update-modal h2').textContent).toBe('Доступно обновление 0.6.0');
  });
});
