// Screenshots of the page for a person to look at: node shoot.mjs DIR writes DIR/zk-form.png
// (the form filled in, with a message of the module's) and DIR/zk-preview.png (a page of the
// super-synthetic model, a person's line under the mouse).
import * as t from './lib.mjs';

const out = process.argv[2] || '/tmp';
const db = t.demoDatabase('shoot.sqlite', 2000);
const server = await t.startServer(db);
const browser = await t.launchBrowser();
try {
  const page = await t.openForm(browser, server, [['pModelo', '3'], ...t.PERIOD, ['pCodigoEmpresa', '1'], ['pCodigoEstab', '1;2']]);
  await page.click('label[for="f-oStep_1-1"]');
  await page.waitForSelector('#form-messages .message');
  await page.screenshot({path: `${out}/zk-form.png`});
  console.log(await t.runAndWait(page));
  await page.hover('#page [data-drill]:nth-child(12)');
  await page.screenshot({path: `${out}/zk-preview.png`, fullPage: true});
  const errors = t.takePageErrors();
  if (errors.length) console.log(errors);
} finally {
  await browser.close();
  await server.stop();
}
