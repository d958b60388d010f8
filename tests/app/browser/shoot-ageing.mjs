// A screenshot of the ageing view for a person to look at: node shoot-ageing.mjs DIR writes
// DIR/zk-ageing.png, and the whole page as DIR/zk-ageing-full.png (an analytical run's ageing of a demo database, a person's line under the
// mouse).
import * as t from './lib.mjs';

const out = process.argv[2] || '/tmp';
const db = t.demoDatabase('shoot-ageing.sqlite', 2000);
const server = await t.startServer(db);
const browser = await t.launchBrowser();
try {
  const page = await t.openForm(browser, server, [['pModelo', '1'], ...t.PERIOD]);
  await t.press(page, '#ageing');
  await page.waitForSelector('body[data-ageing]');
  await page.hover('#ageing-table tr.person:nth-child(4)');
  await page.screenshot({path: `${out}/zk-ageing.png`});
  await page.screenshot({path: `${out}/zk-ageing-full.png`, fullPage: true});
  console.log(await page.$eval('#status-text', (e) => e.textContent));
  const errors = t.takePageErrors();
  if (errors.length) console.log(errors);
} finally {
  await browser.close();
  await server.stop();
}
