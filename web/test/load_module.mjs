// Loads the WebAssembly module under Node.js, through the same wrapper as
// the page's worker (web/src/spinpair.js).
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { loadSpinpair } from '../src/spinpair.js';

export async function loadModule(path) {
  const jsPath = resolve(path);
  const factory = createRequire(import.meta.url)(jsPath);
  return loadSpinpair(factory, readFileSync(jsPath.replace(/\.js$/, '.wasm')));
}

// Physical constants (CODATA 2018), SI.
export const PLANCK = 6.62607015e-34;
export const BOHR_MAGNETON = 9.2740100783e-24;
export const MU0_OVER_4PI = 1.00000000055e-7;

// The point-dipole coupling of two like spins in field units (mT):
// d = mu0 g muB / (4 pi r^3).  For like spins the two allowed lines of a
// direction at angle theta to r lie at B0 -+ (3/4) d (3 cos^2 theta - 1)
// (the triplet's T-1 <-> T0 and T0 <-> T+1, to first order in d / B0).
export function dipolarField_mT(g, r_angstrom) {
  return (MU0_OVER_4PI * g * BOHR_MAGNETON) / (r_angstrom * 1e-10) ** 3 * 1e3;
}
export function resonanceField_mT(g, mw_GHz) {
  return ((PLANCK * mw_GHz * 1e9) / (g * BOHR_MAGNETON)) * 1e3;
}

// Where the outer horn of the first-order Pake pattern, broadened by a
// Gaussian of FWHM w, has its maximum (mT from the centre):
//   A(x) = sum over s = +-1 of int_0^1 G(x - s (3/4) d (3c^2 - 1)) dc,
// the integral by the midpoint rule, the maximum by golden-section search.
export function broadenedHorn(d, w) {
  const sigma = w / (2 * Math.sqrt(2 * Math.log(2))), n = 20000;
  const A = (x) => {
    let total = 0;
    for (let k = 0; k < n; ++k) {
      const c = (k + 0.5) / n, u = 0.75 * d * (3 * c * c - 1);
      total += Math.exp(-((x - u) ** 2) / (2 * sigma * sigma)) + Math.exp(-((x + u) ** 2) / (2 * sigma * sigma));
    }
    return total;
  };
  let a = 0.25 * d, b = 1.25 * d;
  const r = (Math.sqrt(5) - 1) / 2;
  for (let i = 0; i < 60; ++i) {
    const c = b - r * (b - a), e = a + r * (b - a);
    if (A(c) > A(e)) b = e; else a = c;
  }
  return (a + b) / 2;
}
