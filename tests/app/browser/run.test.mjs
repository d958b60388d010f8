// Runs in a real browser: the preview against what zkhost print writes, drill-down and Back,
// a hostile name in the database, and several pages running at once.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as t from './lib.mjs';

let server;
let browser;
let db;

before(async () => {
  db = t.demoDatabase('run.sqlite', 1200);
  server = await t.startServer(db, ['--max-runs', '4']);
  browser = await t.launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0, 'zkhost serve ends cleanly on SIGTERM');
});

function cli(params, format = 'text', database = db) {
  const run = t.zkhost(t.printArgs(database, params, format));
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

function paramsOfPage(page) {
  return [...new URL(page.url()).searchParams];
}

// The pages of the printout: of its PDF, or without the PDF renderer of its text (whose pages
// end in form feeds).
function printedPages(params) {
  if (!t.WITH_PDF) return String(cli(params, 'text')).split('\f').length;
  const pdfFile = path.join(t.WORK, 'run.pdf');
  fs.writeFileSync(pdfFile, cli(params, 'pdf'));
  return Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdfFile]).toString())[1]);
}

test('a run shows the pages of the printout, and its last page the total of the trace', async () => {
  const params = [...t.PERIOD, ['pListarSaldoZero', '1']];
  const page = await t.openForm(browser, server, params);
  const status = await t.runAndWait(page);
  const pdfPages = printedPages(params);
  assert.ok(pdfPages > 3, `a report of several pages (${pdfPages})`);
  assert.match(status, new RegExp(`^${pdfPages} páginas em`));
  assert.equal(await page.$eval('#page-count', (e) => e.textContent), String(pdfPages));
  assert.match((await t.pageLines(page))[1], new RegExp(`Página 1 de ${pdfPages}$`));

  // Page K fetches page K only.
  const fetched = [];
  page.on('request', (r) => { if (r.url().includes('/pages/')) fetched.push(r.url().replace(/.*\/pages\//, '')); });
  await t.press(page, '#last');
  await page.waitForSelector(`#page .page[data-page="${pdfPages}"]`);
  assert.deepEqual(fetched, [String(pdfPages)]);

  const trace = String(cli(params, 'trace')).trim().split('\n').map((l) => JSON.parse(l));
  const total = trace.filter((e) => e.event === 'section' && e.section === 18).pop();
  assert.equal(total.page, pdfPages);
  const lines = await t.pageLines(page);
  const title = lines.findIndex((l) => l.trim() === total.values.R1);
  assert.ok(title >= 0, `the period total "${total.values.R1}" on the last page`);
  assert.deepEqual(lines[title + 1].trim().split(/\s+/), ['R3', 'R4', 'R5', 'R6'].map((r) => total.values[r]));

  // The whole preview is the text output, page for page.
  await t.press(page, '#first');
  await page.waitForSelector('#page .page[data-page="1"]');
  assert.equal(await t.previewText(page), String(cli(params)));
});

test('drill-down: a person opens the synthetic model, a bill the analytical, and Back returns', async () => {
  const page = await t.openForm(browser, server, [['pModelo', '3'], ...t.PERIOD]);
  await t.runAndWait(page);
  const superText = await t.pageLines(page);
  const personLine = await page.$('#page [data-drill]');
  const personText = await personLine.evaluate((e) => e.textContent);
  const person = personText.trim().split(/\s+/)[0];
  await personLine.click();
  await page.waitForFunction((p) => /pModelo=2/.test(location.search) && new URLSearchParams(location.search).get('pCodigoPessoa') === p, {polling: 100}, person);
  await t.waitForRunEnd(page);
  const synthetic = paramsOfPage(page);
  assert.deepEqual(Object.fromEntries(synthetic).pCodigoPessoa, person);
  assert.equal(await t.previewText(page), String(cli(synthetic)));
  // Every bill shown is the person's.
  await t.press(page, '#first');
  await page.waitForSelector('#page .page[data-page="1"]');
  const bills = await page.$$eval('#page [data-drill]', (ls) => ls.map((l) => l.textContent));
  assert.ok(bills.length > 0);
  for (const bill of bills) assert.equal(bill.slice(28).trim().split(/\s+/)[0], person);
  // The form shows the new run's values.
  assert.equal(await page.$eval('#f-pCodigoPessoa', (e) => e.value), person);

  const billLine = await page.$('#page [data-drill]');
  const billNumber = (await billLine.evaluate((e) => e.textContent)).trim().split(/\s+/)[0];
  await billLine.click();
  await page.waitForFunction(() => /pModelo=1/.test(location.search), {polling: 100});
  await t.waitForRunEnd(page);
  const analytical = paramsOfPage(page);
  assert.equal(await t.previewText(page), String(cli(analytical)));
  const shownBills = (await t.pageLines(page)).filter((l) => /^\S/.test(l) && /\d{2}\/\d{2}\/\d{4}/.test(l) && !/Período|Emissão/.test(l));
  assert.deepEqual(shownBills.map((l) => l.trim().split(/\s+/)[0]), [billNumber]);

  await page.goBack();
  await page.waitForFunction(() => {
    const lines = document.querySelectorAll('#page .page .l');
    return /pModelo=2/.test(location.search) && lines.length > 1 && /Modelo sintético/.test(lines[1].textContent);
  }, {timeout: 120000, polling: 100});
  await t.waitForRunEnd(page);
  assert.equal(await page.$eval('#f-pCodigoPessoa', (e) => e.value), person);
  await page.goBack();
  await page.waitForFunction(() => /pModelo=3/.test(location.search), {polling: 100});
  // The status may still show the run left behind until the new one starts: wait for the
  // model's own page.
  await page.waitForFunction((heading) => {
    const lines = document.querySelectorAll('#page .page .l');
    return lines.length > 1 && lines[1].textContent === heading;
  }, {timeout: 120000, polling: 100}, superText[1]);
  await t.waitForRunEnd(page);
  assert.deepEqual(await t.pageLines(page), superText);
  assert.equal(await page.$eval('input[name="pModelo"][value="3"]', (e) => e.checked), true);
});

test('a name that is markup shows as text and runs nothing', async () => {
  const hostile = path.join(t.WORK, 'hostile.sqlite');
  execFileSync(process.env.ZK_TEST_DB, [hostile, path.resolve('../../../reports/schema.sql'),
    path.resolve('../fixture.sql'), path.resolve('hostile.sql')]);
  const other = await t.startServer(hostile);
  try {
    for (const model of ['1', '2', '3']) {
      const page = await t.openForm(browser, other, [['pModelo', model], ...t.PERIOD]);
      await t.runAndWait(page);
      const text = (await t.pageLines(page)).join('\n');
      // As far as its column's width shows it.
      assert.ok(text.includes('<script>window.__pwned'), `model ${model} shows the name`);
      assert.ok(text.includes('1 - Empresa <b onmouseover="window.__pwned = 3">&amp; Cia</b>'), `model ${model} shows the company`);
      await page.hover('#page .page');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.$$eval('#page script, #page img, #page [onmouseover]', (n) => n.length), 0);
      // The plain interface's HTML document escapes it as well.
      const html = await page.evaluate(async (q) => (await fetch('/report.html?' + q)).text(),
                                       new URL(page.url()).search.slice(1));
      assert.ok(html.includes('&lt;script&gt;window.__pwned'));
      assert.ok(!html.includes('<script'));
      await page.close();
    }
  } finally {
    assert.equal(await other.stop(), 0);
  }
});

test('eight pages running at once each get what the command line gives', async () => {
  const cases = [];
  for (const tipo of ['Sai', 'Ent']) {
    for (const model of ['1', '2', '3']) cases.push([['pTipo', tipo], ['pModelo', model], ...t.PERIOD]);
  }
  cases.push([['pModelo', '2'], ['pCodigoEmpresa', '2'], ...t.PERIOD, ['pListarSaldoZero', '1']]);
  cases.push([['pTipo', 'Ent'], ['pModelo', '3'], ['oStep_1', '2'], ...t.PERIOD]);
  const pages = await Promise.all(cases.map((params) => t.openForm(browser, server, params)));
  await Promise.all(pages.map((page) => t.press(page, '#run')));
  await Promise.all(pages.map((page) => t.waitForRunEnd(page)));
  for (let i = 0; i < cases.length; ++i) {
    assert.equal(await t.previewText(pages[i]), String(cli(cases[i])), `case ${i}: ${JSON.stringify(cases[i])}`);
    // Each download offered is the command line's document, byte for byte: the PDF (none
    // offered without the renderer, the text then), the workbook and the CSV file.
    if (!t.WITH_PDF) assert.equal(await pages[i].$('a.download[data-format="pdf"]'), null, 'no PDF offered');
    for (const format of [t.WITH_PDF ? 'pdf' : 'text', 'xlsx', 'csv']) {
      const href = await pages[i].$eval(`a.download[data-format="${format}"]`, (a) => a.getAttribute('href'));
      const bytes = Buffer.from(await pages[i].evaluate(async (h) => Array.from(new Uint8Array(await (await fetch(h)).arrayBuffer())), href));
      const printed = cli(cases[i], format);
      assert.ok(printed.length > 0, `case ${i}: zkhost print --format ${format} wrote something`);
      assert.ok(bytes.equals(printed), `case ${i}: the ${format} download (${bytes.length} bytes, print ${printed.length})`);
    }
    await pages[i].close();
  }
});

test('the last values used are remembered for the next visit', async () => {
  const params = [['pModelo', '2'], ['pCodigoEstab', '1;2'], ...t.PERIOD];
  const page = await t.openForm(browser, server, params);
  await t.runAndWait(page);
  const fresh = await t.openForm(browser, server);
  assert.equal(await fresh.$eval('#f-pCodigoEstab', (e) => e.value), '1;2');
  assert.equal(await fresh.$eval('input[name="pModelo"][value="2"]', (e) => e.checked), true);
  assert.match(await fresh.$eval('#command', (e) => e.textContent), /-p pModelo=2 -p 'pCodigoEstab=1;2' -p pDataInicial=01\/01\/2025/);
  assert.equal(await fresh.$eval('#status', (e) => e.hidden), true, 'nothing runs on opening');
});
