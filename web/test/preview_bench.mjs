// The page's preview settings against the converged spectrum, in the
// module under Node.js, one thread, all in one run (BENCHMARKS.md):
//   node preview_bench.mjs build/wasm/web/wasm/spinpair_web.js
// For each nuclei preset of the page (web/src/presets.js), on the page's
// default pair and on one spin alone: the converged spectrum, the coarse
// grid the page once used for its previews ("knots": 4, 512 points,
// refined as usual), and the preview the page's planner
// (web/src/preview.js) chooses, re-planned after each preview as in a
// drag; best of 5 (previews: the slowest and the median of 12, the first
// planned from the converged run's time); then what progress reports cost.
import { loadModule } from './load_module.mjs';
import { DEFAULT_CONFIG } from '../src/spinpair.js';
import { PreviewPlanner } from '../src/preview.js';
import { NUCLEI, presetConfig } from '../src/presets.js';

const sp = await loadModule(process.argv[2]);
const { gB, r_angstrom, J_MHz, intensity, ...single } = DEFAULT_CONFIG;
const PAIRS = [];
for (const [base, kind] of [[DEFAULT_CONFIG, 'pair'], [{ ...single, spins: 1 }, 'one spin']])
  for (const [name, p] of Object.entries(NUCLEI))
    PAIRS.push([`${kind}: ${kind === 'one spin' && p.single ? p.single : p.label}`, presetConfig(base, name)]);
const time = (config, options = {}) => {
  const started = performance.now();
  const r = sp.simulate(config, options);
  if (r.status !== 'ok') throw new Error(JSON.stringify(r.report));
  return { ms: performance.now() - started, report: r.report };
};
const best = (config) => Math.min(...Array.from({ length: 5 }, () => time(config).ms));
console.log('| preset | converged | "knots": 4, 512 points | the page\'s preview: median, slowest of 12 | its grid |');
console.log('|---|---|---|---|---|');
for (const [name, config] of PAIRS) {
  time(config);  // the engine's optimising tier
  const fullMs = best(config);
  const coarse = best({ ...config, knots: 4, points: 512 });
  const planner = new PreviewPlanner();
  planner.record(config, null, fullMs);
  let grid = '';
  const times = [];
  for (let k = 0; k < 12; ++k) {
    const plan = planner.plan({ ...config, linewidth_mT: config.linewidth_mT * (1 + 0.02 * k) });
    const run = time(plan.config, { preview: plan.kind === 'coarse' });
    planner.record(config, plan, run.ms);
    times.push(run.ms);
    grid = plan.kind === 'coarse' ? `${plan.knots} knots, unrefined` : 'converged';
  }
  times.sort((a, b) => a - b);
  console.log(`| ${name} | ${fullMs.toFixed(0)} ms | ${coarse.toFixed(0)} ms | ${((times[5] + times[6]) / 2).toFixed(1)} ms, ` +
              `${times[11].toFixed(1)} ms | ${grid} |`);
}

// What progress reports cost (the module's allocator reading the core's
// counters, Module.onProgress called): a pair without symmetry, with and
// without, medians of 9 alternating runs.
const rhombic = { ...DEFAULT_CONFIG, gA: [2.0089, 2.0061, 2.0027], gB: [2.0080, 2.0050, 2.0020], r_angstrom: [4, 7, 13] };
const median = (a) => { const s = [...a].sort((x, y) => x - y); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };
sp.onProgress = () => {};
console.log('\n| | without progress | with progress | ratio |\n|---|---|---|---|');
for (const [name, config] of [['no nuclei', rhombic], ['the 63Cu/14N preset', presetConfig(rhombic, 'copper')]]) {
  const t = { off: [], on: [] };
  for (let k = 0; k < 9; ++k)
    for (const mode of ['off', 'on']) {
      const started = performance.now();
      sp.simulate(config, { progress: mode === 'on' });
      t[mode].push(performance.now() - started);
    }
  console.log(`| ${name} | ${median(t.off).toFixed(1)} ms | ${median(t.on).toFixed(1)} ms | ${(median(t.on) / median(t.off)).toFixed(3)} |`);
}
