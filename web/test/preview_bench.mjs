// The page's preview settings against the converged spectrum, in the
// module under Node.js, one thread, all in one run (BENCHMARKS.md):
//   node preview_bench.mjs build/wasm/web/wasm/spinpair_web.js
// For each pair: the converged spectrum, the coarse grid the page once
// used for its previews ("knots": 4, 512 points, refined as usual), and
// the preview the page's planner (web/src/preview.js) chooses, re-planned
// after each preview as in a drag; best of 5 (previews: the slowest of 12,
// the first planned from the converged run's time).
import { loadModule } from './load_module.mjs';
import { DEFAULT_CONFIG } from '../src/spinpair.js';
import { PreviewPlanner } from '../src/preview.js';

const sp = await loadModule(process.argv[2]);
const PAIRS = {
  'bare pair': {},
  '14N on each spin': { nucleiA: ['nitroxide-14N'], nucleiB: ['nitroxide-14N'] },
  '63Cu on A, 14N on B': { nucleiA: ['copper-63'], nucleiB: ['nitroxide-14N'] },
};
const time = (config, options = {}) => {
  const started = performance.now();
  const r = sp.simulate(config, options);
  if (r.status !== 'ok') throw new Error(JSON.stringify(r.report));
  return { ms: performance.now() - started, report: r.report };
};
const best = (config) => Math.min(...Array.from({ length: 5 }, () => time(config).ms));
console.log('| pair | converged | "knots": 4, 512 points | the page\'s preview (slowest of 12) | its grid |');
console.log('|---|---|---|---|---|');
for (const [name, nuclei] of Object.entries(PAIRS)) {
  const config = { ...DEFAULT_CONFIG, ...nuclei };
  time(config);  // the engine's optimising tier
    const fullMs = best(config);
  const coarse = best({ ...config, knots: 4, points: 512 });
  const planner = new PreviewPlanner();
  planner.record(config, null, fullMs);
  let slowest = 0, grid = '';
  for (let k = 0; k < 12; ++k) {
    const plan = planner.plan({ ...config, r_angstrom: [0, 0, 15 + 0.2 * k] });
    const run = time(plan.config, { preview: plan.kind === 'coarse' });
    planner.record(config, plan, run.ms);
    slowest = Math.max(slowest, run.ms);
    grid = plan.kind === 'coarse' ? `${plan.knots} knots, unrefined` : 'converged';
  }
  console.log(`| ${name} | ${fullMs.toFixed(0)} ms | ${coarse.toFixed(0)} ms | ${slowest.toFixed(0)} ms | ${grid} |`);
}
