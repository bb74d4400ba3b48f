// What a slider's move computes: a preview that comes back within a frame
// or two of the drag (aimed at TARGET_MS, well under 100 ms) and never
// takes longer than the converged spectrum it stands for.
//
// A preview is the interpolated powder grid's knots alone, at 4 knots per
// 90 degrees or fewer, with no cell refined and coarser linear pieces (the
// module's preview flag), and 512 points.  For a bare pair that takes a
// few milliseconds.  With nuclei the spectrum is a sum over the
// configurations of the nuclear spins (9 for two 14N, 12 for 63Cu with
// 14N), each a powder spectrum of its own: the knots are then fewer when
// a preview of the same kind of pair took longer than TARGET_MS, and more
// again (up to 4) when it took under a third of it.  When a preview would
// not be faster than the converged spectrum, the preview is the converged
// configuration itself.
export const TARGET_MS = 50;
export const PREVIEW_POINTS = 512;
const MAX_KNOTS = 4, MIN_KNOTS = 2;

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
    if (!this.stats.has(key)) this.stats.set(key, { knots: MAX_KNOTS });
    return this.stats.get(key);
  }

  // A result came back: `sent` the configuration as the page sent it,
  // `plan` what plan() said (null for a converged run).
  record(sent, plan, ms) {
    const s = this.entry(sent);
    if (!plan) {
      s.fullMs = ms;
    } else if (plan.kind === 'coarse') {
      s.previewMs = ms;
      if (ms > TARGET_MS && s.knots > MIN_KNOTS) s.knots -= 1;
      else if (ms < TARGET_MS / 3 && s.knots < MAX_KNOTS) s.knots += 1;
    }
  }

  // The preview of a configuration (the inputs' config()): {config, kind
  // ('coarse': with the module's preview flag, or 'converged'), knots}.
  plan(config) {
    const s = this.entry(config);
    if (s.previewMs !== undefined && s.fullMs !== undefined && s.previewMs >= s.fullMs && s.knots === MIN_KNOTS)
      return { config, kind: 'converged' };
    const points = config.points === undefined ? PREVIEW_POINTS
      : typeof config.points === 'number' ? Math.min(PREVIEW_POINTS, config.points) : config.points;  // the reader judges
    const { orientations, knots, ...rest } = config;
    return { config: { ...rest, knots: Math.min(s.knots, typeof knots === 'number' ? knots : MAX_KNOTS), points },
             kind: 'coarse', knots: s.knots };
  }
}
