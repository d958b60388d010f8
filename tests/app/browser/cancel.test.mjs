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

// Keeps every status the page shows, with the run's seconds it gives; with `cancelOn`, presses
// Cancel itself the moment a status matches it.
function watchStatuses(page, cancelOn) {
  return page.evaluate((pattern) => {
    window.statuses = [];
    window.cancelledAt = 0;
    const text = document.getElementById('status-text');
    new MutationObserver(() => {
      window.statuses.push(text.textContent);
      if (pattern && new RegExp(pattern).test(text.textContent) && !window.cancelledAt) {
        window.cancelledAt = Date.now();
        document.getElementById('cancel').click();
      }
    }).observe(text, {childList: true, characterData: true, subtree: true});
  }, cancelOn);
}
const READING = '^Executando: lendo o banco de dados';
const COUNTED = / de [\d.]+ duplicatas/;
const secondsOf = (status) => Number(/\(([\d.]+) s\)$/.exec(status)?.[1] ?? NaN);

// Where Cancel comes in a long run, and what else each case holds. The first case's statuses
// give the second its baseline: how long the run reads before it counts its first bill (the
// last second the page showed it reading).
let reading = NaN;
const CASES = [
  {
    name: 'while it counts its bills, by hand; the next run waits meanwhile',
    cancelOn: null,
    async whileRunning(page) {
      await page.waitForFunction(() => /^Executando: [\d.]+ de [\d.]+ duplicatas/.test(document.getElementById('status-text').textContent), {timeout: 120000, polling: 100});
      assert.equal(await page.$eval('#progress', (e) => e.hidden), false);
      // Another person's run waits while this one holds the only place.
      const second = await t.openForm(browser, server, [['pModelo', '3'], ...t.PERIOD]);
      await t.press(second, '#run');
      await second.waitForFunction(() => /^(Na fila|Aguardando)/.test(document.getElementById('status-text').textContent), {polling: 100});
      const started = Date.now();
      await t.press(page, '#cancel');
      return {started, second};
    },
    async check({page, last, statuses, second}) {
      assert.match(await page.$eval('#status-text', (e) => e.textContent), /^Interrompido: a execução foi cancelada/);
      // It stopped before its last bill, by the run's own count.
      assert.ok(last.total > 0 && last.done < last.total, `stopped at ${last.done} of ${last.total} bills`);
      reading = Math.max(...statuses.filter((s) => new RegExp(READING).test(s)).map(secondsOf));
      assert.ok(reading > 0, `the page showed the reading phase: ${JSON.stringify(statuses)}`);
      // The place is free: the waiting run goes on to its end.
      assert.match(await t.waitForRunEnd(second), /páginas? em/);
    },
  },
  {
    name: 'while it still reads the database, by the page the moment it shows the reading',
    cancelOn: READING,
    async whileRunning() {
      return {};
    },
    async check({last, statuses, cancelledAt}) {
      assert.ok(cancelledAt, `Cancel pressed while reading; the statuses shown: ${JSON.stringify(statuses)}`);
      assert.deepEqual(statuses.filter((s) => COUNTED.test(s)), [], 'no bill was counted before the stop');
      // The run's own account: it ended cancelled sooner than the reading of the baseline
      // ended, so the stop came while it read, not at the first bill.
      assert.ok(reading > 0, 'the baseline of the first case');
      assert.ok(last.seconds < reading, `cancelled after ${last.seconds} s; the baseline read for ${reading} s and more`);
    },
  },
];

test('a long run shows its progress and stops at once on Cancel', async (context) => {
  for (const c of CASES) {
    await context.test(c.name, async () => {
      const page = await t.openForm(browser, server, LONG);
      await watchStatuses(page, c.cancelOn);
      const runs = [];
      page.on('response', (r) => { if (/\/api\/runs\/[0-9a-f]+$/.test(r.url())) runs.push(r.url()); });
      await t.press(page, '#run');
      const during = await c.whileRunning(page);
      await page.waitForFunction(() => /^Interrompido/.test(document.getElementById('status-text').textContent), {timeout: 120000, polling: 100});
      const [cancelledAt, statuses] = await page.evaluate(() => [window.cancelledAt, window.statuses]);
      // Soon after Cancel: a bound that only a stop never honoured trips.
      const pressed = during.started ?? cancelledAt;
      const took = Date.now() - pressed;
      assert.ok(pressed && took < 60000, `stopped ${took} ms after Cancel`);
      const last = await page.evaluate(async (u) => (await fetch(u)).json(), runs[runs.length - 1]);
      assert.equal(last.state, 'cancelled');
      assert.equal(await page.$eval('#cancel', (e) => e.hidden), true);
      assert.equal(await page.$('#page .page'), null);
      await c.check({page, last, statuses, cancelledAt, ...during});
    });
  }
});
