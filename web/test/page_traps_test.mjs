// The page in headless Chromium, where a new user tripped:
//   node page_traps_test.mjs SITE_DIR SCREENSHOT_DIR
// (SITE_DIR the bundled page; SCREENSHOT_DIR gets phone-landscape.png).
//  - a configuration opened: its values in the inputs at once, its preview
//    drawn, the old spectrum gone; an edit while its spectrum is computed
//    edits it; the long computation shows its progress and is cancelled;
//  - a mixture opened: its components drawn, adding up to the spectrum;
//  - one spin alone: a radical's absorption peaks at h nu / (g muB);
//  - the nuclei presets: copper looks like Cu(II) (its g, its width, its
//    field range, no warning); previews for every preset (one spin and the
//    pair), on the preview path, their times printed for BENCHMARKS.md;
//  - "16,5" read as 16.5; the menu names a file's own nuclei;
//  - measured spectra: a gauss text without a header (the unit guessed,
//    read again in gauss), a 2-D BES3T set (its slices), a WinEPR
//    .par/.spc pair; "simulate at its frequency" gone once applied; a bad
//    value keeps the measured data drawn;
//  - the stick spectrum leaves the spectrum in view;
//  - a phone held sideways: the chart within the screen, its y label whole.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from '../serve.mjs';
import { resonanceField_mT } from './load_module.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [site, shots] = process.argv.slice(2).map((p) => resolve(p));
const data = join(here, 'data'), examples = join(here, '../../examples');

const server = await serve(site);
const url = `http://127.0.0.1:${server.address().port}/`;
const profile = mkdtempSync(join(tmpdir(), 'spinpair-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
              '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await puppeteer.launch({ executablePath, args, headless: true });
let step = '';

try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));

  const settle = (extra = 'true', since = null) =>
    page.waitForFunction(`(() => { const s = window.spinpair; return s.shown && !s.busy && !s.shown.preview &&
      ${since === null ? 'true' : `s.received > ${since}`} && (${extra}); })()`, { timeout: 60000 });
  const received = () => page.evaluate(() => window.spinpair.received);
  const shown = () => page.evaluate(() => window.spinpair.shown && ({ ...window.spinpair.shown, field: Array.from(window.spinpair.shown.field),
    intensity: Array.from(window.spinpair.shown.intensity), components: window.spinpair.shown.components?.map((c) => Array.from(c)) ?? null }));
  const drawn = () => page.evaluate(() => window.spinpair.drawn());
  const text = (id) => page.$eval(`#${id}`, (el) => el.textContent);
  const val = (id) => page.$eval(`#${id}`, (el) => el.value);
  const hidden = (id) => page.$eval(`#${id}`, (el) => el.hidden || el.closest('[hidden]') !== null);
  const type = async (id, t) => {
    const before = await received();
    await page.click(`#${id}`, { clickCount: 3 });
    if (String(t) === '') await page.keyboard.press('Backspace');
    else await page.keyboard.type(String(t));
    await page.keyboard.press('Tab');
    return before;
  };
  const choose = async (id, v) => {
    const before = await received();
    await page.select(`#${id}`, String(v));
    return before;
  };
  const drop = (name, content) => page.evaluate((n, t) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([t], n, { type: 'application/json' }));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, content);
  const loadMeasured = async (...files) => {
    const b = await received();
    await (await page.$('#measured-file')).uploadFile(...files.map((f) => join(data, f)));
    await page.waitForFunction(`window.spinpair.received > ${b} && !window.spinpair.busy`);
  };
  const clickWhenShown = async (id) => {
    await page.waitForFunction((i) => document.getElementById(i).closest('[hidden]') === null, { timeout: 20000 }, id);
    await page.click(`#${id}`);
  };

  step = 'load';
  await page.goto(url);
  await settle();

  step = 'opened configuration';
  // examples/cu-nitroxide.json: the exact Cu(II) treatment, about a
  // minute here.  Its values are in the inputs before anything is
  // computed, its preview replaces the old spectrum, and an edit made
  // while its converged spectrum runs is an edit of it, not of the
  // default pair the inputs showed before.
  const cu = readFileSync(join(examples, 'cu-nitroxide.json'), 'utf8'), cuDoc = JSON.parse(cu);
  let before = await received();
  await drop('cu-nitroxide.json', cu);
  await page.waitForFunction(() => document.getElementById('gA-2').value === '2.25');
  assert.deepEqual(await Promise.all(['gA-2', 'gB-0', 'linewidth_mT', 'field-min', 'points', 'temperature'].map(val)),
                   ['2.25', '2.0089', '0.8', '270', '4096', '20']);
  // (the preview may be back already)
  assert.ok(await page.evaluate(() => window.spinpair.shown === null || window.spinpair.shown.fromFile === 'cu-nitroxide.json'),
            'the old spectrum is still shown');
  assert.match(await page.$eval('#nuclei', (el) => el.selectedOptions[0].textContent), /^from the file: A: copper-63; B: nitroxide-14N/);
  await page.waitForFunction(`window.spinpair.received > ${before} && window.spinpair.shown?.preview`);
  const preview = await shown();
  assert.equal(preview.fromFile, 'cu-nitroxide.json');
  assert.deepEqual(preview.report.config.field_mT, [270, 350]);
  assert.deepEqual(await page.evaluate(() => window.spinpair.pending()),
                   { sent: cuDoc, preview: false, fromFile: 'cu-nitroxide.json' });
  // Progress once it has run a second, with the core's count of passes.
  await page.waitForFunction(() => !document.getElementById('progress-line').hidden, { timeout: 20000 });
  await page.waitForFunction(() => window.spinpair.progress?.total > 0, { timeout: 30000 });
  assert.match(await text('progress-text'), /^computing for \d+ s/);
  await type('linewidth_mT', 1);
  const edited = await page.evaluate(() => window.spinpair.pending());
  assert.deepEqual(edited.sent, { ...cuDoc, linewidth_mT: 1, J_MHz: 0, mode: 'perpendicular', intensity: 'coherent',
                                  lineshape: 'gaussian' });
  // The edited document runs once the old computation is left behind;
  // then "cancel" stops it: the worker started anew, the page idle.
  await page.waitForFunction(() => window.spinpair.pending() && window.spinpair.busy &&
                                   window.spinpair.pending().sent.linewidth_mT === 1, { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1800));
  const restarts = await page.evaluate(() => window.spinpair.restarts);
  const progress = await page.evaluate(() => { const { stage, stages, done, total } = window.spinpair.progress ?? {}; return JSON.stringify({ stage, stages, done, total }); });
  await clickWhenShown('cancel');
  await page.waitForFunction(() => !window.spinpair.busy && window.spinpair.cancelled === 1);
  assert.ok((await page.evaluate(() => window.spinpair.restarts)) > restarts);
  assert.match(await text('status'), /^cancelled after \d+\.\d s/);
  assert.ok(!(await hidden('compute')) && (await hidden('progress-line')));
  console.log(`web: cu-nitroxide.json opened: inputs at once, preview drawn, edit kept the file; progress ${progress} shown ${await page.evaluate(() => window.spinpair.progressShown)} times, cancelled`);

  step = 'mixture';
  const mixture = JSON.parse(readFileSync(join(examples, 'models/mixture-fit.json'), 'utf8'));
  before = await received();
  await drop('mixture-fit.json', JSON.stringify(mixture));
  await settle('window.spinpair.shown.components !== null', before);
  const mix = await shown();
  assert.equal(mix.components.length, mixture.components.length);
  mix.intensity.forEach((y, k) => assert.ok(Math.abs(y - mix.components.reduce((s, c) => s + c[k], 0)) < 1e-12));
  assert.deepEqual((await drawn()).labels.slice(1, 2 + mixture.components.length),
                   ['simulation', ...mixture.components.map((_, k) => `component ${k + 1}`)]);

  step = 'one spin';
  // A radical alone (BDPA-like, g 2.0026, a Lorentzian of 0.05 mT): the
  // absorption's maximum at B0 = h nu / (g muB).
  before = await received();
  await page.click('#reset');
  await settle('true', before);
  before = await choose('spins', 1);
  await settle('window.spinpair.shown.report.config.spins === 1', before);
  for (const id of ['gB', 'r', 'theta', 'phi', 'J_MHz', 'intensity']) assert.ok(await hidden(`control-${id}`), `${id} shown for one spin`);
  for (const [id, v] of [['gA-0', 2.0026], ['gA-1', 2.0026], ['gA-2', 2.0026], ['linewidth_mT', 0.05], ['points', 4001]]) before = await type(id, v);
  before = await choose('harmonic', 0);
  await settle('window.spinpair.shown.report.config.harmonic === 0 && window.spinpair.shown.report.config.points === 4001', before);
  const radical = await shown();
  assert.equal(radical.config.gB, undefined);
  const top = radical.intensity.indexOf(Math.max(...radical.intensity));
  const B0 = resonanceField_mT(2.0026, 9.5), step_mT = radical.report.step_mT;
  console.log(`web: one spin, g 2.0026: absorption maximum at ${radical.field[top].toFixed(4)} mT, h nu / (g muB) = ${B0.toFixed(4)} mT`);
  // 57 ppm: the libraries' muB/hc against CODATA's (page_test.mjs).
  assert.ok(Math.abs(radical.field[top] - B0) < step_mT + 60e-6 * B0);

  step = 'presets';
  // Every nuclei preset, for one spin and for the pair: its converged
  // spectrum, then a drag of the linewidth slider, whose moves must come
  // back as previews on the coarse path.
  const previewTimes = [];
  const dragPreviews = async (label) => {
    const box = await (await page.$('#linewidth_mT-slider')).boundingBox();
    const y = box.y + box.height / 2, from = box.x + box.width * 0.3;
    const start = await page.evaluate(() => window.spinpair.previewTimes.length), b = await received();
    await page.mouse.move(from, y);
    await page.mouse.down();
    for (let k = 1; k <= 12; ++k) {
      await page.mouse.move(from + k * 2, y);
      await page.waitForFunction(() => !window.spinpair.busy);
    }
    await page.mouse.up();
    await settle('true', b);
    const times = (await page.evaluate(() => window.spinpair.previewTimes)).slice(start);
    const coarse = await page.evaluate(() => window.spinpair.coarsePreviews);
    assert.ok(times.length >= 3, `${label}: ${times.length} previews`);
    previewTimes.push([label, times, (await shown()).ms]);
    return coarse;
  };
  before = await choose('harmonic', 1);
  await settle('window.spinpair.shown.report.config.harmonic === 1', before);
  for (const spins of [1, 2]) {
    before = await choose('spins', spins);
    await settle(`(window.spinpair.shown.report.config.spins ?? 2) === ${spins}`, before);
    for (const preset of ['none', 'nitroxides14', 'nitroxides15', 'copper']) {
      before = await choose('nuclei', preset);
      await settle('true', before);
      // On the coarse path, unless the converged spectrum itself is as
      // fast as a preview would be (the planner then draws it instead).
      const coarseBefore = await page.evaluate(() => window.spinpair.coarsePreviews);
      const fullMs = (await shown()).ms;
      const coarseAfter = await dragPreviews(`${spins === 1 ? 'one spin' : 'pair'}, ${preset}`);
      assert.ok(coarseAfter > coarseBefore || fullMs < 50, `${preset}: no preview on the coarse path (converged in ${fullMs} ms)`);
    }
  }
  // Copper: Cu(II)'s g, a width and a field range for its hyperfine
  // pattern, and no warning (the old preset's 0.1 mT lines were
  // undersampled).
  before = await choose('nuclei', 'copper');
  await settle('true', before);
  const copper = await shown();
  assert.deepEqual(copper.report.config.gA, [2.05, 2.05, 2.25]);
  assert.ok(copper.report.config.linewidth_mT >= 0.5);
  assert.deepEqual(copper.report.config.field_mT, [260, 350]);
  assert.deepEqual(copper.report.warnings, []);
  for (const [label, times, fullMs] of previewTimes)
    console.log(`web: preview, ${label}: ${times.length} previews, median ${median(times).toFixed(1)} ms, slowest ` +
                `${Math.max(...times).toFixed(1)} ms (converged ${fullMs.toFixed(0)} ms)`);

  step = 'decimal comma';
  before = await type('r', '16,5');
  await settle('window.spinpair.shown.report.config.r_angstrom[2] === 16.5', before);
  assert.equal(await val('r'), '16.5');
  assert.equal(await text('error-r'), '');

  step = 'measured text in gauss';
  before = await received();
  await page.click('#reset');
  await settle('true', before);
  await loadMeasured('pake-gauss.txt');
  assert.match(await text('measured-hint'), /states no field unit.*looks like gauss \(335\.8-341\.8 mT\)/);
  // Its field range as read (3.4 T) is not offered to simulate over.
  assert.ok(await hidden('use-range'), '"simulate over its field range" offered for a field in the wrong unit');
  await clickWhenShown('read-as');
  await page.waitForFunction(() => window.spinpair.measured && window.spinpair.measured.field[0] < 400 && !window.spinpair.busy);
  assert.equal(await val('text-unit'), 'G');
  assert.ok((await page.evaluate(() => window.spinpair.measured.scaled)), 'the gauss text read in gauss is not drawn onto the simulation');
  assert.equal(await text('measured-hint'), '');
  assert.ok(!(await hidden('use-range')));

  step = '2-D BES3T';
  await loadMeasured('pake2d.DSC', 'pake2d.DTA');
  assert.ok(!(await hidden('slice-control')));
  assert.equal(await page.$eval('#slice', (el) => el.max), '2');
  const dta = readFileSync(join(data, 'pake2d.DTA'));
  const slice = (k) => Array.from({ length: 256 }, (_, i) => dta.readDoubleBE(8 * (256 * k + i)));
  const raw = () => page.evaluate(() => { const m = window.spinpair.measured; return Array.from(m.intensity, (v) => (v - m.offset) / m.scale); });
  (await raw()).forEach((v, i) => assert.ok(Math.abs(v - slice(0)[i]) < 1e-9));
  before = await received();
  await page.$eval('#slice', (el) => { el.value = '2'; el.dispatchEvent(new Event('change')); });
  await page.waitForFunction(`window.spinpair.received > ${before} && !window.spinpair.busy`);
  (await raw()).forEach((v, i) => assert.ok(Math.abs(v - slice(2)[i]) < 1e-9));
  assert.match(await text('measured-status'), /slice 2 of 3/);

  step = 'WinEPR';
  await loadMeasured('pake.par');
  assert.match(await text('measured-error'), /choose the ESP\/WinEPR files together/);
  await loadMeasured('pake.par', 'pake.spc');
  assert.equal(await text('measured-error'), '');
  assert.match(await text('measured-status'), /^pake\.par: 512 points, 335\.801 to 341\.795 mT, 9\.5 GHz, modulation 0\.1 mT; drawn onto the simulation/);
  assert.ok(await hidden('slice-control'));

  step = 'frequency offered once';
  before = await type('mw_GHz', 9.4);
  await settle('window.spinpair.shown.report.config.mw_GHz === 9.4', before);
  assert.ok(!(await hidden('use-frequency')));
  before = await received();
  await page.click('#use-frequency');
  await settle('window.spinpair.shown.report.config.mw_GHz === 9.5', before);
  assert.ok(await hidden('use-frequency'), '"simulate at its frequency" still offered');

  step = 'bad value keeps measured';
  before = await type('gA-0', 50);
  await page.waitForFunction(`window.spinpair.received > ${before} && !window.spinpair.busy`);
  assert.equal(await page.evaluate(() => window.spinpair.shown), null);
  const kept = await drawn();
  assert.ok(kept, 'the chart is empty: the measured data went with the bad value');
  assert.deepEqual(kept.labels, ['field (mT)', 'measured (as stored, right axis)']);
  assert.equal(kept.data[1].length, 512);
  assert.match(await text('chart'), /^not computed: "gA": each g-value/);
  before = await type('gA-0', 2.0034);
  await settle('true', before);

  step = 'sticks';
  // The stick spectrum drawn under the spectrum leaves it in view: in the
  // pixel columns where there are sticks, how many pixels are painted in
  // the sticks' own colour, more opaque than not (the canvas is
  // transparent where nothing is drawn; a solid block of sticks: the whole
  // height of each stick; the histogram's light fill does not count, its
  // top is a pixel or two).
  before = await received();
  await drop('nitroxide-biradical.json', readFileSync(join(examples, 'nitroxide-biradical.json'), 'utf8'));
  await settle('window.spinpair.shown.fromFile === "nitroxide-biradical.json"', before);
  before = await received();
  await page.click('#sticks');
  await settle('window.spinpair.shown.sticks !== null', before);
  const perColumn = await page.evaluate(() => {
    const canvas = document.querySelector('#chart canvas');
    const { data: px } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const painted = new Array(canvas.width).fill(0);
    for (let i = 0; i < px.length; i += 4)
      if (px[i + 3] > 128 && px[i + 1] > px[i] + 40 && px[i + 1] > px[i + 2] + 40) painted[(i / 4) % canvas.width] += 1;
    const columns = painted.filter((n) => n > 0);
    return { columns: columns.length, mean: columns.reduce((a, b) => a + b, 0) / columns.length };
  });
  console.log(`web: the stick spectrum paints ${perColumn.mean.toFixed(1)} pixels in each of the ${perColumn.columns} columns where it has sticks`);
  assert.ok(perColumn.columns > 10 && perColumn.mean < 4, `the sticks paint ${perColumn.mean} pixels per column`);

  step = 'phone landscape';
  await page.setViewport({ width: 844, height: 390 });  // (isMobile would reload the page)
  await page.waitForFunction(() => window.spinpair.drawn() && window.spinpair.chartInfo().plotHeight < 300);
  const chartBox = await page.$eval('#chart', (el) => el.getBoundingClientRect().height);
  const info = await page.evaluate(() => window.spinpair.chartInfo());
  console.log(`web: at 844 x 390 the chart is ${chartBox.toFixed(0)} px high, its y label "${info.yLabel}" ` +
              `${info.labelWidth.toFixed(0)} px along a plot of ${info.plotHeight.toFixed(0)} px`);
  assert.ok(chartBox <= 390, `the chart is ${chartBox} px high on a screen of 390`);
  assert.ok(info.labelWidth <= info.plotHeight, `the y label (${info.labelWidth} px) is longer than the plot (${info.plotHeight} px)`);
  mkdirSync(shots, { recursive: true });
  await page.evaluate(() => document.getElementById('chart').scrollIntoView());
  await page.screenshot({ path: join(shots, 'phone-landscape.png') });

  step = 'console';
  assert.deepEqual(problems, []);
} catch (e) {
  console.error(`web: page traps test failed at "${step}"`);
  try {
    const pages = await browser.pages();
    console.error(await pages[pages.length - 1].evaluate(() => JSON.stringify({ status: document.getElementById('status').textContent,
      busy: window.spinpair.busy, received: window.spinpair.received, pending: window.spinpair.pending(),
      shown: window.spinpair.shown && { preview: window.spinpair.shown.preview, fromFile: window.spinpair.shown.fromFile } })));
  } catch {
    // the page itself is gone
  }
  throw e;
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

function median(a) {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
