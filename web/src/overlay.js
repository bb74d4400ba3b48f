// How a measured spectrum is drawn against the simulation.
//
// Its intensity is in the spectrometer's units, the simulation's
// normalised: the best scale a and offset b (least squares of a m + b
// against the simulation interpolated at the measured fields, over the
// fields both cover) put it onto the simulation's axis, but only when the
// result is worth looking at.  While the parameters are far from the
// measurement the best a is near zero or negative, and the data drawn that
// way look flat or upside down; the data are then drawn as stored, on an
// axis of their own.
//
// Good enough: a positive scale, at least MIN_OVERLAP points in common,
// and a residual (rms of simulation - (a m + b)) under MAX_RESIDUAL of the
// simulation's own rms over those points: the scaled data then account
// for at least three quarters of the simulation's variance there.
export const MIN_OVERLAP = 10;
export const MAX_RESIDUAL = 0.5;

export function overlay(raw, sim) {
  const { field, intensity } = raw;
  const x = sim.field, y = sim.intensity;
  const pairs = [];  // (measured, simulation at its field)
  let j = 0;
  for (let i = 0; i < field.length; ++i) {
    const b = field[i];
    if (b < x[0] || b > x[x.length - 1]) continue;
    while (j < x.length - 2 && x[j + 1] < b) ++j;
    const t = (b - x[j]) / (x[j + 1] - x[j]);
    pairs.push([intensity[i], y[j] + t * (y[j + 1] - y[j])]);
  }
  const n = pairs.length;
  let sm = 0, ss = 0, smm = 0, sms = 0, sss = 0;
  for (const [m, s] of pairs) {
    sm += m; ss += s; smm += m * m; sms += m * s; sss += s * s;
  }
  const det = n * smm - sm * sm;
  const result = { name: raw.name, field, overlap: n, scaled: false, scale: null, offset: null, residual: null, intensity };
  if (n < MIN_OVERLAP || !(det > 0) || !(sss > 0)) return result;
  const a = (n * sms - sm * ss) / det, b = (ss - a * sm) / n;
  let r2 = 0;
  for (const [m, s] of pairs) r2 += (s - a * m - b) ** 2;
  Object.assign(result, { scale: a, offset: b, residual: Math.sqrt(r2 / sss) });
  if (a > 0 && result.residual < MAX_RESIDUAL) {
    result.scaled = true;
    result.intensity = intensity.map((v) => a * v + b);
  }
  return result;
}

// The sentence about it under the chart.
export function describe(o) {
  if (o.scaled)
    return `drawn onto the simulation as ${o.scale.toPrecision(4)} \u00d7 data ${o.offset >= 0 ? '+' : '\u2212'} ` +
      `${Math.abs(o.offset).toPrecision(3)} (rms residual ${o.residual.toFixed(2)} of the simulation's)`;
  const why = o.overlap < MIN_OVERLAP ? 'too little overlap with the simulation to scale it'
    : o.scale === null ? 'nothing to scale it by'
    : o.scale <= 0 ? 'the best scale onto the simulation is negative'
    : `scaled onto the simulation it would leave an rms residual of ${o.residual.toFixed(2)} of the simulation's`;
  return `drawn as stored, on its own axis (right): ${why}`;
}
