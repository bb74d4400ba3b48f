// The pairspec module (web/wasm/spinpair_web.h) from JavaScript: the Web
// Worker of the page and the tests under Node.js load it through this file.
//
//   const sp = await loadSpinpair(createSpinpairModule, wasm);
//   wasm: the .wasm file's bytes, or that file compiled (WebAssembly.Module,
//   which a page compiles once and hands to every worker it starts);
//   const r = sp.simulate({gA: [...], gB: [...], r_angstrom: [...]}, {sticks: true});
//   r.status: 'ok' | 'bad-input' | 'failed'; r.report (the module's JSON report);
//   r.field, r.intensity (Float64Array, mT and normalised), r.sticks (Float64Array,
//   STICK_VALUES per stick), r.csv (with {csv: true}), r.components (a
//   mixture's: one Float64Array each, weight times spectrum, adding up to
//   r.intensity)
//   sp.onProgress = ({stage, stages, done, total}) => ...: called while a
//   simulation with {progress: true} runs (spinpair_web.h)
//
// The module is single-threaded and keeps each result until its next call;
// everything returned here is a copy.

export const STICK_VALUES = 6;  // field_mT, weight, lower, upper, theta_deg, phi_deg
const STICKS = 1, ESTIMATE_ERROR = 2, CSV = 4, PREVIEW = 8, PROGRESS = 16;
const STATUS = ['ok', 'failed', 'bad-input'];

export async function loadSpinpair(createModule, wasm) {
  // The module is built to instantiate synchronously; from a compiled
  // module that takes no time and needs no bytes.
  const source = wasm instanceof WebAssembly.Module
    ? { instantiateWasm: (imports, receive) => { const instance = new WebAssembly.Instance(wasm, imports); receive(instance, wasm); return instance.exports; } }
    : { wasmBinary: wasm };
  let spinpair = null;
  const module = await createModule({
    ...source,
    onProgress: (stage, stages, done, total) => spinpair?.onProgress?.({ stage, stages, done, total }),
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  });
  spinpair = new Spinpair(module);
  return spinpair;
}

const encoder = new TextEncoder();

export class Spinpair {
  constructor(module) {
    this.m = module;
    this.onProgress = null;
  }

  // Bytes (a string is encoded as UTF-8) copied into the module's memory
  // for the duration of f(pointer, length).
  withBytes(data, f) {
    const bytes = typeof data === 'string' ? encoder.encode(data) : data;
    const pointer = this.m._malloc(Math.max(1, bytes.length));
    try {
      this.m.HEAPU8.set(bytes, pointer);
      return f(pointer, bytes.length);
    } finally {
      this.m._free(pointer);
    }
  }

  doubles(pointer, count) {
    // HEAPF64 is replaced when memory grows: read it after the call.
    return this.m.HEAPF64.slice(pointer / 8, pointer / 8 + count);
  }

  // preview: the interpolated grid's knots alone, no cell refined.
  // progress: this.onProgress is called as it runs.
  simulate(config, { sticks = false, estimateError = false, csv = false, preview = false, progress = false } = {}) {
    const text = typeof config === 'string' ? config : JSON.stringify(config);
    const flags = (sticks ? STICKS : 0) | (estimateError ? ESTIMATE_ERROR : 0) | (csv ? CSV : 0) | (preview ? PREVIEW : 0) |
      (progress ? PROGRESS : 0);
    const code = this.withBytes(text, (p, n) => this.m._spw_simulate(p, n, flags));
    const report = JSON.parse(this.m.UTF8ToString(this.m._spw_report()));
    const result = { status: STATUS[code], report };
    if (code !== 0) return result;
    const points = this.m._spw_points();
    result.field = this.doubles(this.m._spw_field(), points);
    result.intensity = this.doubles(this.m._spw_intensity(), points);
    result.sticks = this.doubles(this.m._spw_sticks(), this.m._spw_stick_count() * STICK_VALUES);
    result.components = Array.from({ length: this.m._spw_component_count() }, (_, k) => this.doubles(this.m._spw_component(k), points));
    if (csv) result.csv = this.m.UTF8ToString(this.m._spw_csv());
    return result;
  }

  // A two-column text or CSV file; unit null (from its header), 'mT', 'G' or 'T'.
  readText(text, name, unit = null) {
    const u = unit === 'mT' ? 0 : unit === 'G' ? 1 : unit === 'T' ? 2 : -1;
    const code = this.withBytes(text, (p, n) => this.withBytes(name, (q, k) => this.m._spw_read_text(p, n, q, k, u)));
    return this.measured(code);
  }

  // A BES3T dataset: the .DSC text, the .DTA bytes (Uint8Array), the .XGF
  // bytes or null; name: the .DSC file's name; slice: of a 2-D set (0: the first).
  readBes3t(dsc, dta, xgf, name, slice = 0) {
    const code = this.withBytes(dsc, (d, dn) =>
      this.withBytes(dta, (t, tn) =>
        this.withBytes(name, (q, k) =>
          xgf
            ? this.withBytes(xgf, (x, xn) => this.m._spw_read_bes3t(d, dn, t, tn, x, xn, q, k, slice))
            : this.m._spw_read_bes3t(d, dn, t, tn, 0, 0, q, k, slice))));
    return this.measured(code);
  }

  // An ESP or WinEPR spectrum: the .par text, the .spc bytes; name: the
  // .par file's name; slice as above.
  readEsp(par, spc, name, slice = 0) {
    const code = this.withBytes(par, (p, pn) =>
      this.withBytes(spc, (d, dn) => this.withBytes(name, (q, k) => this.m._spw_read_esp(p, pn, d, dn, q, k, slice))));
    return this.measured(code);
  }

  // The unit a measured field axis from lo_mT to hi_mT (as read) looks
  // typed in, against the lines of a configuration (spinpair_web.h).
  unitGuess(config, lo_mT, hi_mT) {
    const text = typeof config === 'string' ? config : JSON.stringify(config);
    return JSON.parse(this.m.UTF8ToString(this.withBytes(text, (p, n) => this.m._spw_unit_guess(p, n, lo_mT, hi_mT))));
  }

  measured(code) {
    const report = JSON.parse(this.m.UTF8ToString(this.m._spw_measured_report()));
    const result = { status: STATUS[code], report };
    if (code !== 0) return result;
    const points = this.m._spw_measured_points();
    result.field = this.doubles(this.m._spw_measured_field(), points);
    result.intensity = this.doubles(this.m._spw_measured_intensity(), points);
    return result;
  }
}

// pairspec's built-in default pair, in its configuration keys.
export const DEFAULT_CONFIG = Object.freeze({
  gA: [2.0034, 2.0034, 2.0034],
  gB: [2.0034, 2.0034, 2.0034],
  r_angstrom: [0, 0, 15],
  J_MHz: 0,
  mw_GHz: 9.5,
  linewidth_mT: 0.1,
  lineshape: 'gaussian',
  mode: 'perpendicular',
  intensity: 'coherent',
  harmonic: 1,
});
