// The sdoc console's pages. Everything that comes from the data root is put into the page as
// text (textContent), never as markup.
'use strict';

const page = document.body.dataset.page;
const routineColours = {};
const palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
  '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939', '#8c6d31', '#843c39', '#7b4173',
  '#3182bd', '#e6550d', '#31a354', '#756bb1', '#636363', '#6baed6', '#fd8d3c', '#74c476',
  '#9e9ac8', '#969696'];
const outcomeColours = { 'ok': '#2ca02c', 'in use': '#ff7f0e', 'error': '#d62728', 'not recorded': '#9e9e9e' };

function colourOf(name) {
  if (!(name in routineColours)) {
    routineColours[name] = palette[Object.keys(routineColours).length % palette.length];
  }
  return routineColours[name];
}

function setText(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = String(text);
}

function status(text) { setText('status', text); }

// What the console could not show goes on the page itself, in place of counts that would
// read as none: the answer's own reason (a stopped server, a trail that cannot be read).
function failed(err, counts) {
  const m = document.getElementById('message');
  m.textContent = 'Cannot show this: ' + err.message;
  m.hidden = false;
  (counts || []).forEach((id) => setText(id, '-'));
  status('');
}
function shown() { document.getElementById('message').hidden = true; }

// The text that stands for a chart to whoever cannot see it: each series' total and the
// busiest bar.
function describe(id, labels, series, unit) {
  const names = Object.keys(series);
  const totals = names.map((n) => [n, series[n].reduce((a, b) => a + b, 0)]).filter(([, t]) => t > 0);
  let busiest = -1, most = 0;
  labels.forEach((_, i) => {
    const sum = names.reduce((a, n) => a + (series[n][i] || 0), 0);
    if (sum > most) { most = sum; busiest = i; }
  });
  setText(id, totals.length === 0 ? 'No ' + unit + '.' :
    totals.map(([n, t]) => n + ' ' + t).join(', ') + ' ' + unit +
    (busiest >= 0 ? '; the most, ' + most + ', at ' + labels[busiest] : '') + '.');
}

async function getJson(url) {
  const res = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
  if (!res.ok) throw new Error((await res.text()).trim() + ' (' + res.status + ' from ' + url.split('?')[0] + ')');
  return res.json();
}

// "2026-12-22 18:30:05.12" -> "2026-12-22T18:30:05", as a datetime-local field takes it.
function toField(moment) { return moment ? moment.slice(0, 19).replace(' ', 'T') : ''; }
// A bucket's start ("2026122218300500") as the label of its bar.
function labelOf(digits, seconds) {
  const d = digits.padStart(16, '0');
  const date = d.slice(4, 6) + '-' + d.slice(6, 8);
  const hm = d.slice(8, 10) + ':' + d.slice(10, 12);
  if (seconds < 60) return hm + ':' + d.slice(12, 14);
  if (seconds < 3600) return date + ' ' + hm;
  return date + ' ' + d.slice(8, 10) + 'h';
}

function bucketName(seconds) {
  return { 1: 'second', 60: 'minute', 3600: 'hour', 86400: 'day' }[seconds] || (seconds / 86400) + ' days';
}

function row(table, cells, numeric) {
  const tr = document.createElement('tr');
  cells.forEach((c, i) => {
    const td = document.createElement('td');
    td.textContent = c === null || c === undefined ? '' : String(c);
    if (numeric && numeric.includes(i)) td.className = 'num';
    tr.appendChild(td);
  });
  table.tBodies[0].appendChild(tr);
  return tr;
}

function clear(table) { table.tBodies[0].replaceChildren(); }

function stackedBar(canvas, onClick) {
  return new Chart(canvas, {
    type: 'bar',
    data: { labels: [], datasets: [] },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } } },
      datasets: { bar: { categoryPercentage: 1, barPercentage: 0.9 } },
      plugins: { legend: { position: 'right' } },
      onClick: onClick,
    },
  });
}

function setSeries(chart, labels, series, colour) {
  chart.data.labels = labels;
  chart.data.datasets = Object.keys(series).map((name) => ({
    label: name, data: series[name], backgroundColor: colour(name), borderWidth: 0,
  }));
  chart.update();
}

function spanQuery() {
  const q = new URLSearchParams();
  const from = document.getElementById('from').value;
  const to = document.getElementById('to').value;
  if (from) q.set('from', from);
  if (to) q.set('to', to);
  return q;
}

function presets(reload) {
  const shift = (seconds) => {
    const to = document.getElementById('to').value;
    if (!to) { document.getElementById('from').value = ''; reload(); return; }
    const end = new Date(to);
    const start = new Date(end.getTime() - seconds * 1000);
    const pad = (n) => String(n).padStart(2, '0');
    document.getElementById('from').value = start.getFullYear() + '-' + pad(start.getMonth() + 1) +
      '-' + pad(start.getDate()) + 'T' + pad(start.getHours()) + ':' + pad(start.getMinutes()) +
      ':' + pad(start.getSeconds());
    reload();
  };
  document.getElementById('last-hour').addEventListener('click', () => shift(3600));
  document.getElementById('last-day').addEventListener('click', () => shift(86400));
  document.getElementById('last-week').addEventListener('click', () => shift(7 * 86400));
  document.getElementById('last-month').addEventListener('click', () => shift(30 * 86400));
  document.getElementById('span').addEventListener('submit', (e) => { e.preventDefault(); reload(); });
}

function activity() {
  const filters = ['routine', 'operation', 'outcome', 'user', 'terminal'];
  let last = null;
  const records = document.getElementById('records');
  const showRecords = async (index, extra, offset = 0) => {
    const q = new URLSearchParams();
    filters.forEach((f) => { const v = document.getElementById(f).value; if (v) q.set(f, v); });
    q.set('from', last.from);
    q.set('to', last.to);
    q.set('bucket', String(index));
    Object.entries(extra).forEach(([k, v]) => q.set(k, v));
    q.set('offset', String(offset));
    const data = await getJson('/api/records?' + q);
    clear(records);
    data.records.forEach((r) => row(records, [r.seq, r.begin, r.end, r.routine, r.operation,
      r.user, r.terminal, r.status === null ? r.outcome : r.outcome + ' (' + r.status + ' ' + r.status_name + ')'], [0]));
    setText('records-title', 'Records: ' + (data.shown ? (data.offset + 1) + ' to ' + (data.offset + data.shown) : 'none') +
      ' of ' + data.matched + ' from ' + data.from + ' to ' + data.to);
    records.dataset.matched = data.matched;
    records.dataset.offset = data.offset;
    const previous = document.getElementById('records-previous');
    const next = document.getElementById('records-next');
    previous.hidden = data.offset === 0;
    next.hidden = data.offset + data.shown >= data.matched;
    previous.onclick = () => showRecords(index, extra, Math.max(0, data.offset - 200)).catch((err) => status(err.message));
    next.onclick = () => showRecords(index, extra, data.offset + data.shown).catch((err) => status(err.message));
  };
  const click = (key) => (event, elements, chart) => {
    if (!elements.length) return;
    const e = elements[0];
    const extra = {};
    extra[key] = chart.data.datasets[e.datasetIndex].label;
    showRecords(e.index, extra).catch((err) => status(err.message));
  };
  const byRoutine = stackedBar(document.getElementById('by-routine'), click('routine'));
  const byOutcome = stackedBar(document.getElementById('by-outcome'), click('outcome'));
  const reload = async () => {
    const q = spanQuery();
    filters.forEach((f) => { const v = document.getElementById(f).value; if (v) q.set(f, v); });
    const data = await getJson('/api/activity?' + q);
    last = data;
    const labels = data.starts.map((s) => labelOf(s, data.bucket_seconds));
    setSeries(byRoutine, labels, data.routines, colourOf);
    setSeries(byOutcome, labels, data.outcomes, (n) => outcomeColours[n] || '#999');
    describe('by-routine-text', labels, data.routines, 'requests by routine');
    describe('by-outcome-text', labels, data.outcomes, 'requests by outcome');
    shown();
    setText('total', data.total);
    setText('trail-records', data.trail_records);
    setText('span-from', data.from);
    setText('span-to', data.to);
    setText('bucket', bucketName(data.bucket_seconds));
    if (!document.getElementById('from').value) document.getElementById('from').value = toField(data.from);
    if (!document.getElementById('to').value) document.getElementById('to').value = toField(data.to);
    const select = document.getElementById('routine');
    const have = new Set([...select.options].map((o) => o.value));
    Object.keys(data.routines).sort().forEach((r) => {
      if (!have.has(r)) { const o = document.createElement('option'); o.value = r; o.textContent = r; select.appendChild(o); }
    });
    document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
    status('');
  };
  const fail = (err) => failed(err, ['total', 'trail-records']);
  presets(() => reload().catch(fail));
  reload().catch(fail);
}

function files() {
  const table = document.getElementById('files');
  const chart = new Chart(document.getElementById('files-chart'), {
    type: 'bar',
    data: { labels: [], datasets: [{ label: 'records', data: [], backgroundColor: '#1f77b4' }] },
    options: { animation: false, responsive: true, maintainAspectRatio: false,
      scales: { y: { beginAtZero: true, ticks: { precision: 0 } } }, plugins: { legend: { display: false } } },
  });
  const size = (n) => n === null ? '' : n < 10240 ? n + ' B' : n < 10485760 ? (n / 1024).toFixed(0) + ' KiB' : (n / 1048576).toFixed(1) + ' MiB';
  const reload = async () => {
    const data = await getJson('/api/files');
    clear(table);
    let records = 0, count = 0;
    const shown = data.files.filter((f) => f.records !== null || f.state !== 'no file yet');
    shown.forEach((f) => {
      const held = !f.holders_known ? '' : f.holders.length === 0 ? '-' :
        f.holders.map((h) => h.pid + ' ' + h.program + ' (' + h.mode + (h.records ? ', ' + h.records + ' locked' : '') + ')').join('\n');
      row(table, [f.routine, f.path, f.file, f.records === null ? f.state : f.records, size(f.bytes),
        f.last_request, held], [3]);
      if (f.records !== null) { records += f.records; count += 1; }
    });
    const withRecords = shown.filter((f) => f.records !== null);
    chart.data.labels = withRecords.map((f) => f.routine === '-' ? f.file : f.routine);
    chart.data.datasets[0].data = withRecords.map((f) => f.records);
    chart.update();
    setText('files-chart-text', withRecords.map((f) => (f.routine === '-' ? f.file : f.routine) + ' ' + f.records).join(', ') + ' records.');
    shown();
    setText('file-count', count);
    setText('file-records', records);
    document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
    status('');
  };
  const loop = () => reload().catch((err) => failed(err, ['file-count', 'file-records'])).finally(() => setTimeout(loop, 2000));
  loop();
}

function errors() {
  const table = document.getElementById('errors');
  const chart = stackedBar(document.getElementById('by-status'), null);
  const colours = {};
  const reload = async () => {
    const data = await getJson('/api/errors?' + spanQuery());
    const labels = data.starts.map((s) => labelOf(s, data.bucket_seconds));
    setSeries(chart, labels, data.by_status, (n) => {
      if (!(n in colours)) colours[n] = palette[(Object.keys(colours).length + 3) % palette.length];
      return colours[n];
    });
    describe('by-status-text', labels, data.by_status, 'reports by status');
    shown();
    clear(table);
    data.lines.forEach((l) => row(table, [l.at, l.routine, l.operation,
      l.status === null ? '' : l.status + ' ' + l.status_name, l.text], [2, 3]));
    setText('total', data.matched);
    setText('log-lines', data.log_lines);
    setText('span-from', data.from);
    setText('span-to', data.to);
    setText('bucket', bucketName(data.bucket_seconds));
    if (!document.getElementById('from').value) document.getElementById('from').value = toField(data.from);
    if (!document.getElementById('to').value) document.getElementById('to').value = toField(data.to);
    document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
    status('');
  };
  const fail = (err) => failed(err, ['total', 'log-lines']);
  presets(() => reload().catch(fail));
  reload().catch(fail);
}

function live() {
  const table = document.getElementById('live');
  const seconds = 60;
  const counts = new Array(seconds).fill(0);
  const labels = new Array(seconds).fill('').map((_, i) => String(i - seconds + 1) + 's');
  const chart = new Chart(document.getElementById('live-chart'), {
    type: 'bar',
    data: { labels: labels, datasets: [{ label: 'records', data: counts, backgroundColor: '#1f77b4' }] },
    options: { animation: false, responsive: true, maintainAspectRatio: false,
      scales: { y: { beginAtZero: true, ticks: { precision: 0 } } }, plugins: { legend: { display: false } } },
  });
  let total = 0;
  let first = true;
  const source = new EventSource('/api/live');
  source.onmessage = (event) => {
    const data = JSON.parse(event.data);
    counts.shift();
    // The count is every record that came; the list holds the newest of them.
    counts.push(first ? 0 : data.count);
    chart.data.datasets[0].data = counts;
    chart.update();
    setText('live-chart-text', counts.reduce((a, b) => a + b, 0) + ' records in the last minute; the most in one second, ' +
      Math.max(...counts) + '.');
    table.querySelectorAll('tr.fresh').forEach((tr) => tr.classList.remove('fresh'));
    data.records.forEach((r) => {
      const tr = row(table, [r.seq, r.begin, r.routine, r.operation, r.user, r.terminal,
        r.status === null ? r.outcome : r.outcome + ' (' + r.status + ' ' + r.status_name + ')'], [0]);
      if (!first) tr.classList.add('fresh');
      table.tBodies[0].prepend(tr);
    });
    while (table.tBodies[0].rows.length > 500) table.tBodies[0].lastChild.remove();
    if (!first) total += data.count;
    first = false;
    setText('live-count', total);
    setText('live-last', data.count);
    setText('live-unlisted', data.count > data.records.length ? ' (the newest ' + data.records.length + ' listed)' : '');
    setText('trail-records', data.trail_records);
    setText('last-sequence', data.last_sequence);
    document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
    status('');
  };
  source.onerror = () => status('the live stream is interrupted; trying again');
}

document.querySelectorAll('nav a').forEach((a) => { if (a.dataset.nav === page) a.classList.add('here'); });
({ activity, files, errors, live })[page]();
