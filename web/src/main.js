// The page: inputs, the worker that computes, the chart.
//
// While a slider is dragged each move asks for a preview (preview.js: a
// coarse grid, fewer points, fast enough to follow the drag); letting go
// asks for the converged spectrum, the one pairspec computes.  One request
// runs at a time; of those that arrive meanwhile only the newest
// simulation is kept, and a long computation that the inputs have left
// behind is abandoned (engine.js).  A value the reader refuses clears the
// spectrum and the downloads (a measured spectrum stays, drawn alone):
// nothing shown is then out of step with the inputs.  A converged
// spectrum that runs longer than PROGRESS_AFTER_MS shows its progress (the
// module's counts, from the worker) and a button that cancels it.
//
// window.spinpair holds what the page last drew, for the tests and for
// anyone curious: shown (the simulation: config sent, report, field,
// intensity, sticks, components, preview, ms; null after a refused value),
// measured (the overlay as drawn), drawn() (the chart's own arrays, null
// when it is empty), busy, progress (the last progress message of the
// running simulation, null when none), cancelled (how many), and counts
// of what came back; previewTimes lists the previews' times in ms.
import './style.css';
import { Controls } from './controls.js';
import { Chart, textWidth } from './chart.js';
import { Engine } from './engine.js';
import { PreviewPlanner } from './preview.js';
import { overlay, describe } from './overlay.js';
import { value } from './controls.js';

const $ = (id) => document.getElementById(id);

const state = (window.spinpair = { ready: false, shown: null, measured: null, busy: false, results: 0, received: 0,
                                   previews: 0, previewMs: null, previewTimes: [], restarts: 0, moduleMs: null,
                                   progress: null, progressShown: 0, cancelled: 0, coarsePreviews: 0, drawn: () => null });
export const PROGRESS_AFTER_MS = 1000;
// The configuration of the simulation that runs or waits to run next (as
// the inputs sent it), or null.
state.pending = () => {
  const r = engine.simulation ?? (engine.running?.request.type === 'simulate' ? engine.running.request : null);
  return r ? { sent: r.sent, preview: r.preview, fromFile: r.fromFile ?? null } : null;
};
// What the chart shows of itself: its y label and the room along the plot.
state.chartInfo = () => chart.plot && { yLabel: chart.plot.axes[1].label, labelWidth: textWidth(chart.plot.axes[1].label),
                                         plotHeight: chart.plot.bbox.height / devicePixelRatio };

// ---- what is drawn -----------------------------------------------------------

const chart = new Chart($('chart'));
// The arrays the chart draws (x first) and its series' labels and scales.
state.drawn = () => chart.plot && { data: chart.plot.data.map((a) => Array.from(a)), labels: chart.plot.series.map((s) => s.label),
                                    scales: chart.plot.series.map((s) => s.scale ?? null) };
let measuredRaw = null;  // {name, field, intensity, report, guess} as read
let measuredFiles = null;  // the files it was read from ({name, bytes}), for another slice or unit
let notComputed = null;    // why nothing is computed for the inputs as they are (null: it is)

function status(text) {
  $('status').textContent = text;
}

function setBusy(busy) {
  state.busy = busy;
  $('status').classList.toggle('busy', busy);
  // A request has started or none runs: the progress line goes, and comes
  // back once the running simulation has taken PROGRESS_AFTER_MS.
  clearTimeout(progressTimer);
  $('progress-line').hidden = true;
  if (!busy) state.progress = null;
  else progressTimer = setTimeout(showProgress, PROGRESS_AFTER_MS);
}

// ---- progress and cancel ----------------------------------------------------------

let progressTimer = null;

function showProgress() {
  const ms = engine.runningFor();
  if (!state.busy || ms === null) return;
  const request = engine.running?.request;
  if (!request || request.type !== 'simulate') return;
  const p = state.progress && state.progress.id === request.id ? state.progress : null;
  // The fraction: the steps before this one, and this one's share done.
  const fraction = p && p.total > 0 ? (p.stage + Math.min(1, p.done / p.total)) / p.stages : p ? p.stage / p.stages : null;
  const bar = $('progress');
  if (fraction === null) bar.removeAttribute('value');
  else bar.value = fraction;
  const steps = p && p.stages > 1 ? `, step ${p.stage + 1} of ${p.stages}` : '';
  const counts = p && p.total > 0 ? ` (the core's count: ${p.done} of ${p.total})` : '';
  const left = fraction > 0.02 ? `, about ${Math.max(1, Math.round(((1 - fraction) / fraction) * ms / 1000))} s left` : '';
  $('progress-text').textContent = `computing for ${(ms / 1000).toFixed(0)} s${steps}${counts}${left}`;
  $('progress-line').hidden = false;
  state.progressShown += 1;
  progressTimer = setTimeout(showProgress, 250);
}

$('cancel').addEventListener('click', () => {
  const request = engine.cancel();
  if (!request) return;
  state.cancelled += 1;
  setBusy(engine.running !== null);
  status(`cancelled after ${((performance.now() - request.submitted) / 1000).toFixed(1)} s: the converged spectrum of these inputs ` +
         `is not computed${state.shown?.preview ? '; the chart shows their preview' : ''}. Change a value, or press "compute", ` +
         'to compute again.');
  $('compute').hidden = false;
});

// ---- what is drawn ---------------------------------------------------------------

function redraw(extra = {}) {
  const sim = state.shown && { field: state.shown.field, intensity: state.shown.intensity, harmonic: state.shown.report.config.harmonic,
                               components: state.shown.components };
  const measured = measuredRaw && sim ? overlay(measuredRaw, sim) : null;
  state.measured = measured;
  if (!sim && !measuredRaw) chart.clear(notComputed ?? undefined);
  else chart.draw({ simulation: sim, measured: measured ?? (measuredRaw && { ...measuredRaw, scaled: false }), sticks: state.shown?.sticks ?? null,
                    showSticks: $('sticks').checked, note: sim ? null : notComputed, ...extra });
  if (measuredRaw) {
    const r = measuredRaw.report, f = measuredRaw.field;
    $('measured-status').textContent = `${measuredRaw.name}: ${f.length} points, ` +
      `${f[0].toFixed(3)} to ${f[f.length - 1].toFixed(3)} mT` +
      (r.mw_GHz ? `, ${r.mw_GHz} GHz` : '') + (r.modulation_mT ? `, modulation ${r.modulation_mT} mT` : '') +
      (measured ? `; ${describe(measured)}` : sim ? '' : '; drawn as stored (nothing computed for the inputs)') +
      (r.notes.length ? `. ${r.notes.join(' ')}` : '');
  }
  offerMeasured();
}

// The buttons that take a measured spectrum's frequency and field range:
// each offered while the inputs differ from it.
function offerMeasured() {
  const f = measuredRaw?.report.mw_GHz;
  const frequency = $('use-frequency');
  frequency.hidden = !f || value($('mw_GHz').value) === f;
  if (f) frequency.textContent = `simulate at its frequency, ${f} GHz`;
  const range = $('use-range');
  // Not while its field looks typed in another unit: "read it in ..." first.
  range.hidden = !measuredRaw || Boolean(measuredRaw.guess?.unit) || (value($('field-min').value) === measuredRaw.field[0] &&
                                  value($('field-max').value) === measuredRaw.field[measuredRaw.field.length - 1]);
}

// Nothing computed for the inputs as they are: the spectrum drawn for
// earlier inputs goes, with the downloads that would offer it.
function clearShown(why) {
  state.shown = null;
  notComputed = why;
  redraw();
  $('warnings').replaceChildren();
  $('download-csv').disabled = true;
  $('download-config').disabled = true;
}

// The unit hint of a measured spectrum (the module's guess against the
// inputs' pair), with the button that reads it in that unit.
function showMeasuredHint() {
  const hint = $('measured-hint'), button = $('read-as');
  hint.textContent = '';
  button.hidden = true;
  if (!measuredRaw) return;
  const g = measuredRaw.guess, stated = measuredRaw.report.field_unit_stated;
  const text = measuredRaw.report.format === 'text';
  if (g?.status === 'ok' && g.unit) {
    const name = { G: 'gauss', T: 'tesla', mT: 'mT' }[g.unit];
    hint.textContent = `${stated ? '' : 'The file states no field unit and was read in mT. '}${g.hint[0].toUpperCase()}${g.hint.slice(1)}.`;
    if (text) {
      button.textContent = `read it in ${name}`;
      button.dataset.unit = g.unit;
      button.hidden = false;
    }
  } else if (!stated) {
    hint.textContent = 'The file states no field unit: read in mT (choose the unit above if it is another).';
  }
}

function showResult(message) {
  state.received += 1;
  if (message.type === 'measured') {
    $('measured-error').textContent = '';
    if (message.status !== 'ok') {
      $('measured-error').textContent = message.report.message;
      return;
    }
    measuredRaw = { name: message.name, field: message.field, intensity: message.intensity, report: message.report,
                    guess: message.guess ?? null };
    $('measured-clear').disabled = false;
    const slices = message.report.slices;
    $('slice-control').hidden = !(slices > 1);
    if (slices > 1) {
      $('slice').max = String(slices - 1);
      $('slice').value = String(message.report.slice);
      $('slice-count').textContent = `of 0..${slices - 1} (a 2-D set)`;
    }
    showMeasuredHint();
    redraw();
    return;
  }
  if (message.status === 'bad-input') {
    controls.showError(message.report.key, message.report.message);
    const text = `not computed: ${message.report.key ? `"${message.report.key}": ` : ''}${message.report.message}`;
    status(text);
    clearShown(text);
    return;
  }
  if (message.status === 'failed') {
    controls.showError(null);
    const text = `not computed: ${message.report.message}`;
    status(text);
    clearShown(text);
    return;
  }
  controls.showError(null);
  notComputed = null;
  $('compute').hidden = true;
  planner.record(message.sent, message.plan, message.ms);
  state.shown = { config: message.config, report: message.report, field: message.field, intensity: message.intensity,
                  sticks: message.sticks.length ? message.sticks : null, components: message.components?.length ? message.components : null,
                  preview: message.preview, ms: message.ms, csv: message.csv, fromFile: message.fromFile ?? null };
  state.results += 1;
  if (message.preview) {
    state.previews += 1;
    if (message.plan?.kind === 'coarse') state.coarsePreviews += 1;
    state.previewMs = message.ms;
    state.previewTimes.push(message.ms);
  }
  redraw();
  const d = message.report.diagnostics, c = message.report.config;
  const grid = !message.preview ? 'converged'
    : message.plan.kind === 'coarse' ? `preview (${message.plan.knots} knots, unrefined)`
    : 'preview (the converged grid: no coarser one is faster)';
  const opened = message.fromFile ? `${message.fromFile}, ` : '';
  const parts = message.report.components ? `, a mixture of ${message.report.components} components (dashed)` : '';
  status(`${opened}${grid}${message.preview && message.fromFile ? ', the converged spectrum follows' : ''}: ${c.points} points, ${c.field_mT[0].toFixed(2)} to ` +
         `${c.field_mT[1].toFixed(2)} mT, ${d.orientations} directions, ${d.transitions} resonances` +
         (message.report.sticks ? `, ${message.report.sticks} sticks from ${message.report.stick_directions} directions` : '') + parts +
         ` \u2014 computed in ${message.ms.toFixed(0)} ms`);
  $('warnings').replaceChildren(...message.report.warnings.map((w) => Object.assign(document.createElement('li'), { textContent: w })));
  $('download-csv').disabled = message.preview;
  $('download-config').disabled = message.preview;
}

const engine = new Engine({
  onResult: showResult,
  onState: (s) => {
    if (s.busy !== undefined) setBusy(s.busy);
    if (s.ready) {
      state.ready = true;
      if (state.moduleMs === null) state.moduleMs = s.moduleMs;
    }
    if (s.restarts !== undefined) state.restarts = s.restarts;
    if (s.message) status(s.message);
    if (s.progress) state.progress = s.progress;
  },
});
const planner = new PreviewPlanner();

function simulate(preview) {
  const sent = controls.config();
  const plan = preview ? planner.plan(sent) : null;
  engine.submit({ type: 'simulate', config: plan ? plan.config : sent, sent, plan, preview, sticks: !preview && $('sticks').checked,
                  submitted: performance.now() });
}

const controls = new Controls($('controls'), { onPreview: () => simulate(true), onChange: () => { fromFile.edited(); simulate(false); } });

// ---- files: a configuration, or a measured spectrum -----------------------------

// A configuration file is shown in the inputs at once, and its preview
// drawn, then its converged spectrum; a running computation of earlier
// inputs is cancelled.  From then on the inputs are the opened document:
// an edit, also one made while its spectrum is computed, edits it (the
// keys that no input shows are kept, and listed under the inputs).  If the
// core refuses it, its values stay in the inputs and the core's message
// stands next to the value at fault.
//
// A fit's configuration (pairspec fit) holds the model and a "fit" block:
// the page simulates the model and sets the block aside, with a note.  The
// rest goes to the core as the file has it, byte for byte, when there is
// no block; with one, re-written from its parsed values (JSON numbers come
// back as the same doubles).
const FIT_NOTE = 'the configuration\u2019s "fit" block is ignored here: the page simulates the model it describes ' +
  '(pairspec fit runs the fit)';
const fromFile = {
  name: null,  // of the document the inputs show while unchanged
  submit(text, name) {
    let doc = null;
    try {
      doc = JSON.parse(text);
    } catch {
      // the core's reader names the fault
    }
    if (!doc || typeof doc !== 'object' || Array.isArray(doc)) doc = null;
    let config = text;
    $('file-note').textContent = '';
    if (doc && Object.hasOwn(doc, 'fit')) {
      const { fit, ...model } = doc;
      doc = model;
      config = JSON.stringify(model);
      $('file-note').textContent = FIT_NOTE;
    }
    if (doc && Array.isArray(doc.components))
      $('file-note').textContent += `${$('file-note').textContent ? ' ' : ''}A mixture of ${doc.components.length} components: ` +
        'the inputs set the keys they share (the top level); each component\u2019s own keys are kept as the file gives them.';
    this.name = name;
    if (doc) controls.apply(doc);
    controls.showError(null);
    if (engine.running?.request.type === 'simulate') engine.cancel();
    state.shown = null;
    notComputed = `${name}: computing its spectrum...`;
    redraw();
    status(notComputed);
    if (doc) {
      // The preview first, then (unless the inputs move on meanwhile) the
      // converged spectrum of the file as it is.
      const sent = controls.config(), plan = planner.plan(sent);
      engine.submit({ type: 'simulate', config: plan.config, sent, plan, preview: true, sticks: false, fromFile: name,
                      submitted: performance.now(),
                      then: { type: 'simulate', config, sent: doc, plan: null, preview: false, sticks: $('sticks').checked,
                              fromFile: name, submitted: performance.now() } });
    } else {
      engine.submit({ type: 'simulate', config, sent: {}, plan: null, preview: false, sticks: $('sticks').checked, fromFile: name,
                      submitted: performance.now() });
    }
  },
  // An input changed: the inputs are no longer the file as opened.
  edited() {
    this.name = null;
  },
};

async function readFiles(list) {
  const files = [...list];
  if (files.length === 0) return;
  const json = files.filter((f) => /\.json$/i.test(f.name));
  if (json.length) {
    fromFile.submit(await json[0].text(), json[0].name);
    return;
  }
  measuredFiles = await Promise.all(files.map(async (f) => ({ name: f.name, bytes: await f.arrayBuffer() })));
  readMeasured(0);
}

// The measured files read again (a copy of their bytes goes to the worker):
// slice of a 2-D set, the text's unit as chosen.
function readMeasured(slice) {
  if (!measuredFiles) return;
  const files = measuredFiles.map((f) => ({ name: f.name, bytes: f.bytes.slice(0) }));
  engine.submit({ type: 'measured', files, unit: $('text-unit').value, slice, config: controls.config() });
}

$('measured-file').addEventListener('change', (e) => readFiles(e.target.files));
$('config-file').addEventListener('change', (e) => {
  readFiles(e.target.files);
  e.target.value = '';
});
$('slice').addEventListener('change', () => {
  const k = Math.trunc(Number($('slice').value));
  if (Number.isFinite(k)) readMeasured(Math.max(0, Math.min(k, measuredRaw.report.slices - 1)));
});
$('text-unit').addEventListener('change', () => {
  if (measuredRaw?.report.format === 'text') readMeasured(0);
});
$('read-as').addEventListener('click', () => {
  $('text-unit').value = $('read-as').dataset.unit;
  readMeasured(0);
});
$('compute').addEventListener('click', () => simulate(false));
$('measured-clear').addEventListener('click', () => {
  measuredRaw = null;
  measuredFiles = null;
  $('slice-control').hidden = true;
  $('measured-hint').textContent = '';
  $('read-as').hidden = true;
  $('measured-file').value = '';
  $('measured-status').textContent = '';
  $('measured-clear').disabled = true;
  $('use-frequency').hidden = $('use-range').hidden = true;
  redraw({ measured: null });
  if (!state.shown) chart.clear(notComputed ?? undefined);
});
$('use-frequency').addEventListener('click', () => {
  $('mw_GHz').value = String(measuredRaw.report.mw_GHz);
  $('mw_GHz').dispatchEvent(new Event('change'));
  offerMeasured();
});
$('use-range').addEventListener('click', () => {
  $('field-min').value = String(measuredRaw.field[0]);
  $('field-max').value = String(measuredRaw.field[measuredRaw.field.length - 1]);
  fromFile.edited();
  simulate(false);
  offerMeasured();
});

let dragDepth = 0;
window.addEventListener('dragenter', (e) => { e.preventDefault(); dragDepth += 1; document.body.classList.add('dragging'); });
window.addEventListener('dragleave', () => { dragDepth = Math.max(0, dragDepth - 1); if (!dragDepth) document.body.classList.remove('dragging'); });
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  readFiles(e.dataTransfer.files);
});

// ---- buttons -------------------------------------------------------------------

function download(name, type, text) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = Object.assign(document.createElement('a'), { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
$('download-csv').addEventListener('click', () => download('spectrum.csv', 'text/csv', state.shown.csv));
$('download-config').addEventListener('click', () =>
  download('spinpair.json', 'application/json', `${JSON.stringify(state.shown.report.config, null, 2)}\n`));
$('sticks').addEventListener('change', () => {
  if ($('sticks').checked && !state.shown?.sticks) simulate(false);
  else redraw();
});
$('reset-zoom').addEventListener('click', () => chart.resetZoom());
$('reset').addEventListener('click', () => {
  controls.reset();
  $('file-note').textContent = '';
  fromFile.edited();
  simulate(false);
});

simulate(false);
