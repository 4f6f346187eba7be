// The paths of the home page's activity chart: a 100 × 36 picture, the peak at y 4 and a
// zero sample at y 34.

export const CHART_WIDTH = 100;
export const CHART_HEIGHT = 36;
const ACTIVE_ABOVE = 0.001;

export function chartPaths(history) {
  const samples = Array.isArray(history) && history.length > 0 ? history : new Array(42).fill(0);
  const peak = Math.max(1, ...samples);
  const n = samples.length;
  const points = samples.map((sample, i) => {
    const x = n <= 1 ? 0 : (i / (n - 1)) * CHART_WIDTH;
    const y = CHART_HEIGHT - Math.max(2, (sample / peak) * 32);
    return `${i === 0 ? 'M' : 'L'} ${x} ${y}`;
  });
  const line = points.join(' ');
  const area = `${line} L ${CHART_WIDTH} ${CHART_HEIGHT} L 0 ${CHART_HEIGHT} Z`;
  return { line, area, active: samples.some((sample) => sample > ACTIVE_ABOVE) };
}
