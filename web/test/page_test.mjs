// The page in headless Chromium (puppeteer-core, Debian's chromium):
//   node page_test.mjs SITE_DIR SCREENSHOT.png
// SITE_DIR is the bundled page (web/build.mjs), served here on a free port.
// Drives it as a user would and reads back the data the chart drew
// (window.spinpair.drawn()):
//  - the horns of like spins 15 angstrom apart against the point-dipole
//    Pake pattern (computed here, broadened by the same line);
//  - J moved by dragging its slider: previews while dragging, the converged
//    spectrum after; no change for like spins, a change for unlike ones;
//  - a bad value: the core's message next to its input, nothing computed;
//  - a computation of minutes abandoned when the inputs move on;
//  - a configuration dropped on the page; a measured spectrum loaded
//    (BES3T pair and text) and drawn scaled; the downloads; the sticks;
//  - no error on the console; a screenshot at the end.
// Prints the computation times it saw (the page's own measurements).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from '../serve.mjs';
import { dipolarField_mT, broadenedHorn } from './load_module.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [site, screenshot] = process.argv.slice(2).map((p) => resolve(p));
const data = join(here, 'data');

let server = await serve(site);
const port = server.address().port;
const url = `http://127.0.0.1:${port}/`;
// The server again on the same port, after the test has taken it away.
const reopen = async () => { server = await serve(site, port); };
const profile = mkdtempSync(join(tmpdir(), 'spinpair-chromium-'));
const downloads = mkdtempSync(join(tmpdir(), 'spinpair-downloads-'));
const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
              '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await puppeteer.launch({ executablePath, args, headless: true });
const timings = [];
let step = '';

try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  // Everything the page needs is fetched while it loads; afterwards nothing.
  let loaded = false;
  const requestsAfterLoad = [];
  page.on('request', (r) => { if (loaded && !/^(blob|data):/.test(r.url())) requestsAfterLoad.push(r.url()); });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

  // Waits until the page is idle with a converged spectrum (and `extra` holds).
  const settle = (extra = 'true', since = null) =>
    page.waitForFunction(`(() => { const s = window.spinpair; return s.shown && !s.busy && !s.shown.preview &&
      ${since === null ? 'true' : `s.received > ${since}`} && (${extra}); })()`, { timeout: 60000 });
  const received = () => page.evaluate(() => window.spinpair.received);
  const shown = () => page.evaluate(() => ({ ...window.spinpair.shown, field: Array.from(window.spinpair.shown.field),
                                               intensity: Array.from(window.spinpair.shown.intensity) }));
  const drawn = () => page.evaluate(() => window.spinpair.drawn());
  const measured = () => page.evaluate(() => ({ ...window.spinpair.measured, field: Array.from(window.spinpair.measured.field),
                                                  intensity: Array.from(window.spinpair.measured.intensity) }));
  // A box set and committed as a user does: select its text, type, leave it.
  const type = async (id, text) => {
    await page.click(`#${id}`, { clickCount: 3 });
    if (String(text) === '') await page.keyboard.press('Backspace');
    else await page.keyboard.type(String(text));
    await page.keyboard.press('Tab');
  };
  const typeAll = async (pairs) => {
    const before = await received();
    for (const [id, text] of pairs) await type(id, text);
    return before;
  };
  const choose = async (id, value) => {
    const before = await received();
    await page.select(`#${id}`, String(value));
    return before;
  };
  // What does not fit: a value box whose text is cut, a title and its
  // unit that touch (or overlap), anything wider than the screen.
  const unfit = () => page.evaluate(() => {
    const bad = [];
    for (const el of document.querySelectorAll('input[type=text]'))
      if (el.offsetParent && el.scrollWidth > el.clientWidth + 1) bad.push(`#${el.id} cuts "${el.value}"`);
    for (const t of document.querySelectorAll('.control > .title')) {
      const [name, unit] = t.children;
      if (!unit.textContent) continue;
      const a = name.getBoundingClientRect(), b = unit.getBoundingClientRect();
      if (!(b.left >= a.right + 6 || b.top >= a.bottom - 1)) bad.push(`"${name.textContent}" runs into "${unit.textContent}"`);
    }
    if (document.documentElement.scrollWidth > window.innerWidth) bad.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    return bad;
  });
  const took = async (what) => timings.push([what, (await page.evaluate(() => window.spinpair.shown.ms))]);

  step = 'load';
  await page.goto(url);
  await settle();
  loaded = true;
  await took('built-in default, first after load');
  const first = await shown();
  const moduleMs = await page.evaluate(() => window.spinpair.moduleMs);
  timings.push(['module load and compile', moduleMs]);
  assert.deepEqual(first.report.config.r_angstrom, [0, 0, 15]);
  assert.deepEqual(first.report.config.gA, [2.0034, 2.0034, 2.0034]);
  for (let i = 0; i < 3; ++i) {
    const before = await received();
    await page.click('#reset');
    await settle('true', before);
    await took('built-in default, again');
  }

  step = 'horns';
  // Like spins, g 2.0034, r = 15 angstrom along z, absorption.  To first
  // order in d / B0 the two lines of a direction at theta to r lie at
  // B0 -+ (3/4) d (3 cos^2 theta - 1): the perpendicular directions (the
  // most numerous) make the horns, 1.5 d apart.  A line of FWHM w moves
  // each horn's maximum inwards; the expectation is the Pake pattern
  // broadened by the same Gaussian, integrated here over cos(theta).
  let before = await typeAll([['gA-0', 2.0034], ['gA-1', 2.0034], ['gA-2', 2.0034], ['gB-0', 2.0034], ['gB-1', 2.0034],
                              ['gB-2', 2.0034], ['r', 15], ['theta', 0], ['phi', 0]]);
  await page.select('#harmonic', '0');
  const d = dipolarField_mT(2.0034, 15);
  for (const [width, points] of [[0.1, 2048], [0.02, 8192]]) {
    before = await typeAll([['linewidth_mT', width], ['points', points]]);
    await settle(`window.spinpair.shown.report.config.linewidth_mT === ${width} && window.spinpair.shown.report.config.points === ${points} &&
                  window.spinpair.shown.report.config.harmonic === 0`, before);
    const { data: [x, y] } = await drawn();
    const horns = maxima(x, y).slice(0, 2).sort((a, b) => a.x - b.x);
    const separation = horns[1].x - horns[0].x;
    const expected = 2 * broadenedHorn(d, width);
    console.log(`web: horns ${separation.toFixed(5)} mT apart at FWHM ${width} mT; point dipole: 1.5 d = ${(1.5 * d).toFixed(5)} mT, ` +
                `broadened by the line ${expected.toFixed(5)} mT`);
    assert.ok(Math.abs(separation / expected - 1) < 0.003, `horn separation ${separation}, expected ${expected}`);
    assert.ok(Math.abs(separation / (1.5 * d) - 1) < (width > 0.05 ? 0.1 : 0.02));
  }
  before = await typeAll([['linewidth_mT', 0.1], ['points', '']]);
  await settle('window.spinpair.shown.report.config.points === 2048', before);

  step = 'J';
  // Dragging J: previews while the slider moves, the converged spectrum
  // when it is let go.  For like spins J only shifts the singlet, which
  // has no allowed line: the spectrum must not change.  For unlike spins
  // it mixes singlet and triplet: it must.
  const dragJ = async (fraction) => {
    const box = await (await page.$('#J_MHz-slider')).boundingBox();
    const y = box.y + box.height / 2, from = box.x + box.width / 2, to = box.x + box.width * fraction;
    const previews = await page.evaluate(() => window.spinpair.previews), start = await received();
    await page.mouse.move(from, y);
    await page.mouse.down();
    for (let k = 1; k <= 8; ++k) {
      await page.mouse.move(from + ((to - from) * k) / 8, y);
      await page.waitForFunction(() => !window.spinpair.busy);
    }
    await page.mouse.up();
    await settle('true', start);
    const s = await shown();
    assert.ok((await page.evaluate(() => window.spinpair.previews)) > previews, 'no preview drawn while dragging');
    assert.equal(s.report.config.J_MHz, Number(await page.$eval('#J_MHz', (el) => el.value)));
    assert.notEqual(s.report.config.J_MHz, 0);
    return s;
  };
  const reset = async () => {
    if ((await page.$eval('#J_MHz', (el) => el.value)) !== '0') {
      const b = await typeAll([['J_MHz', 0]]);
      await settle('window.spinpair.shown.report.config.J_MHz === 0', b);
    }
    await settle('window.spinpair.shown.report.config.J_MHz === 0');
    return shown();
  };
  const maxDifference = (a, b) => Math.max(...a.intensity.map((v, k) => Math.abs(v - b.intensity[k])));
  let atZero = await reset();
  let moved = await dragJ(0.7);
  assert.ok(maxDifference(atZero, moved) < 1e-9, `like spins: J changed the spectrum by ${maxDifference(atZero, moved)}`);
  before = await typeAll([['gB-0', 2.0134], ['gB-1', 2.0134], ['gB-2', 2.0134]]);
  atZero = await reset();
  moved = await dragJ(0.7);
  console.log(`web: J = ${moved.report.config.J_MHz} MHz: like spins unchanged, unlike spins (gB 2.0134) change by ` +
              `${maxDifference(atZero, moved).toFixed(3)} of the largest value`);
  assert.ok(maxDifference(atZero, moved) > 0.05);
  timings.push(['preview of the bare pair (knots 4, unrefined, 512 points), as the slider moved',
                await page.evaluate(() => window.spinpair.previewMs ?? null)]);

  step = 'bad value';
  // Out of range: the core's message next to gA, nothing computed; the
  // chart and the downloads of the earlier spectrum are gone with it.
  const results = await page.evaluate(() => window.spinpair.results);
  assert.ok(!(await page.$eval('#download-csv', (el) => el.disabled)));
  before = await typeAll([['gA-0', 50]]);
  await page.waitForFunction(`window.spinpair.received > ${before} && !window.spinpair.busy`);
  const message = await page.$eval('#error-gA', (el) => el.textContent);
  assert.equal(message, 'each g-value must have a magnitude from 0.1 to 20');
  assert.ok(await page.$eval('#control-gA', (el) => el.classList.contains('bad')));
  assert.equal(await page.evaluate(() => window.spinpair.results), results);
  assert.equal(await drawn(), null);
  assert.equal(await page.evaluate(() => window.spinpair.shown), null);
  assert.match(await page.$eval('#chart', (el) => el.textContent), /^not computed: "gA": each g-value/);
  for (const id of ['download-csv', 'download-config']) assert.ok(await page.$eval(`#${id}`, (el) => el.disabled), `${id} still offered`);
  before = await typeAll([['gA-0', 'two']]);
  await page.waitForFunction(`window.spinpair.received > ${before} && !window.spinpair.busy`);
  assert.equal(await page.$eval('#error-gA', (el) => el.textContent), 'must be a number');
  before = await typeAll([['gA-0', 2.0034]]);
  await settle('true', before);
  assert.equal(await page.$eval('#error-gA', (el) => el.textContent), '');
  assert.ok(!(await page.$eval('#download-csv', (el) => el.disabled)));
  assert.equal((await drawn()).data[0].length, 2048);

  step = 'abandoned';
  // A spectrum that takes many seconds (a million points over 100 T, a
  // Cu(II) with its nucleus), left behind by the inputs: the worker is started
  // anew and the new inputs' spectrum drawn.  Once with the server there, once with it gone and the
  // browser offline: a new worker must need nothing from the network.
  for (const network of ['online', 'offline']) {
    const restarts = await page.evaluate(() => window.spinpair.restarts);
    await choose('nuclei', 'copper');
    before = await typeAll([['field-min', 0], ['field-max', 100000], ['points', 1000000], ['linewidth_mT', 0.2]]);
    await page.waitForFunction(() => window.spinpair.busy);
    if (network === 'offline') {
      server.closeAllConnections();
      await new Promise((done) => server.close(done));
      await page.setOfflineMode(true);
    }
    await new Promise((r) => setTimeout(r, 1700));
    // The step asks for a computation still running when the inputs change.
    assert.ok(await page.evaluate(() => window.spinpair.busy), `${network}: the long spectrum ended too soon for the step`);
    before = await typeAll([['linewidth_mT', 0.1], ['field-min', ''], ['field-max', ''], ['points', '']]);
    await choose('nuclei', 'none');
    await settle('window.spinpair.shown.report.config.linewidth_mT === 0.1 && window.spinpair.shown.report.config.points === 2048 && ' +
                 'window.spinpair.shown.report.config.nucleiA === undefined', before);
    assert.ok((await page.evaluate(() => window.spinpair.restarts)) > restarts, `${network}: no restart`);
    assert.ok(await page.evaluate(() => window.spinpair.shown.report.config.field_mT[1] < 400));
    assert.match(await page.$eval('#status', (el) => el.textContent), /^converged: 2048 points/);
    if (network === 'offline') {
      await page.setOfflineMode(false);
      await reopen();
    }
  }
  assert.deepEqual(requestsAfterLoad, [], 'the page fetched after loading');

  step = 'previews with nuclei';
  // With nuclei the converged spectrum takes from half a second to a few
  // seconds here; a drag of the distance slider (moves 50 ms apart) must
  // still draw previews as it goes, each faster than the converged spectrum
  // of the same pair.  The drag goes on until five previews are drawn (20
  // moves here; at most 80, so that a slow machine is not a failure): the
  // test is that previews keep up, and their cost against the converged run,
  // not a time.
  for (const nuclei of ['nitroxides14', 'copper']) {
    before = await choose('nuclei', nuclei);
    await settle(`Array.isArray(window.spinpair.shown.report.config.nucleiA)`, before);
    const fullMs = await page.evaluate(() => window.spinpair.shown.ms);
    const times = await page.evaluate(() => window.spinpair.previewTimes.length);
    const slider = await (await page.$('#r-slider')).boundingBox();
    const y = slider.y + slider.height / 2, from = slider.x + slider.width * 0.2, to = slider.x + slider.width * 0.3;
    const start = await received();
    await page.mouse.move(from, y);
    await page.mouse.down();
    let moves = 0;
    for (let k = 1; k <= 80; ++k) {
      await page.mouse.move(from + ((to - from) * k) / 20, y);  // on past `to`, to 0.6 of the slider
      await new Promise((r) => setTimeout(r, 50));
      moves = k;
      if (k >= 20 && (await page.evaluate(() => window.spinpair.previewTimes.length)) - times >= 5) break;
    }
    const during = (await page.evaluate(() => window.spinpair.previewTimes)).slice(times);
    await page.mouse.up();
    await settle('true', start);
    const slowest = Math.max(...during);
    console.log(`web: ${nuclei}: converged in ${fullMs.toFixed(0)} ms; ${during.length} previews in a drag of ${moves} moves, ` +
                `${Math.min(...during).toFixed(0)} to ${slowest.toFixed(0)} ms (${(await page.$eval('#status', (el) => el.textContent))})`);
    timings.push([`preview with nuclei (${nuclei}), slowest`, slowest]);
    assert.ok(during.length >= 5, `${nuclei}: ${during.length} previews while dragging`);
    assert.ok(slowest < fullMs, `${nuclei}: a preview took ${slowest} ms, the converged spectrum ${fullMs} ms`);
  }
  before = await typeAll([['r', 15]]);
  await settle('window.spinpair.shown.report.config.r_angstrom[2] === 15', before);
  before = await choose('nuclei', 'none');
  await settle('window.spinpair.shown.report.config.nucleiA === undefined', before);

  step = 'nuclei and temperature';
  // Two 14N nitroxides: the hyperfine pattern replaces the bare pair's
  // spectrum; a bad temperature is reported next to its box, a good one
  // computes; then back to the bare pair.
  const bare = (await shown()).intensity;
  before = await choose('nuclei', 'nitroxides14');
  await settle('Array.isArray(window.spinpair.shown.report.config.nucleiA)', before);
  const split = (await shown()).intensity;
  assert.ok(split.some((y, k) => Math.abs(y - bare[k]) > 0.1), 'the nuclei changed nothing');
  before = await typeAll([['temperature', 'cold']]);
  await page.waitForFunction(`window.spinpair.received > ${before} && !window.spinpair.busy`);
  assert.equal(await page.$eval('#error-temperature', (el) => el.textContent), 'must be a number');
  before = await typeAll([['temperature', 5]]);
  await settle('window.spinpair.shown.report.config.temperature_K === 5', before);
  before = await typeAll([['temperature', '']]);
  await settle('window.spinpair.shown.report.config.temperature_K === undefined', before);
  before = await choose('nuclei', 'none');
  await settle('window.spinpair.shown.report.config.nucleiA === undefined', before);

  step = 'dropped configuration';
  const drop = async (name, text) => {
    const b = await received();
    await page.evaluate((n, t) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([t], n, { type: 'application/json' }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, name, text);
    return b;
  };
  const cu = readFileSync(join(here, '../../examples/cu-radical.json'), 'utf8');
  before = await drop('cu-radical.json', cu);
  await settle('true', before);
  const dropped = await shown();
  assert.equal(dropped.config, cu);
  assert.deepEqual(dropped.report.config.field_mT, [290, 350]);
  assert.deepEqual(await Promise.all(['gA-0', 'gA-2', 'r', 'theta', 'points'].map((id) => page.$eval(`#${id}`, (el) => el.value))),
                   ['2.05', '2.25', String(+Math.hypot(4, 6).toPrecision(12)), String(+((Math.atan2(4, 6) * 180) / Math.PI).toPrecision(12)), '4096']);
  assert.deepEqual((await page.evaluate(() => window.spinpair.drawn())).data[0].length, 4096);
  // Long numbers from the file are seen whole in their boxes.
  assert.deepEqual(await unfit(), []);
  // A fit's configuration: the model simulated, the fit block set aside
  // with a note, and later edits computed (the block is not sent again).
  const fitConfig = JSON.parse(readFileSync(join(here, '../../examples/fit/biradical-fit.json'), 'utf8'));
  before = await drop('biradical-fit.json', JSON.stringify(fitConfig));
  await settle('true', before);
  assert.deepEqual((await shown()).report.config.r_angstrom, fitConfig.r_angstrom);
  assert.deepEqual((await shown()).report.config.gB, fitConfig.gB);
  assert.equal((await shown()).report.config.fit, undefined);
  assert.match(await page.$eval('#file-note', (el) => el.textContent), /"fit" block is ignored here/);
  before = await typeAll([['linewidth_mT', 0.3]]);
  await settle('window.spinpair.shown.report.config.linewidth_mT === 0.3', before);
  assert.deepEqual((await shown()).report.config.gB, fitConfig.gB);
  // The same through the button.
  before = await received();
  await (await page.$('#config-file')).uploadFile(join(here, '../../examples/like-spin-biradical.json'));
  await settle('true', before);
  assert.deepEqual((await shown()).report.config.r_angstrom, [0, 10, 14]);
  assert.equal(await page.$eval('#J_MHz', (el) => el.value), '10');
  before = await drop('bad.json', '{"gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 0.5]}');
  await page.waitForFunction(`window.spinpair.received > ${before} && !window.spinpair.busy`);
  assert.equal(await page.$eval('#error-r', (el) => el.textContent), 'the distance must be from 1 to 1000 angstrom');
  assert.equal(await page.$eval('#r', (el) => el.value), '0.5');

  step = 'measured spectrum';
  before = await received();
  await page.click('#reset');
  await settle('true', before);
  const input = await page.$('#measured-file');
  const loadMeasured = async (files) => {
    const b = await received();
    await input.uploadFile(...files.map((f) => join(data, f)));
    await page.waitForFunction(`window.spinpair.received > ${b} && !window.spinpair.busy`);
  };
  await loadMeasured(['pake.DSC', 'pake.DTA']);
  const dta = readFileSync(join(data, 'pake.DTA'));
  const stored = Array.from({ length: dta.length / 8 }, (_, k) => dta.readDoubleBE(8 * k));
  const overlay = await measured();
  assert.equal(overlay.field.length, stored.length);
  stored.forEach((v, k) => assert.ok(Math.abs(overlay.intensity[k] - (overlay.scale * v + overlay.offset)) < 1e-12));
  const chartData = await drawn();
  assert.deepEqual(chartData.labels, ['field (mT)', 'simulation', 'measured (scaled)']);
  assert.equal(chartData.data[2].filter((v) => v != null).length, stored.length);
  // The synthetic Pake spectrum (web/test/data/make_measured.py) and the
  // simulation of the same pair overlap in field and fit with a positive
  // scale.  What the fit leaves is mostly a shift of 0.019 mT: the file
  // puts B0 = h nu / (g muB) with CODATA's muB/h, the libraries' muB/hc
  // (4.668909e-5 cm^-1/G) is 57 ppm larger; a spectrum misplaced by a
  // linewidth or more leaves about all of the simulation (residual near 1).
  const fit = residual(await shown(), overlay);
  console.log(`web: measured BES3T pair drawn at ${overlay.scale.toPrecision(3)} x data, rms residual ${fit.toFixed(3)} of the simulation's rms`);
  const range = (await shown()).report.config.field_mT;
  assert.equal(overlay.overlap, overlay.field.filter((b) => b >= range[0] && b <= range[1]).length);
  assert.ok(overlay.overlap > 0.8 * stored.length);
  assert.ok(overlay.scale > 0 && fit < 0.5);
  assert.match(await page.$eval('#measured-status', (el) => el.textContent), /pake\.DSC: 1024 points.*9\.5 GHz, modulation 0\.1 mT/);
  // Absorption against the stored first derivative: no scale makes one the
  // other, so the data are drawn as stored, on their own axis.
  before = await choose('harmonic', 0);
  await settle('window.spinpair.shown.report.config.harmonic === 0', before);
  const own = await measured(), ownChart = await drawn();
  assert.equal(own.scaled, false);
  assert.deepEqual(ownChart.labels, ['field (mT)', 'simulation', 'measured (as stored, right axis)']);
  assert.deepEqual(ownChart.scales, ['x', 'y', 'measured']);
  assert.deepEqual(ownChart.data[2].filter((v) => v != null), stored);
  assert.match(await page.$eval('#measured-status', (el) => el.textContent), /drawn as stored, on its own axis \(right\): /);
  console.log(`web: measured against the absorption: drawn as stored (best scale ${own.scale.toPrecision(3)}, ` +
              `residual ${own.residual.toFixed(3)})`);
  before = await choose('harmonic', 1);
  await settle('window.spinpair.shown.report.config.harmonic === 1', before);
  assert.deepEqual((await drawn()).labels, ['field (mT)', 'simulation', 'measured (scaled)']);
  await loadMeasured(['pake.csv']);
  const text = await measured();
  assert.equal(text.name, 'pake.csv');
  assert.equal(text.field.length, 512);
  assert.ok(residual(await shown(), text) < 0.5);
  await loadMeasured(['pake.DSC']);
  assert.match(await page.$eval('#measured-error', (el) => el.textContent), /choose the BES3T files together/);
  await loadMeasured(['pake.DSC', 'pake.DTA']);

  step = 'sticks and downloads';
  before = await received();
  await page.click('#sticks');
  await settle('window.spinpair.shown.sticks !== null', before);
  await took('built-in default with the stick spectrum');
  const withSticks = await page.evaluate(() => window.spinpair.shown.report);
  assert.ok(withSticks.sticks >= withSticks.stick_directions);
  await page.click('#download-csv');
  await page.click('#download-config');
  const csv = await waitForFile(join(downloads, 'spectrum.csv'));
  const config = JSON.parse(await waitForFile(join(downloads, 'spinpair.json')));
  assert.equal(csv, await page.evaluate(() => window.spinpair.shown.csv));
  assert.ok(csv.startsWith('field_mT,intensity\n') && csv.trim().split('\n').length === 2049);
  assert.deepEqual(config, withSticks.config);

  step = 'narrow screen';
  // 400 px wide, 800 high: the chart first, whole on the first screen;
  // nothing wider than the screen, no cut or run-together labels.
  await page.setViewport({ width: 400, height: 800 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => window.spinpair.drawn() && document.querySelector('#chart .uplot').getBoundingClientRect().width < 400);
  const chartBox = await page.$eval('#chart', (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; });
  console.log(`web: at 400 x 800 the chart spans ${chartBox.top.toFixed(0)} to ${chartBox.bottom.toFixed(0)} px`);
  assert.ok(chartBox.top < 200 && chartBox.bottom <= 800, `chart at ${JSON.stringify(chartBox)}`);
  assert.deepEqual(await unfit(), []);
  await page.screenshot({ path: screenshot.replace(/\.png$/, '-narrow.png') });
  await page.setViewport({ width: 1280, height: 900 });
  await page.waitForFunction(() => document.querySelector('#chart .uplot').getBoundingClientRect().width > 500);
  assert.deepEqual(await unfit(), []);

  step = 'console';
  assert.deepEqual(problems, []);
  await page.evaluate(() => window.scrollTo(0, 0));
  mkdirSync(dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot });
  console.log(`web: screenshot ${screenshot}`);
  for (const [what, ms] of timings) console.log(`web: ${what}: ${ms === null ? '-' : `${ms.toFixed(1)} ms`}`);
} catch (e) {
  console.error(`web: page test failed at "${step}"`);
  try {
    const pages = await browser.pages();
    console.error(await pages[pages.length - 1].evaluate(() => JSON.stringify({ status: document.getElementById('status').textContent,
      busy: window.spinpair.busy, received: window.spinpair.received, restarts: window.spinpair.restarts,
      previewTimes: window.spinpair.previewTimes, shown: window.spinpair.shown && { preview: window.spinpair.shown.preview, ms: window.spinpair.shown.ms } })));
  } catch {
    // the page itself is gone
  }
  throw e;
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(downloads, { recursive: true, force: true });
}

// Local maxima, largest first, each refined by the parabola through its
// point and their neighbours.
function maxima(x, y) {
  const found = [];
  for (let i = 1; i + 1 < y.length; ++i) {
    if (y[i] > y[i - 1] && y[i] >= y[i + 1]) {
      const curvature = y[i - 1] - 2 * y[i] + y[i + 1];
      const offset = curvature < 0 ? (0.5 * (y[i - 1] - y[i + 1])) / curvature : 0;
      found.push({ x: x[i] + offset * (x[i + 1] - x[i]), y: y[i] });
    }
  }
  return found.sort((a, b) => b.y - a.y);
}

// RMS of (simulation - scaled measured) over the measured fields inside the
// simulation's range, relative to the simulation's RMS there.
function residual(sim, measured) {
  let n = 0, r2 = 0, s2 = 0, j = 0;
  const x = sim.field, y = sim.intensity;
  measured.field.forEach((b, i) => {
    if (b < x[0] || b > x[x.length - 1]) return;
    while (j < x.length - 2 && x[j + 1] < b) ++j;
    const s = y[j] + ((b - x[j]) / (x[j + 1] - x[j])) * (y[j + 1] - y[j]);
    n += 1; r2 += (s - measured.intensity[i]) ** 2; s2 += s * s;
  });
  return Math.sqrt(r2 / s2);
}

async function waitForFile(path) {
  for (let i = 0; i < 100; ++i) {
    if (existsSync(path) && !readdirSync(dirname(path)).some((f) => f.endsWith('.crdownload'))) return readFileSync(path, 'utf8');
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no download ${path}`);
}
