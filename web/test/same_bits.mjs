// The WebAssembly module against the Linux build, under Node.js:
//   node same_bits.mjs MODULE.js PAIRSPEC REFERENCE EXAMPLES_DIR
// PAIRSPEC is the Linux pairspec, REFERENCE the Linux build of the module's
// interface printing full precision (spinpair_web_reference); both from the
// default preset.  For the built-in default and every example:
//  - the module's spectrum against REFERENCE's: the same fields, and
//    intensities (normalised) no further apart than the Linux build's own
//    spectrum moves when one input is changed by one unit in the last
//    place (the rounding of the inputs alone; glibc's and emscripten's
//    libm differ in the last bit of some results, and Eigen vectorises on
//    Linux only);
//  - against pairspec's CSV, within the digits it prints;
// and for bad input, the module's message is the one pairspec prints.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadModule } from './load_module.mjs';

const [modulePath, pairspec, reference, examples] = process.argv.slice(2);
const sp = await loadModule(modulePath);
const tmp = mkdtempSync(join(tmpdir(), 'spinpair-same-bits-'));

const DEFAULT = { gA: [2.0034, 2.0034, 2.0034], gB: [2.0034, 2.0034, 2.0034], r_angstrom: [0, 0, 15] };

// The next double above x.
function nextUp(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  view.setBigUint64(0, view.getBigUint64(0) + (x >= 0 ? 1n : -1n));
  return view.getFloat64(0);
}

function csvRows(text) {
  return text.trim().split('\n').slice(1).map((line) => line.split(',').map(Number));
}

function runReference(config) {
  const file = join(tmp, 'config.json');
  writeFileSync(file, JSON.stringify(config));
  return csvRows(execFileSync(reference, [file], { encoding: 'utf8' }));
}

const largest = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));

try {
  const cases = [['built-in default', DEFAULT]];
  // The examples with large couplings to first order (their exact
  // electron-nuclear treatment takes minutes under Node.js), and that
  // treatment on a single Cu(II) centre over a coarse grid.
  for (const f of readdirSync(examples).filter((f) => f.endsWith('.json')).sort())
    cases.push([f, { hyperfine: 'first-order', ...JSON.parse(readFileSync(join(examples, f), 'utf8')) }]);
  // One spin alone, and a mixture of a pair and a single spin (the module
  // sums a mixture's components itself, to draw them).
  const NITROXIDE_G = [2.0089, 2.0061, 2.0027];
  cases.push(['one 14N nitroxide', { spins: 1, gA: NITROXIDE_G, nucleiA: ['nitroxide-14N'], linewidth_mT: 0.3 }]);
  cases.push(['mixture', { mw_GHz: 9.5, linewidth_mT: 0.3, components: [{ gA: NITROXIDE_G, gB: NITROXIDE_G, r_angstrom: [0, 3, 17] },
                                                                          { spins: 1, gA: NITROXIDE_G, weight: 0.1 }] }]);
  cases.push(['exact 63Cu', { spins: 1, gA: [2.05, 2.05, 2.25], nucleiA: ['copper-63'], hyperfine: 'exact', mw_GHz: 9.5,
                              field_mT: [270, 350], points: 512, linewidth_mT: 1, knots: 4 }]);

  for (const [name, config] of cases) {
    const started = performance.now();
    const wasm = sp.simulate(config);
    const ms = performance.now() - started;
    assert.equal(wasm.status, 'ok', name);
    const linux = runReference(config);
    assert.equal(linux.length, wasm.field.length, name);
    const field = linux.map((r) => r[0]), intensity = linux.map((r) => r[1]);
    assert.deepEqual(Array.from(wasm.field), field, `${name}: field axis`);
    const apart = largest(Array.from(wasm.intensity), intensity);

    // One ulp up in a g-value, in the distance and in the frequency.
    let moved = 0;
    const nudges = [(c) => { const g = c.gA ?? c.components[0].gA; g[0] = nextUp(g[0]); },
                    (c) => { const r = c.r_angstrom ?? c.components?.[0].r_angstrom; if (!r) return; const i = r.findLastIndex((x) => x !== 0); r[i] = nextUp(r[i]); },
                    (c) => { c.mw_GHz = nextUp(c.mw_GHz ?? 9.5); }];
    for (const nudge of nudges) {
      const c = structuredClone(config);
      nudge(c);
      const n = runReference(c);
      if (n.length === linux.length) moved = Math.max(moved, largest(n.map((r) => r[1]), intensity));
    }
    console.log(`web: ${name}: WebAssembly and Linux ${apart === 0 ? 'identical' : `${apart.toExponential(2)} apart`}, ` +
                `Linux moved by one ulp of an input: ${moved.toExponential(2)}; ${ms.toFixed(0)} ms under Node.js`);
    // The two builds' maths libraries differ in the last bit, and the
    // refinement can amplify that as it does a change of one ulp in an
    // input; a millionth of the largest value is far below what a spectrum
    // shows or its 0.5% convergence.
    assert.ok(apart <= 4 * moved + 1e-15 && apart < 1e-6, `${name}: ${apart} apart, the inputs' rounding moves ${moved}`);

    // pairspec itself: %.6f fields and %.9g intensities.
    const configFile = join(tmp, 'pairspec.json'), csvFile = join(tmp, 'pairspec.csv');
    writeFileSync(configFile, JSON.stringify(config));
    execFileSync(pairspec, [configFile, '-o', csvFile, '--threads', '2'], { stdio: ['ignore', 'ignore', 'pipe'] });
    const cli = csvRows(readFileSync(csvFile, 'utf8'));
    assert.equal(cli.length, wasm.field.length);
    cli.forEach(([x, y], k) => {
      assert.ok(Math.abs(x - wasm.field[k]) <= 5e-7, `${name}: field ${x} against ${wasm.field[k]}`);
      assert.ok(Math.abs(y - wasm.intensity[k]) <= 5e-9 * Math.abs(y) + apart + 1e-300,
                `${name}: point ${k}: pairspec ${y}, WebAssembly ${wasm.intensity[k]}`);
    });
  }

  // Bad input: pairspec says `pairspec: FILE: key "K": MESSAGE` (or without the key).
  const bad = [{ ...DEFAULT, gA: [50, 2, 2] }, { ...DEFAULT, r_angstrom: [0, 0, 0.5] }, { ...DEFAULT, harmonic: 3 },
               { ...DEFAULT, points: 1.5 }, { ...DEFAULT, lineshape: 'voigt' }, { ...DEFAULT, extra: 1 }, [1]];
  for (const config of bad) {
    const file = join(tmp, 'bad.json');
    writeFileSync(file, JSON.stringify(config));
    const cli = spawnSync(pairspec, [file, '-o', join(tmp, 'bad.csv')], { encoding: 'utf8' });
    assert.equal(cli.status, 2);
    const r = sp.simulate(config);
    assert.equal(r.status, 'bad-input');
    const key = r.report.key ? `key "${r.report.key}": ` : '';
    assert.equal(cli.stderr.trim(), `pairspec: ${file}: ${key}${r.report.message}`);
  }
  console.log(`web: the module's messages for ${bad.length} bad configurations are pairspec's`);
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
