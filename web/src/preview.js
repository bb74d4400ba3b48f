// What a slider's move computes: a preview that comes back within a frame
// or two of the drag (aimed at TARGET_MS, well under 100 ms) and never
// takes longer than the converged spectrum it stands for.
//
// A bare pair previews on the interpolated powder grid at 4 knots per 90
// degrees and 512 points: a few milliseconds.  With nuclei the spectrum is
// a sum over the configurations of the nuclear spins (9 for two 14N, 12
// for 63Cu with 14N), each a powder spectrum of its own, and the
// interpolated grid's cost is then in the refinement that resolves the
// narrow hyperfine lines, which fewer knots do not reduce (4 knots can
// take longer than the converged grid).  Such a pair previews on a
// point-sampled grid (pairspec's "orientations") of as many directions as
// the time allows: the cost of one direction (over every nuclear
// configuration and geometry) is measured on the previews already drawn,
// or, before the first, estimated from the converged run's time per
// direction it evaluated.  When even the coarsest preview would not be
// faster than the converged spectrum, the preview is the converged
// configuration itself.
export const TARGET_MS = 50;
export const PREVIEW_POINTS = 512;
const KNOTS = 4, MIN_DIRECTIONS = 8, MAX_DIRECTIONS = 2000;

// Configurations of the nuclear spins: the product of 2I + 1 over the
// nuclei, from the configuration the core reported (nuclei resolved).
function nuclearStates(config) {
  let n = 1;
  for (const nucleus of [...(config.nucleiA ?? []), ...(config.nucleiB ?? [])]) n *= Math.round(2 * (nucleus.I ?? 0.5)) + 1;
  return n;
}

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
  // `plan` what plan() said (null for a converged run), report the core's.
  record(sent, plan, report, ms) {
    const s = this.entry(sent);
    if (!plan) {
      s.fullMs = ms;
      s.fullPerEvaluation = ms / Math.max(1, report.diagnostics.orientations);
      s.states = nuclearStates(report.config);
      s.bare = s.states === 1 && !sent.r_sigma_angstrom && sent.r_direction !== 'random';
    } else if (plan.kind === 'sampled') {
      s.perDirection = ms / plan.directions;
    } else if (plan.kind === 'knots') {
      s.knotsMs = ms;
    }
  }

  // The preview of a configuration (the inputs' config()): {config, kind,
  // directions}.
  plan(config) {
    const s = this.entry(config);
    const points = config.points === undefined ? PREVIEW_POINTS
      : typeof config.points === 'number' ? Math.min(PREVIEW_POINTS, config.points) : config.points;  // the reader judges
    const { orientations, knots, ...rest } = config;
    const bare = s.bare ?? (!config.nucleiA?.length && !config.nucleiB?.length && !config.r_sigma_angstrom &&
                            config.r_direction !== 'random');
    if (bare) {
      if (s.knotsMs !== undefined && s.fullMs !== undefined && s.knotsMs >= s.fullMs) return { config, kind: 'converged' };
      return { config: { ...rest, knots: KNOTS, points }, kind: 'knots' };
    }
    const perDirection = s.perDirection ?? (s.fullPerEvaluation !== undefined ? s.fullPerEvaluation * s.states : null);
    let directions = perDirection ? Math.floor(TARGET_MS / perDirection) : 16;
    if (typeof orientations === 'number') directions = Math.min(directions, orientations);
    directions = Math.max(MIN_DIRECTIONS, Math.min(MAX_DIRECTIONS, directions));
    if (perDirection && s.fullMs !== undefined && directions * perDirection >= s.fullMs) return { config, kind: 'converged' };
    return { config: { ...rest, orientations: directions, points }, kind: 'sampled', directions };
  }
}
