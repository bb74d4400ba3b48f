// The page's inputs: built from one table, read into a configuration in
// pairspec's keys, set from a configuration file, and the place where the
// core's message about a bad value is shown.
//
// The configuration is taken from the inputs as they are: a box holding
// something that is not a number sends that text, so that the core's
// reader judges every value and its message is the one pairspec gives.

import { DEFAULT_CONFIG } from './spinpair.js';
import { NUCLEI } from './presets.js';

// Numeric inputs: a slider and a box each (per component for gA and gB).
// The slider covers the usual range; the box takes any value.
const NUMERIC = [
  { id: 'gA', key: 'gA', title: 'g<sub>A</sub>', unit: 'principal values', parts: ['x', 'y', 'z'], min: 1.95, max: 2.45, step: 0.0001 },
  { id: 'gB', key: 'gB', title: 'g<sub>B</sub>', unit: 'principal values, A\u2019s frame', parts: ['x', 'y', 'z'], min: 1.95, max: 2.45, step: 0.0001 },
  { id: 'r', key: 'r_angstrom', title: 'distance r', unit: '\u00c5', min: 5, max: 50, step: 0.1 },
  { id: 'theta', key: 'r_angstrom', title: 'direction of r: \u03b8', unit: 'degrees from z', min: 0, max: 180, step: 1 },
  { id: 'phi', key: 'r_angstrom', title: 'direction of r: \u03c6', unit: 'degrees from x', min: 0, max: 360, step: 1 },
  { id: 'J_MHz', key: 'J_MHz', title: 'exchange J', unit: 'MHz (J S<sub>A</sub>\u00b7S<sub>B</sub>)', min: -1000, max: 1000, step: 1 },
  { id: 'mw_GHz', key: 'mw_GHz', title: 'microwave frequency', unit: 'GHz', min: 1, max: 100, step: 0.01 },
  { id: 'linewidth_mT', key: 'linewidth_mT', title: 'linewidth', unit: 'mT, FWHM', min: 0.01, max: 2, step: 0.01 },
];
const CHOICES = [
  { id: 'mode', title: 'oscillating field', options: [['perpendicular', 'perpendicular'], ['parallel', 'parallel']] },
  { id: 'harmonic', title: 'harmonic', options: [['1', '1: first derivative'], ['0', '0: absorption'], ['2', '2: second derivative']], number: true },
  { id: 'lineshape', title: 'line shape', options: [['gaussian', 'Gaussian'], ['lorentzian', 'Lorentzian']] },
  { id: 'intensity', title: 'intensities', options: [['coherent', 'coherent'], ['per-spin', 'per spin (transamp)']] },
];
// Keys that only a pair has; a single spin leaves them out.
const PAIR_ONLY = ['gB', 'r_angstrom', 'J_MHz', 'intensity', 'nucleiB', 'r_sigma_angstrom', 'r_direction', 'gB_strain',
  'gB_strain_correlation'];
const PAIR_CONTROLS = ['gB', 'r', 'theta', 'phi', 'J_MHz', 'intensity'];
// Where the message about each configuration key goes (else: above the inputs).
const ERROR_PLACE = { gA: 'gA', gB: 'gB', r_angstrom: 'r', J_MHz: 'J_MHz', mw_GHz: 'mw_GHz', linewidth_mT: 'linewidth_mT',
  mode: 'mode', harmonic: 'harmonic', lineshape: 'lineshape', intensity: 'intensity', field_mT: 'field', points: 'field',
  temperature_K: 'temperature', nucleiA: 'nuclei', nucleiB: 'nuclei', hyperfine: 'nuclei', spins: 'spins' };
const SHOWN_KEYS = new Set(['gA', 'gB', 'r_angstrom', 'J_MHz', 'mw_GHz', 'linewidth_mT', 'mode', 'harmonic', 'lineshape',
  'intensity', 'field_mT', 'points', 'temperature_K', 'spins']);
const NUCLEI_KEYS = ['nucleiA', 'nucleiB', 'hyperfine'];

const $ = (id) => document.getElementById(id);

// Cosine and sine in degrees, exact where they are 0 or +-1, so that r along
// an axis or in a coordinate plane keeps its zero components (and the
// powder average its symmetry).
function cosd(a) {
  const m = ((a % 360) + 360) % 360;
  if (m === 0) return 1;
  if (m === 180) return -1;
  if (m === 90 || m === 270) return 0;
  return Math.cos((a * Math.PI) / 180);
}
const sind = (a) => cosd(a - 90);

// A box's text as a number when it is one, else the text itself.  A
// decimal comma ("16,5") is read as a point: there is no other use for a
// comma in a single number.
export function value(text) {
  let t = String(text).trim();
  if (/^[+-]?\d*,\d+(e[+-]?\d+)?$/i.test(t)) t = t.replace(',', '.');
  return t !== '' && Number.isFinite(Number(t)) ? Number(t) : t;
}

// A value box as wide as its text (never narrower than the stylesheet's
// width): a long number from a file or typed in is seen whole.
export function fitWidth(box) {
  box.style.width = '';
  if (box.scrollWidth > box.clientWidth) box.style.width = `calc(${box.value.length + 1}ch + 10px)`;
}

function decimals(step) {
  const s = String(step);
  return s.includes('.') ? s.length - s.indexOf('.') - 1 : 0;
}

// A file's nuclei in a few words, for the menu.
function describeNuclei(n) {
  const name = (x) => (typeof x === 'string' ? x : x && typeof x === 'object' ? (x.isotopes ? `${x.isotopes} (natural)` : `I = ${x.I}`) : String(x));
  const list = (v) => (Array.isArray(v) && v.length ? v.map(name).join(', ') : 'none');
  const parts = [`A: ${list(n.nucleiA)}`];
  if (n.nucleiB !== undefined) parts.push(`B: ${list(n.nucleiB)}`);
  if (n.hyperfine !== undefined) parts.push(n.hyperfine);
  return parts.join('; ');
}

export class Controls {
  constructor(form, { onPreview, onChange }) {
    this.form = form;
    this.onPreview = onPreview;
    this.onChange = onChange;
    this.exact = {};   // r_angstrom or gB of a file, kept exactly until their inputs are moved
    this.extras = {};  // keys of a file that no input shows (knots, orientations, unknown keys)
    this.fileNuclei = null;  // a file's nuclei that no preset of the menu holds
    this.addChoice({ id: 'spins', title: 'spins', options: [['2', 'a pair: A and B'], ['1', 'one spin: A alone (a radical, a Cu(II) ion)']] });
    $('spins').addEventListener('change', () => this.showSpins());
    for (const spec of NUMERIC) this.addNumeric(spec);
    for (const spec of CHOICES) this.addChoice(spec);
    this.addChoice({ id: 'nuclei', title: 'nuclei', options: Object.entries(NUCLEI).map(([k, p]) => [k, p.label]) });
    this.nucleiChosen = 'none';
    $('nuclei').addEventListener('change', () => this.presetChosen(), true);
    this.addTemperature();
    this.addField();
    this.extrasNote = document.createElement('div');
    this.extrasNote.className = 'note';
    form.append(this.extrasNote);
    this.reset();
  }

  block(id, title, unit) {
    const div = document.createElement('div');
    div.className = 'control';
    div.id = `control-${id}`;
    div.innerHTML = `<div class="title"><span>${title}</span><span class="unit">${unit ?? ''}</span></div>`;
    const error = document.createElement('div');
    error.className = 'error';
    error.id = `error-${id}`;
    div.append(error);
    this.form.append(div);
    return div;
  }

  addNumeric(spec) {
    const div = this.block(spec.id, spec.title, spec.unit);
    const error = div.lastChild;
    for (const [i, part] of (spec.parts ?? [null]).entries()) {
      const row = document.createElement('div');
      row.className = part ? 'row' : 'row single';
      const name = part ? `${spec.id}-${i}` : spec.id;
      row.innerHTML = (part ? `<span class="part">${part}</span>` : '') +
        `<input type="range" id="${name}-slider" min="${spec.min}" max="${spec.max}" step="${spec.step}" aria-label="${spec.id} ${part ?? ''}">` +
        `<input type="text" id="${name}" inputmode="decimal" spellcheck="false" aria-label="${spec.id} ${part ?? ''} value">`;
      div.insertBefore(row, error);
      const slider = row.children[part ? 1 : 0], box = row.children[part ? 2 : 1];
      const moved = () => {
        box.value = Number(slider.value).toFixed(decimals(spec.step));
        fitWidth(box);
        this.touched(spec.key);
      };
      box.addEventListener('input', () => fitWidth(box));
      // A drag that ends where it began fires no change event: the
      // converged spectrum must follow the previews all the same.
      let previewed = false;
      slider.addEventListener('input', () => { moved(); previewed = true; this.onPreview(); });
      slider.addEventListener('change', () => { moved(); previewed = false; this.onChange(); });
      slider.addEventListener('pointerup', () => setTimeout(() => {
        if (!previewed) return;
        previewed = false;
        this.onChange();
      }, 0));
      box.addEventListener('change', () => {
        const v = value(box.value);
        if (typeof v === 'number') {
          slider.value = v;
          if (box.value.includes(',')) box.value = String(v);  // a decimal comma, shown as the point it was read as
        }
        this.touched(spec.key);
        this.onChange();
      });
    }
  }

  addChoice(spec) {
    const div = this.block(spec.id, spec.title);
    const select = document.createElement('select');
    select.id = spec.id;
    for (const [v, label] of spec.options) select.add(new Option(label, v));
    select.addEventListener('change', () => this.onChange());
    div.insertBefore(select, div.lastChild);
    return select;
  }

  addField() {
    const div = this.block('field', 'field range and points', 'mT; empty: chosen from the pair');
    const pair = document.createElement('div');
    pair.className = 'pair';
    pair.innerHTML = '<input type="text" id="field-min" placeholder="from (auto)" aria-label="field from">' +
      '<input type="text" id="field-max" placeholder="to (auto)" aria-label="field to">' +
      '<input type="text" id="points" placeholder="points (2048)" aria-label="points">';
    div.insertBefore(pair, div.lastChild);
    for (const box of pair.children) box.addEventListener('change', () => this.onChange());
  }

  addTemperature() {
    const div = this.block('temperature', 'temperature', 'K; empty: the high-temperature limit');
    const box = document.createElement('input');
    box.type = 'text';
    box.id = 'temperature';
    box.placeholder = 'high-temperature limit';
    box.setAttribute('aria-label', 'temperature');
    box.addEventListener('change', () => this.onChange());
    div.insertBefore(box, div.lastChild);
  }

  // One spin: the pair's inputs hidden, the nuclei menu for spin A alone.
  showSpins() {
    const single = $('spins').value === '1';
    for (const id of PAIR_CONTROLS) $(`control-${id}`).hidden = single;
    for (const option of $('nuclei').options) {
      const p = NUCLEI[option.value];
      if (p) option.textContent = single && p.single ? p.single : p.label;
    }
  }

  // A preset of the nuclei chosen: the g-values, linewidth and field range
  // of such a centre go into their inputs.
  presetChosen() {
    const p = NUCLEI[$('nuclei').value];
    if (!p?.set) return;
    const single = $('spins').value === '1';
    for (const key of ['gA', 'gB']) {
      if (key === 'gB' && single) continue;
      p.set[key].forEach((v, i) => this.setNumber(`${key}-${i}`, v));
      delete this.exact[key];
    }
    this.setNumber('linewidth_mT', p.set.linewidth_mT);
    $('field-min').value = String(p.set.field[0]);
    $('field-max').value = String(p.set.field[1]);
    this.extrasNote.textContent = this.extrasText();
  }

  touched(key) {
    delete this.exact[key];
    if (key === 'gB') this.extrasNote.textContent = this.extrasText();
  }

  setNumber(id, v) {
    $(id).value = String(v);
    fitWidth($(id));
    if (typeof v === 'number' && Number.isFinite(v)) $(`${id}-slider`).value = v;
  }

  // The configuration the inputs show.
  config() {
    const c = {};
    const single = $('spins').value === '1';
    if (single) c.spins = 1;
    c.gA = [0, 1, 2].map((i) => value($(`gA-${i}`).value));
    c.gB = this.exact.gB ?? [0, 1, 2].map((i) => value($(`gB-${i}`).value));
    if (this.exact.r_angstrom) {
      c.r_angstrom = this.exact.r_angstrom;
    } else {
      const r = value($('r').value), t = value($('theta').value), p = value($('phi').value);
      c.r_angstrom = [r, t, p].every((x) => typeof x === 'number')
        ? [r * sind(t) * cosd(p), r * sind(t) * sind(p), r * cosd(t)]
        : [r, t, p];  // the reader names r_angstrom
    }
    for (const key of ['J_MHz', 'mw_GHz', 'linewidth_mT']) c[key] = key in this.exact ? this.exact[key] : value($(key).value);
    for (const spec of CHOICES) c[spec.id] = spec.number ? Number($(spec.id).value) : $(spec.id).value;
    const lo = $('field-min').value.trim(), hi = $('field-max').value.trim();
    if (lo !== '' || hi !== '') c.field_mT = [value(lo), value(hi)];
    if ($('points').value.trim() !== '') c.points = value($('points').value);
    if ($('temperature').value.trim() !== '') c.temperature_K = value($('temperature').value);
    const chosen = $('nuclei').value;
    Object.assign(c, chosen === 'file' ? this.fileNuclei : NUCLEI[chosen].nuclei);
    const out = { ...c, ...this.extras };
    if (single) for (const key of PAIR_ONLY) delete out[key];
    return out;
  }

  // Shows a configuration document (pairspec's keys) in the inputs; keys
  // it leaves out take pairspec's defaults.
  apply(doc) {
    const d = { ...DEFAULT_CONFIG, ...doc };
    if (Array.isArray(doc.linewidth_mT) && doc.lineshape === undefined) d.lineshape = 'voigt';  // two widths: a Voigt line
    this.exact = {};
    this.extras = {};
    for (const key of ['gA', 'gB']) {
      const v = d[key];
      if (Array.isArray(v) && v.length === 3 && v.every(Array.isArray)) {
        this.exact[key] = v;  // a full tensor: its diagonal is shown
        v.forEach((row, i) => this.setNumber(`${key}-${i}`, row[i]));
      } else if (Array.isArray(v)) {
        [0, 1, 2].forEach((i) => this.setNumber(`${key}-${i}`, v[i] ?? ''));
        if (v.length !== 3) this.exact[key] = v;
      } else {
        this.exact[key] = v;
      }
    }
    const r = d.r_angstrom;
    if (d.spins === 1 && doc.r_angstrom === undefined) this.setNumber('r', 15);
    if (Array.isArray(r) && r.length === 3 && r.every((x) => typeof x === 'number')) {
      const length = Math.hypot(...r);
      const theta = length > 0 ? (Math.acos(Math.max(-1, Math.min(1, r[2] / length))) * 180) / Math.PI : 0;
      let phi = (Math.atan2(r[1], r[0]) * 180) / Math.PI;
      if (phi < 0) phi += 360;
      this.setNumber('r', +length.toPrecision(12));
      this.setNumber('theta', +theta.toPrecision(12));
      this.setNumber('phi', +phi.toPrecision(12));
    }
    // Kept as given, so that the file's vector is simulated to the bit.
    if (doc.r_angstrom !== undefined) this.exact.r_angstrom = r;
    for (const key of ['J_MHz', 'mw_GHz', 'linewidth_mT']) {
      this.setNumber(key, Array.isArray(d[key]) ? d[key].join(', ') : d[key]);
      if (Array.isArray(d[key])) this.exact[key] = d[key];  // a Voigt line's two widths
    }
    $('spins').value = d.spins === 1 ? '1' : '2';
    this.showSpins();
    for (const spec of CHOICES) {
      const select = $(spec.id), v = String(d[spec.id]);
      if (![...select.options].some((o) => o.value === v)) select.add(new Option(v, v));
      select.value = v;
    }
    for (const key of ['J_MHz', 'mw_GHz', 'linewidth_mT']) if (typeof d[key] !== 'number' && !Array.isArray(d[key])) this.exact[key] = d[key];
    const field = Array.isArray(d.field_mT) ? d.field_mT : d.field_mT === undefined ? ['', ''] : [d.field_mT, ''];
    $('field-min').value = String(field[0] ?? '');
    $('field-max').value = String(field[1] ?? '');
    $('points').value = d.points === undefined ? '' : String(d.points);
    $('temperature').value = d.temperature_K === undefined ? '' : String(d.temperature_K);
    // Nuclei shown as one of the menu's presets when they are one, else
    // as the file's own, an entry of the menu of their own.
    const same = (a, b) => JSON.stringify(a ?? []) === JSON.stringify(b ?? []);
    const single = d.spins === 1;
    const preset = Object.keys(NUCLEI).find((k) => {
      const n = NUCLEI[k].nuclei;
      return same(n.nucleiA, doc.nucleiA) && (single || same(n.nucleiB, doc.nucleiB)) && n.hyperfine === doc.hyperfine;
    });
    const fileOption = [...$('nuclei').options].find((o) => o.value === 'file');
    if (fileOption) fileOption.remove();
    this.fileNuclei = null;
    if (preset) {
      $('nuclei').value = preset;
    } else {
      this.fileNuclei = Object.fromEntries(NUCLEI_KEYS.filter((k) => doc[k] !== undefined).map((k) => [k, doc[k]]));
      $('nuclei').add(new Option(`from the file: ${describeNuclei(this.fileNuclei)}`, 'file'));
      $('nuclei').value = 'file';
    }
    for (const [key, v] of Object.entries(doc)) if (!SHOWN_KEYS.has(key) && !NUCLEI_KEYS.includes(key)) this.extras[key] = v;
    this.extrasNote.textContent = this.extrasText();
  }

  extrasText() {
    const parts = Object.entries(this.extras).map(([k, v]) => `${k}: ${JSON.stringify(v)}`);
    if (this.exact.gB && Array.isArray(this.exact.gB) && this.exact.gB.every(Array.isArray))
      parts.unshift('gB: the full tensor of the file (its diagonal shown; moving gB keeps the diagonal only)');
    return parts.length ? `Also from the file: ${parts.join('; ')}. "default pair" clears them.` : '';
  }

  reset() {
    this.apply({ ...DEFAULT_CONFIG });
    $('nuclei').value = 'none';
    this.exact = {};
    this.setNumber('r', 15);
    this.setNumber('theta', 0);
    this.setNumber('phi', 0);
    this.extrasNote.textContent = '';
  }

  // The core's message about a key, next to its input (null: clear all).
  showError(key, message) {
    for (const el of this.form.querySelectorAll('.error')) el.textContent = '';
    for (const el of this.form.querySelectorAll('.control.bad')) el.classList.remove('bad');
    if (key === null) return;
    const place = ERROR_PLACE[key];
    if (place) {
      $(`error-${place}`).textContent = message;
      $(`control-${place}`).classList.add('bad');
    } else {
      $('general-error').textContent = key ? `"${key}": ${message}` : message;
    }
  }
}
