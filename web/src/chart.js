// The spectrum chart (uPlot): the simulation (with a mixture's
// components, dashed), a measured spectrum (scaled onto the simulation's
// axis, or as stored on an axis of its own at the right: overlay.js
// decides; alone on that axis when nothing is computed for the inputs), and
// the stick spectrum.  Drag across the chart to zoom in on a field range,
// double-click (or "reset zoom") to see all of it; the zoom is kept while
// the spectrum is recomputed over the same field range.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

const SIMULATION = '#1f5fbf', MEASURED = '#d9480f', STICKS = 'rgba(47, 133, 64, 0.8)', STICK_FILL = 'rgba(47, 133, 64, 0.22)';
const COMPONENTS = ['#7b4fc4', '#2a9d8f', '#c4497b', '#8a6d00', '#5c7080'];
// The sticks are summed over the pixel columns they fall in and drawn as
// that histogram, lightly filled with its top drawn, its tallest
// column STICK_REACH of the plot's height above zero: it shows where the
// lines lie and how strong, and leaves the spectrum in view.
export const STICK_REACH = 0.45;
const LABELS = ['absorption', 'first derivative of absorption', 'second derivative of absorption'];
const SHORT_LABELS = ['absorption', 'dA/dB', 'd\u00b2A/dB\u00b2'];

// The width of an axis label in uPlot's label font (px).
let measure = null;
export function textWidth(text) {
  measure ??= document.createElement('canvas').getContext('2d');
  measure.font = 'bold 12px system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans", sans-serif';
  return measure.measureText(text).width;
}

export class Chart {
  constructor(container) {
    this.container = container;
    this.plot = null;
    this.simulation = null;   // {field, intensity, harmonic}
    this.measured = null;     // {field, intensity, scaled} as drawn
    this.sticks = null;       // Float64Array, `stride` values per stick
    this.stride = 6;
    this.showSticks = false;
    this.zoomed = false;
    this.note = null;         // the line above the plot, or null
    new ResizeObserver(() => this.resize()).observe(container);
  }

  // As wide as its box; as tall as leaves room for the legend and the
  // status below it on the screen (narrow screens: a little over half of
  // it), and never taller than the screen less the legend (a phone held
  // sideways).
  size() {
    const narrow = window.innerWidth < 700;
    const height = narrow ? Math.max(260, Math.min(420, 0.55 * window.innerHeight))
      : Math.max(380, Math.min(560, window.innerHeight - 260));
    const screen = Math.max(150, window.innerHeight - 60);
    return { width: Math.max(240, this.container.clientWidth - 8), height: Math.round(Math.min(height, screen)) };
  }

  // The y axis's label, short when the long one would not fit along the plot.
  yLabel(harmonic, height) {
    const long = `${LABELS[harmonic]} (normalised)`;
    return textWidth(long) < height - 70 ? long : SHORT_LABELS[harmonic];
  }

  resize() {
    if (!this.plot) return;
    if (this.built !== this.kind()) this.draw({});  // the y label changes with the height
    else this.plot.setSize(this.size());
  }

  // The stick spectrum as the outline of its histogram over the pixel
  // columns (STICK_REACH above).
  drawSticks(u) {
    if (!this.showSticks || !this.sticks || this.sticks.length === 0 || !this.simulation) return;
    const { left, top, width, height } = u.bbox;
    const columns = new Float64Array(Math.max(1, Math.ceil(width)));
    for (let i = 0; i < this.sticks.length; i += this.stride) {
      const x = Math.floor(u.valToPos(this.sticks[i], 'x', true) - left);
      if (x >= 0 && x < columns.length) columns[x] += this.sticks[i + 1];
    }
    let tallest = 0;
    for (const w of columns) tallest = Math.max(tallest, w);
    if (!(tallest > 0)) return;
    const y0 = u.valToPos(0, 'y', true), yTop = u.valToPos(u.scales.y.max, 'y', true);
    const reach = Math.max(0, STICK_REACH * (y0 - yTop));
    const ctx = u.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    // A light fill under the histogram, and the top of each column as a
    // dash one pixel high (no rises between columns, which would fill the
    // area again).
    ctx.fillStyle = STICK_FILL;
    ctx.beginPath();
    for (let x = 0; x < columns.length; ++x) {
      if (!(columns[x] > 0)) continue;
      const y = Math.round(y0 - (reach * columns[x]) / tallest) + 0.5;
      ctx.fillRect(left + x, y, 1, y0 - y);
      ctx.moveTo(left + x, y);
      ctx.lineTo(left + x + 1, y);
    }
    ctx.strokeStyle = STICKS;
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.restore();
  }

  options() {
    const sim = this.simulation, size = this.size();
    const value = (u, v) => (v == null ? '' : v.toPrecision(4));
    const series = [{ label: 'field (mT)', value: (u, v) => (v == null ? '' : v.toFixed(4)) }];
    const axes = [{ label: 'magnetic field B (mT)', labelSize: 28 }];
    if (sim) {
      series.push({ label: 'simulation', stroke: SIMULATION, width: 1.5, spanGaps: true, value });
      (sim.components ?? []).forEach((c, k) =>
        series.push({ label: `component ${k + 1}`, stroke: COMPONENTS[k % COMPONENTS.length], width: 1, dash: [5, 4],
                      spanGaps: true, value }));
      axes.push({ label: this.yLabel(sim.harmonic, size.height), labelSize: 30, size: 60 });
    }
    const scales = { x: { time: false } };
    if (this.measured) {
      const own = !this.measured.scaled || !sim;
      series.push({ label: own ? 'measured (as stored, right axis)' : 'measured (scaled)', stroke: MEASURED, width: 1, spanGaps: true,
                    scale: own ? 'measured' : 'y', value: (u, v) => (v == null ? '' : v.toPrecision(4)) });
      if (own) {
        scales.measured = { auto: true };
        axes.push({ scale: 'measured', side: 1, label: 'measured (as stored)', labelSize: 30, size: 70, stroke: MEASURED,
                    grid: { show: false } });
      }
    }
    return {
      ...size,
      scales,
      series,
      axes,
      cursor: { drag: { x: true, y: false, setScale: true } },
      legend: { live: true },
      hooks: {
        drawClear: [(u) => this.drawSticks(u)],  // behind the spectra
        setSelect: [(u) => { if (u.select.width > 0) this.zoomed = true; }],
        ready: [(u) => u.over.addEventListener('dblclick', () => { this.zoomed = false; })],
      },
    };
  }

  data() {
    const s = this.simulation;
    const m = this.measured && [Array.from(this.measured.field), Array.from(this.measured.intensity)];
    if (!s) return m;
    const sim = [Array.from(s.field), Array.from(s.intensity), ...(s.components ?? []).map((c) => Array.from(c))];
    return m ? uPlot.join([sim, m]) : sim;
  }

  // What the chart's series are: a change of it builds the chart anew.
  kind() {
    const s = this.simulation, m = this.measured;
    return JSON.stringify([s ? s.harmonic : null, s ? (s.components ?? []).length : null,
                           m ? (m.scaled && s ? 'scaled' : 'own') : 'none', this.note,
                           s ? this.yLabel(s.harmonic, this.size().height) : null]);
  }

  // Draws what is given (simulation null: the measured spectrum alone, or
  // nothing); note: a line above the plot (null: none).
  draw({ simulation, measured, sticks, showSticks, note }) {
    const range = this.plot && this.zoomed ? { min: this.plot.scales.x.min, max: this.plot.scales.x.max } : null;
    const sameField = this.simulation && simulation && this.simulation.field[0] === simulation.field[0] &&
      this.simulation.field[this.simulation.field.length - 1] === simulation.field[simulation.field.length - 1];
    const before = this.plot ? this.built : null;
    if (simulation !== undefined) this.simulation = simulation;
    if (measured !== undefined) this.measured = measured;
    if (sticks !== undefined) this.sticks = sticks;
    if (showSticks !== undefined) this.showSticks = showSticks;
    if (note !== undefined) this.note = note;
    if (!this.simulation && !this.measured) {
      this.clear(this.note ?? undefined);
      return;
    }
    if (before !== this.kind()) {
      if (this.plot) this.plot.destroy();
      const children = this.note ? [Object.assign(document.createElement('div'), { className: 'chart-note', textContent: this.note })] : [];
      this.container.replaceChildren(...children);
      this.plot = new uPlot(this.options(), this.data(), this.container);
      this.built = this.kind();
    } else {
      this.plot.setData(this.data());
    }
    if (range && (sameField || !simulation)) this.plot.setScale('x', range);
    else this.zoomed = false;
  }

  // Nothing drawn; `why` (if given) stands in the chart's place.
  clear(why) {
    if (this.plot) this.plot.destroy();
    this.plot = null;
    this.simulation = null;
    this.measured = null;
    this.note = null;
    this.zoomed = false;
    if (why !== undefined) {
      const note = Object.assign(document.createElement('div'), { className: 'empty', textContent: why });
      this.container.replaceChildren(note);
    }
  }

  resetZoom() {
    this.zoomed = false;
    if (this.plot) this.plot.setData(this.plot.data);
  }
}
