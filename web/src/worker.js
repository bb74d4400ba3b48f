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
//      {type: 'measured', id, files: [{name, bytes}], unit}
// Out: {type: 'ready', ms} or {type: 'fatal', message} after init, then for
//      each request {type, id, status, report, ...arrays, ms}, ms the time
//      of the computation itself.
import { loadSpinpair } from './spinpair.js';

let ready = null;

const extension = (name) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toUpperCase() : '');

function readMeasured(sp, files, unit) {
  const find = (ext) => files.find((f) => extension(f.name) === ext);
  const dsc = find('DSC'), dta = find('DTA'), xgf = find('XGF');
  if (dsc || dta || xgf) {
    if (!dsc || !dta) {
      const missing = dsc ? 'its .DTA' : 'its .DSC';
      return { status: 'bad-input', report: { message: `choose the BES3T files together: ${missing} is missing` } };
    }
    return { name: dsc.name, ...sp.readBes3t(new Uint8Array(dsc.bytes), new Uint8Array(dta.bytes),
                                             xgf ? new Uint8Array(xgf.bytes) : null, dsc.name) };
  }
  if (files.length !== 1)
    return { status: 'bad-input', report: { message: 'choose one text file, or a .DSC file with its .DTA' } };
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
    result = sp.simulate(request.config, { sticks: request.sticks, csv: !request.preview, estimateError: !request.preview,
                                           preview: request.plan?.kind === 'coarse' });
  } else if (request.type === 'measured') {
    result = readMeasured(sp, request.files, request.unit);
  } else {
    return;
  }
  const ms = performance.now() - started;
  const buffers = ['field', 'intensity', 'sticks'].filter((k) => result[k]).map((k) => result[k].buffer);
  postMessage({ ...request, files: undefined, ...result, ms }, buffers);
};
