// What a slider's move computes: a preview that comes back within a frame
// or two of the drag (aimed at TARGET_MS, well under 100 ms) and never
// takes longer than the converged spectrum it stands for.
//
// A preview is the interpolated powder grid's knots alone, at 4 knots per
// 90 degrees or fewer, with no cell refined and coarser linear pieces (the
// module's preview flag), and 512 points.  For a bare pair that takes a
// few milliseconds.  With nuclei the spectrum is a sum over the
// configurations of the nuclear spins (9 for two 14N, 12 for 63Cu with
// 14N), each a powder spectrum of its own, and the knots are as many
// (from 2 to 4) as keep the preview within TARGET_MS: its time is taken to
// grow as knots^1.2 (as measured for the menu's pairs), from the last
// preview of the same kind of pair, or before the first from the
// converged run's time (a preview at 4 knots took about a twentieth of
// it).  When a preview would not be faster than the converged spectrum,
// the preview is the converged configuration itself.
export const TARGET_MS = 50;
export const PREVIEW_POINTS = 512;
const MAX_KNOTS = 4, MIN_KNOTS = 2, GROWTH = 1.2, FIRST_PREVIEW_SHARE = 0.05;

export class PreviewPlanner {
  constructor() {
    this.stats = new Map();  // per kind of pair (key()): what its runs cost
  }

  // Runs of the same kind cost alike: the same nuclei, distance spread,
  // direction average and grid keys.  The sliders' values do not matter.
  key(config) {
    const { nucleiA, nucleiB, r_sigma_angstrom, r_direction, orientations, knots } = config;
    return JSON.stringify([nucleiA, nucleiB, r_sigma_angstrom, r_direction, orientations, knots]);
  }

  entry(config) {
    const key = this.key(config);
    if (!this.stats.has(key)) this.stats.set(key, {});
    return this.stats.get(key);
  }

  // A result came back: `sent` the configuration as the page sent it,
  // `plan` what plan() said (null for a converged run).
  record(sent, plan, ms) {
    const s = this.entry(sent);
    if (!plan) s.fullMs = ms;
    else if (plan.kind === 'coarse') s.last = { knots: plan.knots, ms };
  }

  // The expected time of a preview at `knots`, or null before any run.
  expected(s, knots) {
    if (s.last) return s.last.ms * (knots / s.last.knots) ** GROWTH;
    if (s.fullMs !== undefined) return FIRST_PREVIEW_SHARE * s.fullMs * (knots / MAX_KNOTS) ** GROWTH;
    return null;
  }

  // The preview of a configuration (the inputs' config()): {config, kind
  // ('coarse': with the module's preview flag, or 'converged'), knots}.
  plan(config) {
    const s = this.entry(config);
    let knots = MAX_KNOTS;
    while (knots > MIN_KNOTS && this.expected(s, knots) > TARGET_MS) --knots;
    const ms = this.expected(s, knots);
    if (ms !== null && s.fullMs !== undefined && ms >= s.fullMs) return { config, kind: 'converged' };
    const points = config.points === undefined ? PREVIEW_POINTS
      : typeof config.points === 'number' ? Math.min(PREVIEW_POINTS, config.points) : config.points;  // the reader judges
    const { orientations, knots: own, ...rest } = config;
    if (typeof own === 'number') knots = Math.min(knots, own);
    return { config: { ...rest, knots, points }, kind: 'coarse', knots };
  }
}
