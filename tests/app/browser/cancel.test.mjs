// A long run in a real browser: progress, Cancel, and the queue when every place is taken.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import * as t from './lib.mjs';

let server;
let browser;

before(async () => {
  server = await t.startServer(t.demoDatabase('long.sqlite', 300000), ['--max-runs', '1']);
  browser = await t.launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0, 'zkhost serve ends cleanly on SIGTERM');
});

const LONG = [['pListarSaldoZero', '1'], ['pDataInicial', '01/01/2024'], ['pDataFinal', '31/12/2025']];

test('a long run shows its progress and stops at once on Cancel; the next one waits meanwhile', async () => {
  const page = await t.openForm(browser, server, LONG);
  await t.press(page, '#run');
  await page.waitForFunction(() => /^Executando: [\d.]+ de [\d.]+ duplicatas/.test(document.getElementById('status-text').textContent), {timeout: 120000, polling: 100});
  assert.equal(await page.$eval('#progress', (e) => e.hidden), false);

  // Another person's run waits while this one holds the only place.
  const second = await t.openForm(browser, server, [['pModelo', '3'], ...t.PERIOD]);
  await t.press(second, '#run');
  await second.waitForFunction(() => /^(Na fila|Aguardando)/.test(document.getElementById('status-text').textContent), {polling: 100});

  const started = Date.now();
  await t.press(page, '#cancel');
  await page.waitForFunction(() => /^Interrompido: a execução foi cancelada/.test(document.getElementById('status-text').textContent), {polling: 100});
  const took = Date.now() - started;
  assert.ok(took < 3000, `stopped ${took} ms after Cancel`);
  assert.equal(await page.$eval('#cancel', (e) => e.hidden), true);
  assert.equal(await page.$('#page .page'), null);

  // The place is free: the waiting run goes on to its end.
  const status = await t.waitForRunEnd(second);
  assert.match(status, /páginas? em/);
});

test('Cancel stops a run that is still reading the database', async () => {
  const page = await t.openForm(browser, server, LONG);
  await t.press(page, '#run');
  await page.waitForFunction(() => /^Executando/.test(document.getElementById('status-text').textContent), {timeout: 120000, polling: 100});
  const started = Date.now();
  await t.press(page, '#cancel');
  await page.waitForFunction(() => /^Interrompido/.test(document.getElementById('status-text').textContent), {polling: 100});
  assert.ok(Date.now() - started < 3000, `stopped ${Date.now() - started} ms after Cancel`);
});
