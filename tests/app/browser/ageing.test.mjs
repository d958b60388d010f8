// The ageing view in a real browser: its table against the ageing the command line writes, the
// chart's bars as tall as the table's figures, a person's line opening that person's
// analytical report, hostile names as text, each person's companies, and the refusals.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as t from './lib.mjs';

const CHART_HEIGHT = 200;  // app.js: the tallest bar

let server;
let browser;
let db;

before(async () => {
  db = t.demoDatabase('ageing.sqlite', 1200);
  server = await t.startServer(db);
  browser = await t.launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0, 'zkhost serve ends cleanly on SIGTERM');
});

// The ageing of the command line (the CSV for programs): [{company, person, name, buckets}].
function cliAgeing(params, ranges, order, database = db) {
  const args = [...t.printArgs(database, params, 'ageing-csv'), '--csv-plain'];
  if (ranges) args.push('--ageing', ranges);
  if (order) args.push('--ageing-order', order);
  const run = t.zkhost(args);
  assert.equal(run.status, 0, run.stderr);
  const [head, ...rows] = String(run.stdout).trim().split('\n');
  const buckets = head.split(',').length - 5;
  return rows.map((r) => r.split(',')).filter((f) => /^\d+$/.test(f[1])).map((f) => ({
    company: Number(f[0]), person: Number(f[1]),
    buckets: f.slice(f.length - 2 - buckets, f.length - 2).map((v) => Math.round(Number(v) * 100)),
  }));
}

// A figure as the page writes it in Portuguese ("1.234,56", "-7,00"), in cents.
const centsOf = (text) => Math.round(Number(text.replace(/\./g, '').replace(',', '.')) * 100);

async function showAgeing(page, ranges = '', order = 'codigo') {
  await page.$eval('#ageing-ranges', (e, v) => { e.value = v; }, ranges);
  await page.select('#ageing-order', order);
  const before = await page.evaluate(() => document.body.dataset.ageing || '');
  await t.press(page, '#ageing');
  await page.waitForFunction((b) => document.body.dataset.ageing && document.body.dataset.ageing !== b,
                             {polling: 100}, before);
}

// The table as shown: captions, person lines as {company, person, name, buckets (cents read
// from the text)}, company totals, grand total.
function readTable(page) {
  return page.evaluate(() => {
    const figures = (row) => [...row.querySelectorAll('td[data-bucket]')].map((c) => c.textContent);
    return {
      captions: [...document.querySelectorAll('#ageing-table thead th')].map((h) => h.textContent),
      lines: [...document.querySelectorAll('#ageing-table tr.person')].map((r) => ({
        company: Number(r.dataset.company), person: Number(r.dataset.person),
        name: r.querySelector('.name').textContent, buckets: figures(r),
        open: r.querySelector('.open').textContent})),
      totals: [...document.querySelectorAll('#ageing-table tr.total')].map((r) => ({
        company: Number(r.dataset.company), buckets: figures(r)})),
      grand: figures(document.querySelector('#ageing-table tr.grand')),
    };
  });
}

for (const [tipo, ranges, order] of [['Sai', '', 'codigo'], ['Ent', '15,45,120', 'vencido']]) {
  test(`the table is the command line's ageing and the bars its totals (${tipo}, ranges "${ranges}", ${order})`, async () => {
    const params = [['pTipo', tipo], ['pModelo', '1'], ...t.PERIOD];
    const page = await t.openForm(browser, server, params);
    await showAgeing(page, ranges, order);
    const shown = await readTable(page);
    const expected = cliAgeing(params, ranges, order);
    assert.ok(expected.length > 20, 'the demo has open balances');
    assert.deepEqual(shown.lines.map((l) => ({company: l.company, person: l.person, buckets: l.buckets.map(centsOf)})),
                     expected.map(({company, person, buckets}) => ({company, person, buckets})));
    const buckets = (ranges ? ranges.split(',').length : 4) + 2;
    assert.equal(shown.captions.length, buckets + 4);
    if (ranges) assert.deepEqual(shown.captions.slice(2, 4), ['A vencer', '1 a 15 dias']);
    // Each company's total is the sum of its lines, the grand total that of the companies.
    const sum = (rows) => rows.reduce((a, r) => a.map((v, i) => v + r[i]), new Array(buckets).fill(0));
    for (const total of shown.totals) {
      assert.deepEqual(total.buckets.map(centsOf),
                       sum(shown.lines.filter((l) => l.company === total.company).map((l) => l.buckets.map(centsOf))));
    }
    assert.deepEqual(shown.grand.map(centsOf), sum(shown.totals.map((r) => r.buckets.map(centsOf))));
    // The bars: one per company and bucket, as tall as its total over the largest total.
    const bars = await page.$$eval('#ageing-chart rect.bar', (rects) => rects.map((r) => ({
      company: Number(r.dataset.company), bucket: Number(r.dataset.bucket),
      height: Number(r.getAttribute('height')), y: Number(r.getAttribute('y'))})));
    assert.equal(bars.length, shown.totals.length * buckets);
    const largest = Math.max(...shown.totals.flatMap((r) => r.buckets.map(centsOf)));
    for (const bar of bars) {
      const cents = centsOf(shown.totals.find((r) => r.company === bar.company).buckets[bar.bucket]);
      assert.ok(Math.abs(bar.height - Math.max(0, cents) / largest * CHART_HEIGHT) < 1e-6,
                `company ${bar.company} bucket ${bar.bucket}: ${bar.height} for ${cents}`);
    }
    assert.equal(new Set(bars.map((b) => b.y + b.height)).size, 1, 'the bars stand on one base line');
    // The largest overdue balances: at most 20, largest first, each a line of the table.
    const largestList = await page.$$eval('#ageing-largest li', (items) => items.map((i) => Number(i.dataset.cents)));
    const overdue = shown.lines.map((l) => l.buckets.slice(1).reduce((a, v) => a + centsOf(v), 0))
      .filter((v) => v > 0).sort((a, b) => b - a).slice(0, 20);
    assert.deepEqual(largestList, overdue);
    await page.close();
  });
}

test("a person's line opens that person's analytical report", async () => {
  const params = [['pModelo', '1'], ...t.PERIOD];
  const page = await t.openForm(browser, server, params);
  await showAgeing(page);
  const row = await page.$$eval('#ageing-table tr.person', (rows) => {
    const r = rows.find((x) => x.dataset.company === '2');
    return {company: r.dataset.company, person: r.dataset.person};
  });
  await page.$eval(`#ageing-table tr.person[data-company="2"][data-person="${row.person}"]`, (r) => r.click());
  await t.waitForRunEnd(page);
  assert.equal(await page.$eval('#ageing-view', (e) => e.hidden), true);
  const expected = String(t.zkhost(t.printArgs(db, [...params, ['pCodigoEmpresa', row.company],
                                                    ['pCodigoPessoa', row.person]])).stdout);
  assert.equal(await t.previewText(page), expected);
  assert.equal(await page.$eval('input[name="pModelo"][value="1"]', (e) => e.checked), true);
  await page.close();
});

test('names that are markup show as text in the table and the list', async () => {
  const hostile = path.join(t.WORK, 'ageing-hostile.sqlite');
  fs.rmSync(hostile, {force: true});
  execFileSync(process.env.ZK_TEST_DB, [hostile, path.resolve('../../../reports/schema.sql'),
    path.resolve('../fixture.sql'), path.resolve('hostile.sql')]);
  const other = await t.startServer(hostile);
  try {
    const page = await t.openForm(browser, other, [['pModelo', '1'], ...t.PERIOD]);
    await showAgeing(page);
    const names = await page.$$eval('#ageing-table .name', (cells) => cells.map((c) => c.textContent));
    assert.ok(names.some((n) => n.startsWith('<script>window.__pwned = 1</script><img src=x')), names.join('|'));
    const listed = await page.$$eval('#ageing-largest li', (items) => items.map((i) => i.textContent));
    assert.ok(listed.some((n) => n.includes('<script>window.__pwned')), listed.join('|'));
    await page.hover('#ageing-table');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('#ageing-view script, #ageing-view img, #ageing-view [onmouseover], #ageing-view [onerror]',
                                   (n) => n.length), 0);
    await page.close();
  } finally {
    assert.equal(await other.stop(), 0);
  }
});

// A users file made as a person makes it, the password on standard input.
function addUser(file, name, password, companies) {
  const run = spawnSync(t.ZKHOST, ['user', 'add', '--users', file, name, '--companies', companies],
                        {input: password + '\n', stdio: ['pipe', 'pipe', 'pipe']});
  assert.equal(run.status, 0, String(run.stderr));
}

test("a person's companies bound the view, and what it refuses", async () => {
  const users = path.join(t.WORK, 'ageing-users.json');
  fs.rmSync(users, {force: true});
  addUser(users, 'ana', 'senha-da-ana', '1');
  const audit = path.join(t.WORK, 'ageing-audit.jsonl');
  fs.rmSync(audit, {force: true});
  const other = await t.startServer(db, ['--users', users, '--audit', audit]);
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(120000);
    await page.goto(other.url + 'signin');
    await page.type('#user', 'ana');
    await page.type('#password', 'senha-da-ana');
    await Promise.all([page.waitForNavigation(), page.click('form#signin button')]);
    await page.goto(t.formUrl(other, [['pModelo', '1'], ...t.PERIOD]));
    await page.waitForSelector('body[data-ready="true"]');
    await showAgeing(page);
    const shown = await readTable(page);
    assert.deepEqual([...new Set(shown.lines.map((l) => l.company))], [1]);
    assert.deepEqual(shown.lines.map((l) => l.person),
                     cliAgeing([['pModelo', '1'], ...t.PERIOD, ['pCodigoEmpresa', '1']]).map((l) => l.person));
    // Each refusal, as the page's own requests would meet it.
    const post = (body) => page.evaluate(async (b) => {
      const r = await fetch('/api/ageing', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(b)});
      return {status: r.status, body: await r.json()};
    }, body);
    const period = [['pModelo', '1'], ...t.PERIOD];
    const cases = [
      [{params: [...period, ['pCodigoEmpresa', '2']]}, 403, /A empresa 2 não está entre as suas/],
      [{params: [['pModelo', '3'], ...t.PERIOD]}, 400, /modelo analítico/],
      [{params: period, ranges: '60,30'}, 400, /ascending|crescente/i],
      [{params: period, ranges: 'x'}, 400, /./],
      [{params: period, order: 'salary'}, 400, /codigo/],
      [{params: [...period, ['pDataFinal', '31/02/2025']]}, 400, /./],
    ];
    for (const [body, status, message] of cases) {
      const answer = await post(body);
      assert.equal(answer.status, status, JSON.stringify([body, answer]));
      assert.match(answer.body.error, message, JSON.stringify(body));
    }
    // A preview's run has no ageing; an unknown run is not found.
    const preview = await page.evaluate(async (params) => (await (await fetch('/api/runs', {method: 'POST',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({params})})).json()).id, period);
    const status = (p) => page.evaluate(async (u) => (await fetch(u)).status, p);
    assert.equal(await status(`/api/runs/${preview}/ageing`), 409);
    assert.equal(await status('/api/runs/0123456789abcdef/ageing'), 404);
    await page.close();
    // The audit has the view's run, its end and the refusals, as for every run.
    const lines = fs.readFileSync(audit, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const seen = new Set(lines.map((l) => `${l.user} ${l.action} ${l.format || ''} ${l.outcome}`));
    for (const expected of ['ana run ageing started', 'ana run ageing done', 'ana refused  403', 'ana refused  404']) {
      assert.ok(seen.has(expected), `${expected} in the audit: ${[...seen].join(', ')}`);
    }
  } finally {
    assert.equal(await other.stop(), 0);
  }
});
