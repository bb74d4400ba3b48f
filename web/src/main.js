// The page: inputs, the worker that computes, the chart.
//
// While a slider is dragged each move asks for a preview (preview.js: a
// coarse grid, fewer points, fast enough to follow the drag); letting go
// asks for the converged spectrum, the one pairspec computes.  One request
// runs at a time; of those that arrive meanwhile only the newest
// simulation is kept, and a long computation that the inputs have left
// behind is abandoned (engine.js).  A value the reader refuses clears the
// chart and the downloads: nothing shown is then out of step with the
// inputs.
//
// window.spinpair holds what the page last drew, for the tests and for
// anyone curious: shown (the simulation: config sent, report, field,
// intensity, sticks, preview, ms; null after a refused value), measured
// (the overlay as drawn), drawn() (the chart's own arrays, null when it is
// empty), busy, and counts of what came back; previewTimes lists the
// previews' times in ms.
import './style.css';
import { Controls } from './controls.js';
import { Chart } from './chart.js';
import { Engine } from './engine.js';
import { PreviewPlanner } from './preview.js';
import { overlay, describe } from './overlay.js';

const $ = (id) => document.getElementById(id);

const state = (window.spinpair = { ready: false, shown: null, measured: null, busy: false, results: 0, received: 0,
                                   previews: 0, previewMs: null, previewTimes: [], restarts: 0, moduleMs: null,
                                   drawn: () => null });

// ---- what is drawn -----------------------------------------------------------

const chart = new Chart($('chart'));
// The arrays the chart draws (x first) and its series' labels and scales.
state.drawn = () => chart.plot && { data: chart.plot.data.map((a) => Array.from(a)), labels: chart.plot.series.map((s) => s.label),
                                    scales: chart.plot.series.map((s) => s.scale ?? null) };
let measuredRaw = null;  // {name, field, intensity, report} as read

function status(text) {
  $('status').textContent = text;
}

function setBusy(busy) {
  state.busy = busy;
  $('status').classList.toggle('busy', busy);
}

function redraw(extra = {}) {
  const sim = state.shown && { field: state.shown.field, intensity: state.shown.intensity, harmonic: state.shown.report.config.harmonic };
  const measured = measuredRaw && sim ? overlay(measuredRaw, sim) : null;
  state.measured = measured;
  if (!sim) chart.clear();
  else chart.draw({ simulation: sim, measured, sticks: state.shown?.sticks ?? null, showSticks: $('sticks').checked, ...extra });
  if (measuredRaw) {
    const r = measuredRaw.report, f = measuredRaw.field;
    $('measured-status').textContent = `${measuredRaw.name}: ${f.length} points, ` +
      `${f[0].toFixed(3)} to ${f[f.length - 1].toFixed(3)} mT` +
      (r.mw_GHz ? `, ${r.mw_GHz} GHz` : '') + (r.modulation_mT ? `, modulation ${r.modulation_mT} mT` : '') +
      (measured ? `; ${describe(measured)}` : '; drawn with the next spectrum') +
      (r.notes.length ? `. ${r.notes.join(' ')}` : '');
  }
}

// Nothing computed for the inputs as they are: what was drawn for earlier
// inputs goes, with the downloads that would offer it.
function clearShown(why) {
  state.shown = null;
  chart.clear(why);
  redraw();
  $('warnings').replaceChildren();
  $('download-csv').disabled = true;
  $('download-config').disabled = true;
}

function showResult(message) {
  state.received += 1;
  if (message.type === 'measured') {
    $('measured-error').textContent = '';
    if (message.status !== 'ok') {
      $('measured-error').textContent = message.report.message;
      return;
    }
    measuredRaw = { name: message.name, field: message.field, intensity: message.intensity, report: message.report };
    $('measured-clear').disabled = false;
    const f = message.report.mw_GHz;
    $('use-frequency').hidden = !f;
    if (f) $('use-frequency').textContent = `simulate at its frequency, ${f} GHz`;
    $('use-range').hidden = false;
    redraw();
    return;
  }
  if (message.status === 'bad-input') {
    controls.showError(message.report.key, message.report.message);
    const text = `not computed: ${message.report.key ? `"${message.report.key}": ` : ''}${message.report.message}`;
    status(text);
    if (message.fromFile) fromFile.failed(message);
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
  if (message.fromFile) fromFile.succeeded(message);
  controls.showError(null);
  planner.record(message.sent, message.plan, message.ms);
  state.shown = { config: message.config, report: message.report, field: message.field, intensity: message.intensity,
                  sticks: message.sticks.length ? message.sticks : null, preview: message.preview, ms: message.ms, csv: message.csv };
  state.results += 1;
  if (message.preview) {
    state.previews += 1;
    state.previewMs = message.ms;
    state.previewTimes.push(message.ms);
  }
  redraw();
  const d = message.report.diagnostics, c = message.report.config;
  const grid = !message.preview ? 'converged'
    : message.plan.kind === 'coarse' ? `preview (${message.plan.knots} knots, unrefined)`
    : 'preview (the converged grid: no coarser one is faster)';
  status(`${grid}: ${c.points} points, ${c.field_mT[0].toFixed(2)} to ` +
         `${c.field_mT[1].toFixed(2)} mT, ${d.orientations} directions, ${d.transitions} resonances` +
         (message.report.sticks ? `, ${message.report.sticks} sticks from ${message.report.stick_directions} directions` : '') +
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
  },
});
const planner = new PreviewPlanner();

function simulate(preview) {
  const sent = controls.config();
  const plan = preview ? planner.plan(sent) : null;
  engine.submit({ type: 'simulate', config: plan ? plan.config : sent, sent, plan, preview, sticks: !preview && $('sticks').checked });
}

const controls = new Controls($('controls'), { onPreview: () => simulate(true), onChange: () => simulate(false) });

// ---- files: a configuration, or a measured spectrum -----------------------------

// A configuration file is read by the core first: if it is good, the inputs
// show it and its spectrum is drawn; if not, its values are shown all the
// same and the core's message stands next to the value at fault.
//
// A fit's configuration (pairspec fit) holds the model and a "fit" block:
// the page simulates the model and sets the block aside, with a note.  The
// rest goes to the core as the file has it, byte for byte, when there is
// no block; with one, re-written from its parsed values (JSON numbers come
// back as the same doubles).
const FIT_NOTE = 'the configuration\u2019s "fit" block is ignored here: the page simulates the model it describes ' +
  '(pairspec fit runs the fit)';
const fromFile = {
  submit(text) {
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
    this.doc = doc;
    engine.submit({ type: 'simulate', config, sent: doc ?? {}, plan: null, preview: false, sticks: $('sticks').checked, fromFile: true });
  },
  succeeded() {
    if (this.doc) controls.apply(this.doc);
  },
  failed(message) {
    if (this.doc) controls.apply(this.doc);
    controls.showError(message.report.key, message.report.message);
  },
};

async function readFiles(list) {
  const files = [...list];
  if (files.length === 0) return;
  const json = files.filter((f) => /\.json$/i.test(f.name));
  if (json.length) {
    fromFile.submit(await json[0].text());
    return;
  }
  const loaded = await Promise.all(files.map(async (f) => ({ name: f.name, bytes: await f.arrayBuffer() })));
  engine.submit({ type: 'measured', files: loaded, unit: $('text-unit').value });
}

$('measured-file').addEventListener('change', (e) => readFiles(e.target.files));
$('config-file').addEventListener('change', (e) => {
  readFiles(e.target.files);
  e.target.value = '';
});
$('measured-clear').addEventListener('click', () => {
  measuredRaw = null;
  $('measured-file').value = '';
  $('measured-status').textContent = '';
  $('measured-clear').disabled = true;
  $('use-frequency').hidden = $('use-range').hidden = true;
  redraw({ measured: null });
});
$('use-frequency').addEventListener('click', () => {
  $('mw_GHz').value = String(measuredRaw.report.mw_GHz);
  $('mw_GHz').dispatchEvent(new Event('change'));
});
$('use-range').addEventListener('click', () => {
  $('field-min').value = String(measuredRaw.field[0]);
  $('field-max').value = String(measuredRaw.field[measuredRaw.field.length - 1]);
  simulate(false);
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
  simulate(false);
});

simulate(false);
