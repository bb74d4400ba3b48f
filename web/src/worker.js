// The page's Web Worker: runs pairspec's core (the WebAssembly module) on
// one thread, away from the page, one request at a time.
//
// The page starts it from a script it has in memory (the module's factory,
// then this file), and hands it the module compiled: a worker started anew
// fetches nothing, so that it starts whatever the network does.
//
// In:  {type: 'init', wasm (WebAssembly.Module)} first, then
//      {type: 'simulate', id, config, preview, plan, sticks}  (plan.kind
//      'coarse': the module's quick preview grid, web/src/preview.js)
//      {type: 'measured', id, files: [{name, bytes}], unit, slice}
// Out: {type: 'ready', ms} or {type: 'fatal', message} after init, then for
//      each request {type, id, status, report, ...arrays, ms}, ms the time
//      of the computation itself; while a simulation runs, {type:
//      'progress', id, stage, stages, done, total, ms} at most every
//      PROGRESS_MS (the module's counts, spinpair_web.h).
import { loadSpinpair } from './spinpair.js';

let ready = null;
const PROGRESS_MS = 100;

const extension = (name) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toUpperCase() : '');

function readMeasured(sp, files, unit, slice) {
  const find = (ext) => files.find((f) => extension(f.name) === ext);
  const dsc = find('DSC'), dta = find('DTA'), xgf = find('XGF'), par = find('PAR'), spc = find('SPC');
  if (dsc || dta || xgf) {
    if (!dsc || !dta) {
      const missing = dsc ? 'its .DTA' : 'its .DSC';
      return { status: 'bad-input', report: { message: `choose the BES3T files together: ${missing} is missing` } };
    }
    return { name: dsc.name, ...sp.readBes3t(new Uint8Array(dsc.bytes), new Uint8Array(dta.bytes),
                                             xgf ? new Uint8Array(xgf.bytes) : null, dsc.name, slice) };
  }
  if (par || spc) {
    if (!par || !spc) {
      const missing = par ? 'its .spc' : 'its .par';
      return { status: 'bad-input', report: { message: `choose the ESP/WinEPR files together (.par and .spc): ${missing} is missing` } };
    }
    return { name: par.name, ...sp.readEsp(new Uint8Array(par.bytes), new Uint8Array(spc.bytes), par.name, slice) };
  }
  if (files.length !== 1)
    return { status: 'bad-input', report: { message: 'choose one text file, a .DSC file with its .DTA, or a .par file with its .spc' } };
  return { name: files[0].name, ...sp.readText(new Uint8Array(files[0].bytes), files[0].name, unit || null) };
}

self.onmessage = async (event) => {
  const request = event.data;
  if (request.type === 'init') {
    const started = performance.now();
    ready = loadSpinpair(self.createSpinpairModule, request.wasm);
    ready.then(() => postMessage({ type: 'ready', ms: performance.now() - started }),
               (e) => postMessage({ type: 'fatal', message: `the module did not start: ${e?.message ?? e}` }));
    return;
  }
  const sp = await ready;
  const started = performance.now();
  let result;
  if (request.type === 'simulate') {
    let posted = -Infinity;
    sp.onProgress = (p) => {
      const now = performance.now();
      if (now - posted < PROGRESS_MS) return;
      posted = now;
      postMessage({ type: 'progress', id: request.id, ...p, ms: now - started });
    };
    result = sp.simulate(request.config, { sticks: request.sticks, csv: !request.preview, estimateError: !request.preview,
                                           preview: request.plan?.kind === 'coarse', progress: !request.preview });
    sp.onProgress = null;
  } else if (request.type === 'measured') {
    result = readMeasured(sp, request.files, request.unit, request.slice ?? 0);
    // A field axis that misses the lines of the pair on the page (at the
    // file's frequency, if it gives one) and meets them in another unit.
    if (result.status === 'ok' && request.config) {
      const f = result.field, config = { ...request.config, ...(result.report.mw_GHz ? { mw_GHz: result.report.mw_GHz } : {}) };
      delete config.field_mT;
      result.guess = sp.unitGuess(config, f[0], f[f.length - 1]);
    }
  } else {
    return;
  }
  const ms = performance.now() - started;
  const buffers = ['field', 'intensity', 'sticks'].filter((k) => result[k]).map((k) => result[k].buffer)
    .concat((result.components ?? []).map((c) => c.buffer));
  postMessage({ ...request, files: undefined, ...result, ms }, buffers);
};
