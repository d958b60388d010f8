// Saved reports and schedules in a real browser: the form saved with a rolling period under a
// hostile name, a weekly schedule to a folder, "run now", the file in the folder (what zkhost
// print writes of the period it names) and the outcome on the page; opening the saved report
// fills the form in again; renaming and deleting it; the page in English without Portuguese.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as t from './lib.mjs';

const NAME = '<img src=x onerror="window.hit=1">Recebíveis';
const ROLLING = [['pDataInicial', 'inicio do mes anterior'], ['pDataFinal', 'fim do mes anterior']];

let server;
let browser;
let db;
const folder = path.join(t.WORK, 'deliveries');
const audit = path.join(t.WORK, 'schedules-audit.jsonl');

before(async () => {
  db = t.demoDatabase('schedules.sqlite', 800);
  fs.rmSync(folder, {recursive: true, force: true});
  fs.mkdirSync(path.join(folder, 'semanal'), {recursive: true});
  const state = path.join(t.WORK, 'schedules-state.sqlite');
  fs.rmSync(state, {force: true});
  fs.rmSync(audit, {force: true});
  server = await t.startServer(db, ['--state', state, '--delivery-folder', folder, '--audit', audit]);
  browser = await t.launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0, 'zkhost serve ends cleanly on SIGTERM');
});

async function give(page, name, value) {
  await page.$eval(`#f-${name}`, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('change'));
  }, value);
}

test('a rolling period saved, scheduled weekly to a folder and run now', async () => {
  const page = await t.openForm(browser, server);
  await page.waitForSelector('body[data-saved-ready="true"]');
  for (const [name, value] of ROLLING) await give(page, name, value);
  // The expression stays as written in the field (the date it names today is its title).
  await page.waitForFunction(() => /\d/.test(document.getElementById('f-pDataFinal').title));
  assert.equal(await page.$eval('#f-pDataInicial', (e) => e.value), 'inicio do mes anterior');

  await page.$eval('#saved-name', (e, v) => { e.value = v; }, NAME);
  await t.press(page, '#saved-save');
  await page.waitForSelector('.saved-item');
  assert.equal(await page.$eval('.saved-item .saved-name', (e) => e.textContent), NAME);
  assert.equal(await page.$eval('#saved-list', (e) => e.querySelector('img')), null, 'a name is text');

  await page.select('#sched-kind', 'weekly');
  await page.$eval('#sched-days input[value="mon"]', (e) => e.click());
  await page.$eval('#sched-time', (e) => { e.value = '07:30'; });
  await page.select('#sched-format', 'csv');
  await page.select('#sched-dest', 'folder');
  await page.$eval('#sched-target', (e) => { e.value = 'semanal'; });
  await t.press(page, '#sched-add');
  await page.waitForSelector('.sched-item');
  const item = await page.$eval('.sched-item', (e) => e.textContent);
  assert.match(item, /seg às 07:30/);
  assert.match(item, /Pasta semanal/);
  assert.match(item, /Próxima execução: \d\d\/\d\d\/\d{4} 07:30/);
  assert.match(item, /Ainda não executado/);

  await t.press(page, '.sched-item .run-now');
  await page.waitForSelector('.sched-outcomes li[data-state="done"]');
  assert.match(await page.$eval('.sched-outcomes li', (e) => e.textContent), /Entregue \(executada agora\)/);

  // The file: the saved report's name and the period of the month before the run's day.
  const files = fs.readdirSync(path.join(folder, 'semanal'));
  assert.equal(files.length, 1, String(files));
  const m = /_(\d{4})-(\d\d)-(\d\d)_(\d{4})-(\d\d)-(\d\d)_run-.*\.csv$/.exec(files[0]);
  assert.ok(m, files[0]);
  assert.equal(m[3], '01');
  assert.equal(new Date(Date.UTC(Number(m[4]), Number(m[5]), 1)).getUTCDate(), 1);
  const print = t.zkhost(t.printArgs(db, [['pDataInicial', `${m[3]}/${m[2]}/${m[1]}`],
                                          ['pDataFinal', `${m[6]}/${m[5]}/${m[4]}`]], 'csv'));
  assert.equal(print.status, 0, print.stderr);
  assert.equal(fs.readFileSync(path.join(folder, 'semanal', files[0]), 'utf8'), String(print.stdout));
  const deliveries = fs.readFileSync(audit, 'utf8').trim().split('\n').map(JSON.parse)
    .filter((l) => l.action === 'delivery');
  assert.deepEqual(deliveries.map((l) => [l.outcome, l.destination, l.report]), [['delivered', 'folder', NAME]]);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  await page.close();
});

test('a saved report opens the form filled in; renamed, then deleted with its schedule', async () => {
  const page = await t.openForm(browser, server);
  await page.waitForSelector('.saved-item');
  await t.press(page, '.saved-item .open');
  await page.waitForFunction(() => document.getElementById('f-pDataFinal').value === 'fim do mes anterior');
  assert.equal(await page.$eval('#f-pDataInicial', (e) => e.value), 'inicio do mes anterior');
  assert.match(page.url(), /pDataInicial=inicio/);

  await t.press(page, '.saved-item .rename');
  await page.$eval('.rename-name', (e) => { e.value = 'Mensal'; });
  await t.press(page, '.rename-ok');
  // The schedule shows its report's new name.
  await page.waitForFunction(() => document.querySelector('.saved-item .saved-name')?.textContent === 'Mensal' &&
                             document.querySelector('.sched-item .sched-report')?.textContent === 'Mensal');

  await t.press(page, '.saved-item .delete');
  assert.equal(await page.$eval('.saved-item .delete', (e) => e.textContent), 'Confirmar exclusão');
  await t.press(page, '.saved-item .delete');
  await page.waitForFunction(() => !document.querySelector('.saved-item') && !document.querySelector('.sched-item'));
  await page.close();
});

test('the English page has no Portuguese of its own', async () => {
  const english = await t.startServer(db, ['--locale', 'en_US', '--state', path.join(t.WORK, 'schedules-en.sqlite'),
                                           '--delivery-folder', folder]);
  try {
    const page = await t.openForm(browser, english);
    await page.waitForSelector('body[data-saved-ready="true"]');
    const text = await page.$eval('#saved', (e) => e.innerText);
    assert.match(text, /Saved reports/);
    assert.match(text, /Schedules/);
    assert.doesNotMatch(text, /Relatório|Agend|Pasta|Salvar|Quando|Hora|Formato|Destino|ção/);
    await page.close();
  } finally {
    assert.equal(await english.stop(), 0);
  }
});
