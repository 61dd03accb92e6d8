// The console in a real browser: Debian's chromium, headless, driven by playwright-core over
// its DevTools protocol. On a root with a known trail it opens each page, checks that the
// charts are drawn, that the counts match the trail, that a filter narrows them, that a click
// on a bar lists its records, that names with markup stay text, and that the live page
// receives a record made while it is open; a screenshot of each page goes into the build
// folder.
//
//   node browser_test.mjs SDOC_BINARY WORK_DIR [SCREENSHOT_DIR]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [sdoc, work, shots = work] = process.argv.slice(2);
if (!sdoc || !work) {
  console.error('usage: node browser_test.mjs SDOC_BINARY WORK_DIR [SCREENSHOT_DIR]');
  process.exit(2);
}
const root = path.join(work, 'root');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
fs.mkdirSync(shots, { recursive: true });

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok    ' : 'WRONG ') + what);
  if (!ok) failures += 1;
}
const tool = (...args) => execFileSync(sdoc, ['--root', root, ...args], { encoding: 'utf8' });

// The root: the demo's files and trail, then a known hour of records on 2026-12-20 (frames
// as the writers make them) and the error log's report of one of them.
execFileSync(sdoc, ['demo', '--root', root], { stdio: 'ignore' });
const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function frame(seq, record) {
  const f = Buffer.alloc(352);
  f.write('SDAR', 0, 'latin1');
  f.writeBigUInt64LE(BigInt(seq), 4);
  f.writeUInt16LE(325, 12);
  record.copy(f, 14);
  f.writeUInt32LE(crc32(f.subarray(0, 344)), 344);
  f.write('END\n', 348, 'latin1');
  return f;
}
const pad = (n, w = 2) => String(n).padStart(w, '0');
const fixture = [];
const routines = ['Sdoca01', 'Sdoca02', 'Sdoca03', 'Sdoca11', 'Sdoca17'];
const reported = { 100: 85, 300: 85, 301: 2, 500: 2 };  // statuses reported while they ran
let errorLog = '';
for (let i = 0; i < 720; i++) {
  const t = i * 5, minute = Math.floor(t / 60), second = t % 60;
  const stamp = `20261220${pad(10)}${pad(minute)}${pad(second)}`;
  // Now and then a get next: its record names no routine; its failure is in the error log.
  const getNext = i % 41 === 7;
  const routine = getNext ? '' : routines[(i * 7 + (i >> 4)) % routines.length];
  const user = i % 50 === 0 ? '<script>alert(1)</script>' : i % 2 ? 'CLERK1' : 'CLERK2';
  const r = Buffer.alloc(325, ' ');
  r.write(user.slice(0, 18), 0, 'latin1');
  r.write('T' + (i % 3), 18, 'latin1');
  r.write(stamp + '00', 26, 'latin1');
  r.write(stamp + '50', 42, 'latin1');
  r.write(routine, 262, 'latin1');
  r.write('000000000', 290, 'latin1');
  for (const at of [303, 310, 317]) r.write('0000000', at, 'latin1');
  if (i % 4 === 0) r.write('0000001', 303, 'latin1');
  if (i % 9 === 0) r.write('0000001', 310, 'latin1');
  fixture.push({ seq: 1000000 + i, routine: routine.toUpperCase(), user, status: reported[i], getNext });
  fs.appendFileSync(path.join(root, '_sdoc', 'audit.log'), frame(1000000 + i, r));
  if (getNext) {
    errorLog += `2026-12-20 10:${pad(minute)}:${pad(second)}.20 FERRMSG routine "SDOCA15 " operation 6 status 8: end of file\n`;
  }
  if (reported[i]) {
    errorLog += `2026-12-20 10:${pad(minute)}:${pad(second)}.20 FERRMSG routine "${routine.toUpperCase()} " ` +
      `operation 5 status ${reported[i]}: ${reported[i] === 85 ? 'file in use' : 'I/O error'}\n`;
  }
}
fs.appendFileSync(path.join(root, '_sdoc', 'errors.log'), errorLog);
// 450 requests of SDOCA03 in one second of 2026-12-19: more than one page of records.
const crowd = [];
for (let i = 0; i < 450; i++) {
  const r = Buffer.alloc(325, ' ');
  r.write('CROWD', 0, 'latin1');
  r.write('2026121908000000', 26, 'latin1');
  r.write('2026121908000050', 42, 'latin1');
  r.write('Sdoca03', 262, 'latin1');
  r.write('000000000', 290, 'latin1');
  for (const at of [303, 310, 317]) r.write('0000000', at, 'latin1');
  crowd.push(frame(500000 + i, r));
}
fs.appendFileSync(path.join(root, '_sdoc', 'audit.log'), Buffer.concat(crowd));
// A data file whose name is markup.
const markupName = '<img src=x onerror=alert(2)>.DAT';
fs.copyFileSync(path.join(root, 'QORN', 'SISTEMAS', 'SDOCA01.DAT'), path.join(root, 'QORN', markupName));

// What the trail holds, as sdoc audit reads it.
const audited = JSON.parse(tool('audit', '--since', '2026-12-20', '--json'))
  .filter((r) => r.begin.startsWith('2026-12-20'));
check(audited.length === fixture.length, `sdoc audit reads the ${fixture.length} records of the known hour`);

// The console.
const server = spawn(sdoc, ['--root', root, 'serve', '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
let serverOut = '';
server.stdout.on('data', (d) => { serverOut += d; });
server.stderr.on('data', (d) => { serverOut += d; });
const url = await new Promise((resolve, reject) => {
  const t = setTimeout(() => reject(new Error('sdoc serve printed no URL: ' + serverOut)), 30000);
  const look = () => {
    const m = serverOut.match(/http:\/\/127\.0\.0\.1:\d+\//);
    if (m) { clearTimeout(t); resolve(m[0].replace(/\/$/, '')); } else setTimeout(look, 50);
  };
  look();
});

// Chromium as the project installs it: the one on PATH, headless, a fresh profile, nothing
// fetched from the network. Its sandbox needs a user other than root.
const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const profile = fs.mkdtempSync(path.join(work, 'profile-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath,
  headless: true,
  chromiumSandbox: process.geteuid() !== 0,
  viewport: { width: 1280, height: 860 },
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = browser.pages()[0] || await browser.newPage();
const dialogs = [];
page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
// Only the console itself is ever asked for anything.
const elsewhere = [];
page.on('request', (r) => {
  if (!r.url().startsWith(url) && !r.url().startsWith('http://127.0.0.1:')) elsewhere.push(r.url());
});

const loaded = async (after) => page.waitForFunction((n) => Number(document.body.dataset.loaded || 0) > n,
  after, { timeout: 15000 });
const loads = () => page.evaluate(() => Number(document.body.dataset.loaded || 0));
const drawn = (id) => page.evaluate((canvasId) => {
  const c = document.getElementById(canvasId);
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let painted = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) painted += 1;
  return painted;
}, id);
const text = (id) => page.$eval('#' + id, (e) => e.textContent);

try {
  // Activity over the known hour.
  await page.goto(url + '/');
  await loaded(0);
  await page.fill('#from', '2026-12-20T10:00:00');
  await page.fill('#to', '2026-12-20T10:59:59');
  let n = await loads();
  await page.click('#show');
  await loaded(n);
  check(Number(await text('total')) === fixture.length, `Activity counts the ${fixture.length} records of the hour`);
  check(await text('bucket') === 'second', 'an hour is shown by the second');
  check(await drawn('by-routine') > 1000, 'the chart by routine is drawn');
  check(await drawn('by-outcome') > 1000, 'the chart by outcome is drawn');
  const perRoutine = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById('by-routine'));
    const out = {};
    chart.data.datasets.forEach((d) => { out[d.label] = d.data.reduce((a, b) => a + b, 0); });
    return out;
  });
  check(perRoutine.SDOCA02 === fixture.filter((r) => r.routine === 'SDOCA02').length,
    'the bars of SDOCA02 add up to its records in the trail');
  // Each chart has a text that stands for it, for a screen reader.
  const alternatives = await page.$$eval('canvas', (cs) => cs.map((c) => [c.getAttribute('role'),
    (document.getElementById(c.getAttribute('aria-describedby') || '') || {}).textContent || '']));
  check(alternatives.length === 2 && alternatives.every(([role, t]) => role === 'img' && t.length > 0),
    'each chart of Activity is an image with a text: ' + JSON.stringify(alternatives));
  check((await text('by-routine-text')).includes('SDOCA02 ' + perRoutine.SDOCA02),
    'the text of the chart by routine gives SDOCA02\'s count: ' + await text('by-routine-text'));
  // Longer spans: a week and a month before the end, by the hour.
  for (const [button, days] of [['last-week', 7], ['last-month', 30]]) {
    n = await loads();
    await page.click('#' + button);
    await loaded(n);
    const from = new Date((await text('span-from')).slice(0, 19).replace(' ', 'T'));
    const to = new Date((await text('span-to')).slice(0, 19).replace(' ', 'T'));
    check(await text('bucket') === 'hour' && Math.round((to - from) / 86400000) === days,
      `${button} shows ${days} days by the hour: ${await text('span-from')} .. ${await text('span-to')}`);
  }
  await page.fill('#from', '2026-12-20T10:00:00');
  await page.fill('#to', '2026-12-20T10:59:59');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  const locked = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById('by-outcome'));
    const d = chart.data.datasets.find((x) => x.label === 'in use');
    return d ? d.data.reduce((a, b) => a + b, 0) : -1;
  });
  check(locked === 2, 'the requests that reported 85 are counted in use');
  const outcomes = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById('by-outcome'));
    const out = {};
    chart.data.datasets.forEach((d) => { out[d.label] = d.data.reduce((a, b) => a + b, 0); });
    return out;
  });
  const getNexts = fixture.filter((r) => r.getNext).length;
  check(outcomes['not recorded'] === getNexts && outcomes.ok === fixture.length - getNexts - 4,
    `the ${getNexts} get nexts are "not recorded", never ok: ` + JSON.stringify(outcomes));

  // A filter narrows.
  await page.selectOption('#routine', 'SDOCA02');
  await page.fill('#user', 'CLERK1');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  const narrowed = fixture.filter((r) => r.routine === 'SDOCA02' && r.user.includes('CLERK1')).length;
  check(Number(await text('total')) === narrowed, `routine SDOCA02 and user CLERK1 narrow it to ${narrowed}`);
  await page.selectOption('#routine', '');
  await page.fill('#user', '');
  n = await loads();
  await page.click('#show');
  await loaded(n);

  // Two hours by the minute, for the picture.
  await page.fill('#from', '2026-12-20T09:30:00');
  await page.fill('#to', '2026-12-20T11:29:59');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  await page.screenshot({ path: path.join(shots, 'activity.png'), fullPage: false });
  await page.fill('#from', '2026-12-20T10:00:00');

  // A click on the bar of 10:00:00 lists its records, the user with markup as text (two
  // minutes of bars, wide enough to click).
  await page.fill('#to', '2026-12-20T10:01:59');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  const point = await page.evaluate(() => {
    const canvas = document.getElementById('by-routine');
    const chart = Chart.getChart(canvas);
    const set = chart.data.datasets.findIndex((d) => d.label === 'SDOCA01');
    const bar = chart.getDatasetMeta(set).data[0];
    const box = canvas.getBoundingClientRect();
    return { x: box.left + bar.x, y: box.top + (bar.y + bar.base) / 2 };
  });
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction(() => document.getElementById('records').dataset.matched !== undefined,
    null, { timeout: 10000 });
  const rows = await page.$$eval('#records tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  check(rows.length === 1 && rows[0][0] === '1000000' && rows[0][5] === '<script>alert(1)</',
    'a click on a bar lists its record, its user field shown as text');
  check(await page.$$eval('#records script, #records img', (e) => e.length) === 0, 'no markup from the trail in the page');
  await page.screenshot({ path: path.join(work, 'activity-records.png'), fullPage: true });

  // More records than one page holds: 200 at a time, and the next ones on request.
  await page.fill('#from', '2026-12-19T08:00:00');
  await page.fill('#to', '2026-12-19T08:00:59');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  const crowdBar = await page.evaluate(() => {
    const canvas = document.getElementById('by-routine');
    const chart = Chart.getChart(canvas);
    const set = chart.data.datasets.findIndex((d) => d.label === 'SDOCA03');
    const bar = chart.getDatasetMeta(set).data[0];
    const box = canvas.getBoundingClientRect();
    return { x: box.left + bar.x, y: box.top + (bar.y + bar.base) / 2 };
  });
  await page.evaluate(() => { delete document.getElementById('records').dataset.matched; });
  await page.mouse.click(crowdBar.x, crowdBar.y);
  await page.waitForFunction(() => document.getElementById('records').dataset.matched !== undefined, null, { timeout: 10000 });
  const firstSeqs = () => page.$$eval('#records tbody tr', (trs) => trs.map((tr) => Number(tr.cells[0].textContent)));
  let seqs = await firstSeqs();
  check(seqs.length === 200 && seqs[0] === 500000 && (await text('records-title')).startsWith('Records: 1 to 200 of 450'),
    'a bar of 450 records lists the first 200: ' + await text('records-title'));
  const nextPage = async (offset) => {
    await page.click('#records-next');
    await page.waitForFunction((o) => document.getElementById('records').dataset.offset === String(o), offset, { timeout: 10000 });
  };
  await nextPage(200);
  seqs = await firstSeqs();
  check(seqs.length === 200 && seqs[0] === 500200, 'the next page lists the next 200');
  await nextPage(400);
  seqs = await firstSeqs();
  check(seqs.length === 50 && seqs[49] === 500449 && await page.$eval('#records-next', (b) => b.hidden),
    'the last page lists the last 50, and no next page is offered');

  // The latest request of SDOCA01 in the trail, before the session below adds one.
  const lastOfA01 = JSON.parse(tool('audit', '--json')).filter((r) => r.routine.trim().toUpperCase() === 'SDOCA01')
    .map((r) => r.begin).sort().pop();
  // Files: every data file, with the counts the record manager gives, and who holds it: a
  // session that keeps SDOCA01's file open.
  const session = spawn(sdoc, ['--root', root, 'session'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let sessionOut = '';
  session.stdout.on('data', (d) => { sessionOut += d; });
  session.stdin.write('SDOCA01 get-first\n');
  await new Promise((resolve) => { const look = () => (sessionOut.includes('status') ? resolve() : setTimeout(look, 50)); look(); });
  await page.goto(url + '/files');
  await page.waitForFunction((pid) => [...document.querySelectorAll('#files tbody tr')]
    .some((tr) => tr.cells[0].textContent === 'SDOCA01' && tr.cells[6].textContent.startsWith(String(pid) + ' ')),
  session.pid, { timeout: 15000 }).then(() => check(true, 'Files shows the session that holds SDOCA01'),
    () => check(false, 'Files shows the session that holds SDOCA01'));
  const files = await page.$$eval('#files tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  const a01 = files.find((r) => r[0] === 'SDOCA01');
  const stat = JSON.parse(tool('stat', 'SDOCA01', '--json'));
  check(a01 && Number(a01[3]) === stat.records, `Files shows SDOCA01 with its ${stat.records} records`);
  check(files.some((r) => r[2].endsWith(markupName)), 'a file name with markup is shown as text');
  // The session's own request may have reached the trail meanwhile: the last request is one
  // of SDOCA01's in the trail, the one before the session or a later one.
  const beginsOfA01 = JSON.parse(tool('audit', '--json')).filter((r) => r.routine.trim().toUpperCase() === 'SDOCA01')
    .map((r) => r.begin);
  check(a01 && a01[5] >= lastOfA01 && beginsOfA01.includes(a01[5]),
    `Files gives SDOCA01's last request in the trail, ${lastOfA01} or later: ${a01 && a01[5]}`);
  check((await text('files-chart-text')).includes('SDOCA01 ' + stat.records), 'the chart of Files has its text');
  check(await page.$$eval('#files img', (e) => e.length) === 0, 'no markup from a file name in the page');
  check(await drawn('files-chart') > 1000, 'the chart of records per file is drawn');
  await page.screenshot({ path: path.join(shots, 'files.png'), fullPage: false });

  // Errors over the same hour.
  await page.goto(url + '/errors');
  await loaded(0);
  await page.fill('#from', '2026-12-20T10:00:00');
  await page.fill('#to', '2026-12-20T10:59:59');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  const reports = fixture.filter((r) => r.getNext || r.status);
  check(Number(await text('total')) === reports.length, `Errors counts the ${reports.length} reports of the hour`);
  check(await drawn('by-status') > 1000, 'the chart by status is drawn');
  check((await text('by-status-text')).includes('status 8 ' + fixture.filter((r) => r.getNext).length),
    'the text of the chart by status counts the reports: ' + await text('by-status-text'));
  const errorRows = await page.$$eval('#errors tbody tr', (trs) => trs.map((tr) => tr.cells[3].textContent));
  // Named from the record manager's table, whatever words the log line was written with.
  const named = { 2: '2 I/O error', 8: '8 invalid positioning', 85: '85 file in use' };
  check(errorRows.join(', ') === reports.map((r) => named[r.getNext ? 8 : r.status]).join(', '),
    'the reports are listed with their statuses and names, the get nexts\' failures among them');
  await page.fill('#from', '2026-12-20T09:30:00');
  await page.fill('#to', '2026-12-20T11:29:59');
  n = await loads();
  await page.click('#show');
  await loaded(n);
  await page.screenshot({ path: path.join(shots, 'errors.png'), fullPage: false });

  // Live: requests made while the page is open arrive: the session's, which waits in its
  // spool while the session runs, and one of another process.
  await page.goto(url + '/live');
  await loaded(0);
  let before = Number(await text('live-count'));
  session.stdin.write('SDOCA04 get-first\n');
  await page.waitForFunction((b) => Number(document.getElementById('live-count').textContent) > b, before,
    { timeout: 15000 });
  check((await page.$$eval('#live tbody tr.fresh', (trs) => trs.map((tr) => tr.cells[2].textContent)))
    .includes('SDOCA04'), 'Live shows the request of a running session');
  session.stdin.end();
  await new Promise((resolve) => session.on('exit', resolve));
  before = Number(await text('live-count'));
  tool('call', 'SDOCA01', 'get-first');
  await page.waitForFunction((b) => Number(document.getElementById('live-count').textContent) > b, before,
    { timeout: 15000 });
  const fresh = await page.$$eval('#live tbody tr.fresh', (trs) => trs.map((tr) => tr.cells[2].textContent));
  check(fresh.includes('SDOCA01'), 'Live shows the request of SDOCA01 made while it was open');
  // A burst: 3,000 records at once. Live counts every one, and its chart shows the rate as it
  // was, not as fast as a list can be sent.
  before = Number(await text('live-count'));
  const burst = [];
  for (let i = 0; i < 3000; i++) {
    const r = Buffer.alloc(325, ' ');
    r.write('BURST', 0, 'latin1');
    r.write('2026122112000000', 26, 'latin1');
    r.write('2026122112000001', 42, 'latin1');
    r.write('Sdoca11', 262, 'latin1');
    r.write('000000000', 290, 'latin1');
    for (const at of [303, 310, 317]) r.write('0000000', at, 'latin1');
    burst.push(frame(3000000 + i, r));
  }
  fs.appendFileSync(path.join(root, '_sdoc', 'audit.log'), Buffer.concat(burst));
  await page.waitForFunction((b) => Number(document.getElementById('live-count').textContent) >= b + 3000,
    before, { timeout: 15000 }).catch(() => {});
  check(Number(await text('live-count')) === before + 3000,
    `Live counts the 3000 records of a burst: ${Number(await text('live-count')) - before}`);
  const peak = await page.evaluate(() => Math.max(...Chart.getChart(document.getElementById('live-chart')).data.datasets[0].data));
  check(peak >= 1000, `the live chart shows the burst's rate (${peak} in one second)`);
  check(await page.$$eval('#live tbody tr', (trs) => trs.length) <= 500, 'Live lists no more rows than it keeps');
  await page.waitForTimeout(1500);
  check(await drawn('live-chart') > 100, 'the live chart is drawn');
  check((await text('live-chart-text')).includes('records in the last minute'), 'the live chart has its text');
  await page.screenshot({ path: path.join(shots, 'live.png'), fullPage: false });

  // A trail the console cannot read (here a link, which it does not follow; a stopped server
  // alike): Activity says why, in place of counts that would read as none.
  const trailFile = path.join(root, '_sdoc', 'audit.log');
  fs.renameSync(trailFile, trailFile + '.kept');
  fs.symlinkSync(trailFile + '.kept', trailFile);
  await page.goto(url + '/');
  await page.waitForFunction(() => !document.getElementById('message').hidden, null, { timeout: 15000 })
    .catch(() => {});
  const message = await page.$eval('#message', (m) => (m.hidden ? '' : m.textContent));
  check(message.includes('symbolic link') && await text('total') === '-',
    'Activity on a trail it cannot read shows the reason, not 0 requests: ' + message);
  fs.unlinkSync(trailFile);
  fs.renameSync(trailFile + '.kept', trailFile);

  // With a token: the address once with ?token= sets the cookie that every later request of
  // the page (its script, its data, its live stream) carries, and the token leaves the address.
  const token = 'browser-test-token-0123456789';
  fs.writeFileSync(path.join(work, 'token'), token + '\n');
  const guarded = spawn(sdoc, ['--root', root, 'serve', '--listen', '127.0.0.1:0', '--token-file',
    path.join(work, 'token')], { stdio: ['ignore', 'pipe', 'pipe'] });
  let guardedOut = '';
  guarded.stdout.on('data', (d) => { guardedOut += d; });
  guarded.stderr.on('data', (d) => { guardedOut += d; });
  const guardedUrl = await new Promise((resolve) => {
    const look = () => { const m = guardedOut.match(/http:\/\/127\.0\.0\.1:\d+/); if (m) resolve(m[0]); else setTimeout(look, 50); };
    look();
  });
  const denied = await page.goto(guardedUrl + '/live');
  check(denied.status() === 401, 'without the token the console answers 401');
  await page.goto(guardedUrl + '/live?token=' + token);
  await loaded(0);
  check(page.url() === guardedUrl + '/live', 'the token left the address: ' + page.url());
  check(Number(await text('trail-records')) > 0, 'with the token the live page gets its data');
  guarded.kill('SIGINT');
  await new Promise((resolve) => guarded.on('exit', resolve));
  check(!guardedOut.includes(token), 'the token is in nothing the console printed');

  check(dialogs.length === 0, 'no script from the data ran (no dialog opened)' + (dialogs.length ? ': ' + dialogs : ''));
  check(pageErrors.length === 0, 'no script error in the pages' + (pageErrors.length ? ': ' + pageErrors : ''));
  check(elsewhere.length === 0, 'nothing asked of another address' + (elsewhere.length ? ': ' + elsewhere : ''));
} catch (e) {
  check(false, 'the browser test ran through: ' + e.stack);
  await page.screenshot({ path: path.join(work, 'failure.png') }).catch(() => {});
} finally {
  await browser.close();
  server.kill('SIGINT');
  const code = await new Promise((resolve) => server.on('exit', (c) => resolve(c)));
  check(code === 0, 'sdoc serve ends cleanly on Ctrl-C');
}
if (failures) {
  console.error(`browser test: ${failures} check(s) WRONG; sdoc serve said:\n${serverOut}`);
  process.exit(1);
}
console.log('browser test: every check ok; screenshots in ' + shots);
