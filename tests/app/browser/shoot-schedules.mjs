// A screenshot of the saved reports and schedules for a person to look at: node
// shoot-schedules.mjs DIR writes DIR/zk-schedules.png (a rolling period saved, a weekly
// schedule to a folder run once).
import fs from 'node:fs';
import path from 'node:path';
import * as t from './lib.mjs';

const out = process.argv[2] || '/tmp';
const db = t.demoDatabase('shoot-schedules.sqlite', 2000);
const folder = path.join(t.WORK, 'shoot-deliveries');
fs.mkdirSync(path.join(folder, 'financeiro'), {recursive: true});
const state = path.join(t.WORK, 'shoot-state.sqlite');
fs.rmSync(state, {force: true});
const server = await t.startServer(db, ['--state', state, '--delivery-folder', folder]);
const browser = await t.launchBrowser();
try {
  const page = await t.openForm(browser, server, [['pDataInicial', 'inicio do mes anterior'],
                                                 ['pDataFinal', 'fim do mes anterior'], ['pModelo', '2']]);
  await page.waitForSelector('body[data-saved-ready="true"]');
  await page.$eval('#saved-name', (e) => { e.value = 'Recebíveis do mês anterior'; });
  await t.press(page, '#saved-save');
  await page.waitForSelector('.saved-item');
  await page.select('#sched-kind', 'weekly');
  await page.$eval('#sched-days input[value="mon"]', (e) => e.click());
  await page.select('#sched-format', 'pdf');
  await page.$eval('#sched-target', (e) => { e.value = 'financeiro'; });
  await t.press(page, '#sched-add');
  await page.waitForSelector('.sched-item');
  await t.press(page, '.sched-item .run-now');
  await page.waitForSelector('.sched-outcomes li[data-state="done"]');
  await page.$eval('#saved', (e) => e.scrollIntoView());
  await page.screenshot({path: `${out}/zk-schedules.png`, fullPage: true});
  const errors = t.takePageErrors();
  if (errors.length) console.log(errors);
} finally {
  await browser.close();
  await server.stop();
}
