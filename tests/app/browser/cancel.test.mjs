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
  await page.waitForFunction(() => /^Running: [\d.]+ of [\d.]+ bills/.test(document.getElementById('status-text').textContent), {timeout: 120000, polling: 100});
  assert.equal(await page.$eval('#progress', (e) => e.hidden), false);

  // Another person's run waits while this one holds the only place.
  const second = await t.openForm(browser, server, [['pModelo', '3'], ...t.PERIOD]);
  await t.press(second, '#run');
  await second.waitForFunction(() => /^Waiting/.test(document.getElementById('status-text').textContent), {polling: 100});

  const started = Date.now();
  await t.press(page, '#cancel');
  await page.waitForFunction(() => /^Stopped: the run was cancelled/.test(document.getElementById('status-text').textContent), {polling: 100});
  const took = Date.now() - started;
  assert.ok(took < 3000, `stopped ${took} ms after Cancel`);
  assert.equal(await page.$eval('#cancel', (e) => e.hidden), true);
  assert.equal(await page.$('#page .page'), null);

  // The place is free: the waiting run goes on to its end.
  const status = await t.waitForRunEnd(second);
  assert.match(status, /pages? in/);
});

test('Cancel stops a run that is still reading the database', async () => {
  const page = await t.openForm(browser, server, LONG);
  // The page presses Cancel itself the moment its status shows the reading phase (before any
  // count of bills), and keeps every status it showed.
  await page.evaluate(() => {
    window.statuses = [];
    const text = document.getElementById('status-text');
    new MutationObserver(() => {
      window.statuses.push(text.textContent);
      if (/^Running: reading the database/.test(text.textContent) && !window.cancelledAt) {
        window.cancelledAt = Date.now();
        document.getElementById('cancel').click();
      }
    }).observe(text, {childList: true, characterData: true, subtree: true});
  });
  const runs = [];
  page.on('response', (r) => { if (/\/api\/runs\/[0-9a-f]+$/.test(r.url())) runs.push(r.url()); });
  await t.press(page, '#run');
  await page.waitForFunction(() => /^Stopped/.test(document.getElementById('status-text').textContent), {timeout: 120000, polling: 100});
  const [cancelledAt, statuses] = await page.evaluate(() => [window.cancelledAt, window.statuses]);
  assert.ok(cancelledAt, `Cancel pressed while reading; the statuses shown: ${JSON.stringify(statuses)}`);
  assert.deepEqual(statuses.filter((s) => / of [\d.]+ bills/.test(s)), [], 'no bill was counted before the stop');
  // The run's own account: it ended cancelled with no bill counted, so the stop came while
  // it read, not at the first bill it printed.
  const last = await page.evaluate(async (u) => (await fetch(u)).json(), runs[runs.length - 1]);
  assert.equal(last.state, 'cancelled');
  assert.equal(last.total, 0, `the run had counted ${last.done} of ${last.total} bills`);
});
