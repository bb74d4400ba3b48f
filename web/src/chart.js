// The spectrum chart (uPlot): the simulation, a measured spectrum (scaled
// onto the simulation's axis, or as stored on an axis of its own at the
// right: overlay.js decides), and the stick spectrum.  Drag across the chart to zoom in on a
// field range, double-click (or "reset zoom") to see all of it; the zoom
// is kept while the spectrum is recomputed over the same field range.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

const SIMULATION = '#1f5fbf', MEASURED = '#d9480f', STICKS = 'rgba(47, 133, 64, 0.6)';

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
    new ResizeObserver(() => this.resize()).observe(container);
  }

  // As wide as its box; as tall as leaves room for the legend and the
  // status below it on the screen (narrow screens: a little over half of it).
  size() {
    const narrow = window.innerWidth < 700;
    const height = narrow ? Math.max(260, Math.min(420, 0.55 * window.innerHeight))
      : Math.max(380, Math.min(560, window.innerHeight - 260));
    return { width: Math.max(240, this.container.clientWidth - 8), height: Math.round(height) };
  }

  resize() {
    if (this.plot) this.plot.setSize(this.size());
  }

  // The stick spectrum: sticks at the same field (directions that the
  // pair's symmetry makes equivalent) are drawn as one, of their summed
  // weight; the tallest reaches 90% of the plot's height above zero.
  drawSticks(u) {
    if (!this.showSticks || !this.sticks || this.sticks.length === 0) return;
    const merged = new Map();
    for (let i = 0; i < this.sticks.length; i += this.stride) {
      const key = this.sticks[i].toPrecision(10);
      merged.set(key, (merged.get(key) ?? 0) + this.sticks[i + 1]);
    }
    let tallest = 0;
    for (const w of merged.values()) tallest = Math.max(tallest, w);
    if (!(tallest > 0)) return;
    const { left, top, width, height } = u.bbox;
    const y0 = u.valToPos(0, 'y', true), yTop = u.valToPos(u.scales.y.max, 'y', true);
    const reach = Math.max(0, 0.9 * (y0 - yTop));
    const ctx = u.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    ctx.beginPath();
    for (const [field, w] of merged) {
      const x = Math.round(u.valToPos(Number(field), 'x', true)) + 0.5;
      ctx.moveTo(x, y0);
      ctx.lineTo(x, y0 - (reach * w) / tallest);
    }
    ctx.strokeStyle = STICKS;
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.restore();
  }

  options(harmonic) {
    const series = [
      { label: 'field (mT)', value: (u, v) => (v == null ? '' : v.toFixed(4)) },
      { label: 'simulation', stroke: SIMULATION, width: 1.5, spanGaps: true, value: (u, v) => (v == null ? '' : v.toPrecision(4)) },
    ];
    const axes = [
      { label: 'magnetic field B (mT)', labelSize: 28 },
      { label: ['absorption', 'first derivative of absorption', 'second derivative of absorption'][harmonic] + ' (normalised)', labelSize: 30, size: 60 },
    ];
    const scales = { x: { time: false } };
    if (this.measured) {
      const own = !this.measured.scaled;
      series.push({ label: own ? 'measured (as stored, right axis)' : 'measured (scaled)', stroke: MEASURED, width: 1, spanGaps: true,
                    scale: own ? 'measured' : 'y', value: (u, v) => (v == null ? '' : v.toPrecision(4)) });
      if (own) {
        scales.measured = { auto: true };
        axes.push({ scale: 'measured', side: 1, label: 'measured (as stored)', labelSize: 30, size: 70, stroke: MEASURED,
                    grid: { show: false } });
      }
    }
    return {
      ...this.size(),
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
    const sim = [Array.from(s.field), Array.from(s.intensity)];
    if (!this.measured) return sim;
    return uPlot.join([sim, [Array.from(this.measured.field), Array.from(this.measured.intensity)]]);
  }

  // Draws what is given; a change of the series shown builds the chart anew.
  draw({ simulation, measured, sticks, showSticks }) {
    const range = this.plot && this.zoomed ? { min: this.plot.scales.x.min, max: this.plot.scales.x.max } : null;
    const sameField = this.simulation && simulation && this.simulation.field[0] === simulation.field[0] &&
      this.simulation.field[this.simulation.field.length - 1] === simulation.field[simulation.field.length - 1];
    const kind = (m) => (m ? (m.scaled ? 'scaled' : 'own') : 'none');
    const rebuild = !this.plot || (measured !== undefined && kind(measured) !== kind(this.measured)) ||
      (simulation && this.simulation && simulation.harmonic !== this.simulation.harmonic);
    if (simulation !== undefined) this.simulation = simulation;
    if (measured !== undefined) this.measured = measured;
    if (sticks !== undefined) this.sticks = sticks;
    if (showSticks !== undefined) this.showSticks = showSticks;
    if (!this.simulation) return;
    if (rebuild) {
      if (this.plot) this.plot.destroy();
      this.container.replaceChildren();
      this.plot = new uPlot(this.options(this.simulation.harmonic), this.data(), this.container);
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
