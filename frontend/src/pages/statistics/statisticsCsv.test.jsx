import { act, fireEvent, render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatBytes } from '../../lib/format.js';
import { fail, installFakeBridge } from '../../test/fakeBridge.js';
import { csvCell, defaultExportName, statisticsCsv } from './statisticsCsv.js';
import StatisticsPage from './StatisticsPage.jsx';
import { Providers } from '../../test/providers.jsx';

// A history whose names try formula injection, quoting and line breaks, and one stored
// date that does not read.
const fixture = JSON.parse(readFileSync(join(import.meta.dirname, 'testdata/hostile-history.json'), 'utf8'));
const golden = readFileSync(join(import.meta.dirname, 'testdata/hostile-history.csv'));

afterEach(() => vi.useRealTimers());

describe('CSV cells', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [0, '0'],
    [1610611712, '1610611712'],
    [Number.NaN, ''],
    ['Frankfurt', 'Frankfurt'],
    ['Berlin, Mitte', '"Berlin, Mitte"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['carriage\rreturn', '"carriage\rreturn"'],
    ['=1+1', "'=1+1"],
    ['+49', "'+49"],
    ['-Frankfurt', "'-Frankfurt"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tTab', "'\tTab"],
    ['\rReturn', `"'\rReturn"`],
    ['=A1,"x"', `"'=A1,""x"""`],
    ['a=b', 'a=b'],
    ['ok;=1+1', '"ok;=1+1"'],
    ['=1;2', `"'=1;2"`],
    ['Berlin; Mitte', '"Berlin; Mitte"'],
  ])('%j is written as %j', (value, written) => {
    expect(csvCell(value)).toBe(written);
  });
});

describe('the statistics file', () => {
  it('matches the golden bytes for a hostile history', () => {
    const text = statisticsCsv({ ...fixture, formatBytes });
    expect(Buffer.from(text, 'utf8').equals(golden)).toBe(true);
  });

  it('is named after the UTC date', () => {
    // 01:30 in a zone three hours ahead of UTC is still the previous day in UTC.
    expect(defaultExportName(new Date('2026-03-01T01:30:00+03:00'))).toBe('nerolan-statistics-2026-02-28.csv');
  });
});

describe('the export button', () => {
  // The fixture's totals as the frame gives them to the page.
  const traffic = {
    totalDownloadedBytes: fixture.downloadedBytes,
    totalUploadedBytes: fixture.uploadedBytes,
    totalSessionSeconds: fixture.sessionSeconds,
    totalConnections: fixture.totalConnections,
    dailyTraffic: fixture.dailyTraffic,
    connectionHistory: fixture.connectionHistory,
  };
  const renderPage = (language) =>
    render(
      <Providers language={language} traffic={traffic}>
        <StatisticsPage />
      </Providers>,
    );
  const press = async (container) => {
    await act(async () => fireEvent.click(container.querySelector('.statistics-footer button')));
  };

  it('writes the file to the picked path as the golden bytes', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-01-02T12:00:00Z'));
    const bridge = installFakeBridge().answer('dialog.save', '/home/alice/stats.csv');
    const { container } = renderPage('en');
    await press(container);
    expect(bridge.callsOf('dialog.save')).toEqual([
      {
        title: 'Export Nerolan statistics',
        defaultPath: 'nerolan-statistics-2026-01-02.csv',
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      },
    ]);
    const writes = bridge.callsOf('fs.write_text_file');
    expect(writes).toHaveLength(1);
    expect(writes[0].path).toBe('/home/alice/stats.csv');
    expect(Buffer.from(writes[0].contents, 'utf8').equals(golden)).toBe(true);
  });

  it('writes nothing when the dialog is cancelled, and shows nothing', async () => {
    const bridge = installFakeBridge().answer('dialog.save', null);
    const { container } = renderPage('ru');
    const before = container.innerHTML;
    await press(container);
    expect(bridge.names()).toEqual(['dialog.save']);
    expect(bridge.callsOf('dialog.save')[0].title).toBe('Экспорт статистики Nerolan');
    expect(container.innerHTML).toBe(before);
  });

  it('reports a refused write to the console only', async () => {
    installFakeBridge().answer('dialog.save', '/home/alice/stats.csv').answer('fs.write_text_file', fail('not permitted'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = renderPage('en');
    await press(container);
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith('STATISTICS EXPORT ERROR:', 'not permitted'));
    errors.mockRestore();
  });
});
