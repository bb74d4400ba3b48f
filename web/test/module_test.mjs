// The WebAssembly module under Node.js (ctest, wasm preset):
//   node module_test.mjs build/wasm/web/wasm/spinpair_web.js
// What the page relies on: the configuration reader's key and message for
// bad input, the stick spectrum (against the point-dipole closed form), the
// readers of measured spectra (against an independent decoding), failures
// reported and recovered from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadModule, dipolarField_mT, resonanceField_mT, broadenedHorn } from './load_module.mjs';
import { DEFAULT_CONFIG, STICK_VALUES } from '../src/spinpair.js';

const here = dirname(fileURLToPath(import.meta.url));
const sp = await loadModule(process.argv[2]);
const pair = { gA: [2.0034, 2.0034, 2.0034], gB: [2.0034, 2.0034, 2.0034], r_angstrom: [0, 0, 15] };

test('bad input names its key, and nothing is computed', () => {
  // [configuration, key, a piece of the message]
  const cases = [
    ['{"gA": [2, 2, 2], ', '', 'not valid JSON'],
    ['[1, 2]', '', 'must be a JSON object'],
    [{ ...pair, gA: [50, 2, 2] }, 'gA', 'magnitude from 0.1 to 20'],
    [{ ...pair, gB: [2, 2] }, 'gB', 'must be 3 numbers or 3 rows of 3 numbers'],
    [{ ...pair, gB: [[2, 0.1, 0], [0.1, 2, 0], [0, 0, 2]], intensity: 'per-spin' }, 'gB', 'diagonal gB'],
    [{ ...pair, r_angstrom: [0, 0, 0.5] }, 'r_angstrom', 'from 1 to 1000 angstrom'],
    [{ ...pair, J_MHz: 'ten' }, 'J_MHz', 'must be a number'],
    [{ ...pair, mw_GHz: 0 }, 'mw_GHz', 'from 0.1 to 2000 GHz'],
    [{ ...pair, linewidth_mT: -1 }, 'linewidth_mT', 'from 0.001 to 10000 mT'],
    [{ ...pair, harmonic: 3 }, 'harmonic', 'integer from 0 to 2'],
    [{ ...pair, mode: 'sideways' }, 'mode', 'perpendicular | parallel'],
    [{ ...pair, field_mT: [350, 340] }, 'field_mT', 'empty or inverted'],
    [{ ...pair, knots: 4, orientations: 100 }, 'knots', 'either orientations'],
    [{ ...pair, colour: 'red' }, 'colour', 'unknown key'],
    ['{"gA": [2, 2, 2], "gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15]}', 'gA', 'given twice'],
  ];
  for (const [config, key, message] of cases) {
    const r = sp.simulate(config);
    assert.equal(r.status, 'bad-input', JSON.stringify(config));
    assert.equal(r.report.key, key, JSON.stringify(config));
    assert.ok(r.report.message.includes(message), `${r.report.message} lacks '${message}'`);
    assert.equal(r.field, undefined);
  }
});

test('the sticks of like spins lie where the point-dipole formula puts them, with weight g/2 each', () => {
  // At 95 GHz the terms beyond first order in d / B0 change a split by far less than 1e-6 mT.
  const g = 2.0034, mw = 95;
  const r = sp.simulate({ ...pair, mw_GHz: mw }, { sticks: true });
  assert.equal(r.status, 'ok');
  const d = dipolarField_mT(g, 15), N = r.report.stick_directions, s = r.sticks;
  // Every direction of the grid holds the two allowed lines inside the automatic range.
  assert.equal(r.report.sticks, 2 * N);
  const directions = new Map();
  let previous = -Infinity;
  for (let i = 0; i < s.length; i += STICK_VALUES) {
    const [field, weight, lower, upper, theta, phi] = s.subarray(i, i + STICK_VALUES);
    // Each allowed triplet line: transition intensity g^2/2 over |d(gap)/dB| = g (in units of muB).
    assert.ok(Math.abs(weight / (g / 2 / N) - 1) < 1e-6, `weight ${weight * N}`);
    assert.ok(upper > lower && field >= previous);
    previous = field;
    const key = `${theta},${phi}`;
    directions.set(key, [...(directions.get(key) ?? []), field]);
  }
  assert.equal(directions.size, N);
  // The two lines of a direction: centred on B0, split by (3/2) d |3 cos^2 theta - 1|.
  // (B0 is compared loosely: the libraries' muB/hc, 4.668909e-5 cm^-1/G, is
  // 57 ppm above CODATA's.)
  const centre = resonanceField_mT(g, mw);
  for (const [key, [low, high]] of directions) {
    const c = Math.cos((Number(key.split(',')[0]) * Math.PI) / 180);
    const split = 1.5 * d * Math.abs(3 * c * c - 1);
    assert.ok(Math.abs(high - low - split) < 1e-6, `theta ${key}: split ${high - low} mT, point dipole ${split}`);
    assert.ok(Math.abs((low + high) / 2 / centre - 1) < 1e-4, `centre ${(low + high) / 2} mT`);
  }
});

test('the preview flag: no cell refined, and the horns of like spins still where the point dipole puts them', () => {
  // Absorption of like spins 15 angstrom apart: the perpendicular
  // directions make two horns (3/4) d either side of B0, moved inwards by
  // the line (broadenedHorn: the first-order Pake pattern broadened).
  const config = { ...pair, harmonic: 0, linewidth_mT: 0.05, points: 2048, knots: 4 };
  const r = sp.simulate(config, { preview: true });
  assert.equal(r.status, 'ok');
  assert.equal(r.report.diagnostics.refined_cells, 0);
  const d = dipolarField_mT(2.0034, 15), y = r.intensity, x = r.field;
  const peaks = [];
  for (let i = 1; i + 1 < y.length; ++i) if (y[i] > y[i - 1] && y[i] >= y[i + 1]) peaks.push([y[i], x[i]]);
  const [a, b] = peaks.sort((p, q) => q[0] - p[0]).slice(0, 2).map((p) => p[1]).sort((p, q) => p - q);
  const expected = 2 * broadenedHorn(d, 0.05);
  assert.ok(Math.abs((b - a) / expected - 1) < 0.005, `horns ${b - a} mT apart, the broadened Pake pattern's ${expected} mT`);
  // With nuclei (two 14N: nine configurations) the converged grid refines
  // cells; the preview refines none and evaluates far fewer directions.
  const nuclei = { ...pair, nucleiA: ['nitroxide-14N'], nucleiB: ['nitroxide-14N'], points: 512, knots: 4 };
  const full = sp.simulate(nuclei), quick = sp.simulate(nuclei, { preview: true });
  assert.ok(full.report.diagnostics.refined_cells > 0);
  assert.equal(quick.report.diagnostics.refined_cells, 0);
  assert.ok(quick.report.diagnostics.orientations * 5 < full.report.diagnostics.orientations,
            `${quick.report.diagnostics.orientations} directions against ${full.report.diagnostics.orientations}`);
});

test('the sticks carry the area of the absorption spectrum', () => {
  // The same mass, once from the coarse stick grid and once from the
  // core's interpolated powder average and its unit-area lines.
  for (const config of [{ ...DEFAULT_CONFIG, harmonic: 0 },
                        { ...DEFAULT_CONFIG, harmonic: 0, gA: [2.05, 2.05, 2.25], gB: [2.0023, 2.0023, 2.0023],
                          r_angstrom: [4, 0, 6], field_mT: [280, 350], linewidth_mT: 0.5, points: 4096 }]) {
    const r = sp.simulate(config, { sticks: true });
    assert.equal(r.status, 'ok');
    let sticks = 0, area = 0;
    for (let i = 0; i < r.sticks.length; i += STICK_VALUES) sticks += r.sticks[i + 1];
    for (const v of r.intensity) area += v * r.report.peak * r.report.step_mT;
    assert.ok(Math.abs(sticks / area - 1) < 0.01, `sticks ${sticks}, area ${area}`);
  }
});

test('the configuration reported back gives the same spectrum, bit for bit', () => {
  for (const config of [DEFAULT_CONFIG, { ...pair, gB: [[2.01, 0.01, 0], [0.01, 2.02, 0], [0, 0, 2.03]],
                                          r_angstrom: [3, 4, 12], J_MHz: -40, harmonic: 0, knots: 6 }]) {
    const a = sp.simulate(config, { csv: true });
    const b = sp.simulate(a.report.config, { csv: true });
    assert.equal(b.status, 'ok');
    assert.deepEqual(b.report.config, a.report.config);
    assert.deepEqual(b.intensity, a.intensity);
    assert.deepEqual(b.field, a.field);
    assert.equal(b.csv, a.csv);
    assert.ok(a.csv.startsWith('field_mT,intensity\n') && a.csv.split('\n').length === a.field.length + 2);
  }
});

test('a spectrum that cannot be computed is a failure with its reason, and the next one works', () => {
  const cases = [
    [{ ...pair, field_mT: [1000, 1100] }, 'zero everywhere'],
    [{ ...pair, linewidth_mT: 0.001, field_mT: [330, 350], points: 2 }, 'too narrow'],
  ];
  for (const [config, reason] of cases) {
    const r = sp.simulate(config);
    assert.equal(r.status, 'failed');
    assert.ok(r.report.message.includes(reason), r.report.message);
    assert.equal(sp.simulate(pair).status, 'ok');
  }
});

test('numbers in a text spectrum read as JavaScript reads them', () => {
  // [token, its value, or null when refused]
  const tokens = [['0.1', 0.1], ['338.123456789012345', 338.123456789012345], ['-2.5e+3', -2500], ['1e-300', 1e-300],
                  ['+7', 7], ['4.9e-324', 5e-324], ['1.7976931348623157e308', 1.7976931348623157e308],
                  ['0x10', null], ['1e400', null], ['nan', null], ['+-1', null], ['1,5', null], ['12abc', null]];
  for (const [token, value] of tokens) {
    const r = sp.readText(`field_mT,intensity\n330,1\n331,${token}\n`, 'numbers.csv');
    if (value === null) {
      assert.equal(r.status, 'bad-input', token);
      assert.ok(r.report.message.startsWith('numbers.csv: line 3'), r.report.message);
    } else {
      assert.equal(r.status, 'ok', `${token}: ${r.report.message}`);
      assert.equal(r.intensity[1], value, token);
    }
  }
});

test('the measured fixtures: BES3T decoded independently, the text file in mT, gauss from a header', () => {
  const dsc = readFileSync(join(here, 'data/pake.DSC'), 'latin1');
  const dta = new Uint8Array(readFileSync(join(here, 'data/pake.DTA')));
  const b = sp.readBes3t(dsc, dta, null, 'pake.DSC');
  assert.equal(b.status, 'ok', b.report.message);
  const key = (k) => Number(dsc.match(new RegExp(`^${k}\\s+(\\S+)`, 'm'))[1]);
  const n = key('XPTS'), xmin = key('XMIN'), xwid = key('XWID');
  const view = new DataView(dta.buffer, dta.byteOffset, dta.byteLength);
  assert.equal(b.field.length, n);
  for (let k = 0; k < n; ++k) {
    assert.equal(b.intensity[k], view.getFloat64(8 * k, false));
    assert.ok(Math.abs(b.field[k] - (xmin + (xwid * k) / (n - 1)) / 10) < 1e-9);
  }
  assert.equal(b.report.mw_GHz, 9.5);
  assert.ok(Math.abs(b.report.modulation_mT - 0.1) < 1e-12);

  const t = sp.readText(readFileSync(join(here, 'data/pake.csv'), 'utf8'), 'pake.csv');
  assert.equal(t.status, 'ok', t.report.message);
  assert.equal(t.field.length, n / 2);
  for (let k = 0; k < t.field.length; ++k) assert.ok(Math.abs(t.field[k] - b.field[2 * k]) < 1e-3);

  const gauss = sp.readText('B/G intensity\n3380 1\n3381 2\n', 'gauss.txt');
  assert.deepEqual(Array.from(gauss.field), [338, 338.1]);
  const bad = sp.readBes3t(dsc, dta.subarray(0, 100), null, 'pake.DSC');
  assert.equal(bad.status, 'bad-input');
  assert.equal(bad.report.file, 'pake.DTA');
});

test('the WinEPR pair, a 2-D set\'s slices, and the unit of a headerless gauss file guessed', () => {
  const data = (f, enc) => (enc ? readFileSync(join(here, `data/${f}`), enc) : new Uint8Array(readFileSync(join(here, `data/${f}`))));
  // WinEPR: little-endian float32, the axis from HCF and HSW in gauss.
  const par = data('pake.par', 'latin1'), spc = data('pake.spc');
  const w = sp.readEsp(par, spc, 'pake.par');
  assert.equal(w.status, 'ok', w.report.message);
  assert.equal(w.report.format, 'WinEPR');
  const key = (k) => Number(par.match(new RegExp(`^${k}\\s+(\\S+)`, 'm'))[1]);
  const view = new DataView(spc.buffer, spc.byteOffset, spc.byteLength), n = spc.length / 4;
  assert.equal(w.field.length, n);
  for (let k = 0; k < n; ++k) {
    assert.equal(w.intensity[k], view.getFloat32(4 * k, true));
    assert.ok(Math.abs(w.field[k] - (key('HCF') - key('HSW') / 2 + (key('HSW') * k) / (n - 1)) / 10) < 1e-9);
  }
  assert.equal(w.report.mw_GHz, 9.5);
  assert.equal(sp.readEsp(par, spc.subarray(0, 10), 'pake.par').status, 'bad-input');

  // 2-D BES3T: slice k is the k-th run of XPTS values; the report counts them.
  const dsc = data('pake2d.DSC', 'latin1'), dta = data('pake2d.DTA');
  const d = new DataView(dta.buffer, dta.byteOffset, dta.byteLength), points = dta.length / 8 / 3;
  for (const slice of [0, 2]) {
    const r = sp.readBes3t(dsc, dta, null, 'pake2d.DSC', slice);
    assert.equal(r.status, 'ok', r.report.message);
    assert.deepEqual([r.report.slices, r.report.slice, r.field.length], [3, slice, points]);
    for (let k = 0; k < points; ++k) assert.equal(r.intensity[k], d.getFloat64(8 * (slice * points + k), false));
  }
  assert.match(sp.readBes3t(dsc, dta, null, 'pake2d.DSC', 3).report.message, /3 slices, 0\.\.2/);
  assert.equal(sp.readBes3t(data('pake.DSC', 'latin1'), data('pake.DTA'), null, 'pake.DSC').report.slices, 1);

  // No unit in the file: read in mT, 3358-3418 "mT" miss the pair's lines
  // (336-342 mT at 9.5 GHz) and meet them in gauss.
  const t = sp.readText(data('pake-gauss.txt'), 'pake-gauss.txt');
  assert.equal(t.report.field_unit_stated, false);
  const guess = sp.unitGuess(pair, t.field[0], t.field[t.field.length - 1]);
  assert.deepEqual([guess.unit, guess.factor], ['G', 0.1]);
  assert.equal(sp.unitGuess(pair, t.field[0] / 10, t.field[t.field.length - 1] / 10).unit, null);
  const g = sp.readText(data('pake-gauss.txt'), 'pake-gauss.txt', 'G');
  assert.ok(Math.abs(g.field[0] - t.field[0] / 10) < 1e-12);
  assert.equal(sp.unitGuess({ ...pair, gA: 50 }, 1, 2).status, 'bad-input');
});

test('a mixture\'s components add up to its spectrum; progress is reported while a simulation runs', () => {
  const g = [2.0089, 2.0061, 2.0027];
  const mixture = { linewidth_mT: 0.3, components: [{ gA: g, gB: g, r_angstrom: [0, 3, 17] }, { spins: 1, gA: g, weight: 0.1 }] };
  const m = sp.simulate(mixture);
  assert.equal(m.status, 'ok', m.report.message);
  assert.equal(m.report.components, 2);
  assert.equal(m.components.length, 2);
  m.intensity.forEach((y, k) => assert.ok(Math.abs(y - m.components[0][k] - m.components[1][k]) < 1e-15));
  // Each component is its weight times its own spectrum, in the sum's units.
  const single = sp.simulate({ spins: 1, gA: g, linewidth_mT: 0.3, field_mT: m.report.config.field_mT });
  const ratio = (0.1 * single.report.peak) / m.report.peak;
  single.intensity.forEach((y, k) => assert.ok(Math.abs(ratio * y - m.components[1][k]) < 1e-12));
  assert.equal(sp.simulate(pair).components.length, 0);

  const seen = [];
  sp.onProgress = (p) => seen.push(p);
  sp.simulate(mixture, { progress: true, sticks: true });
  sp.simulate(pair);  // no progress asked for
  sp.onProgress = null;
  assert.equal(seen[0].stages, 3);  // two components, then the sticks
  assert.deepEqual([...new Set(seen.map((p) => p.stage))], [0, 1, 2]);
  assert.ok(seen.some((p) => p.total > 0 && p.done > 0 && p.done <= p.total), JSON.stringify(seen.slice(0, 5)));
  for (let k = 1; k < seen.length; ++k)
    assert.ok(seen[k].stage > seen[k - 1].stage || seen[k].done >= seen[k - 1].done || seen[k].total !== seen[k - 1].total);
});
