// Screenshots of the form and a preview page, for a person to look at: node shoot.mjs DIR
import * as t from './lib.mjs';
const out = process.argv[2] || '/tmp';
const db = t.demoDatabase('shoot.sqlite', 600);
const server = await t.startServer(db);
const browser = await t.launchBrowser();
try {
  const page = await t.openForm(browser, server, [['pModelo', '2'], ...t.PERIOD, ['pCodigoEmpresa', '1']]);
  await page.screenshot({path: `${out}/zk-form.png`});
  console.log(await t.runAndWait(page));
  await page.screenshot({path: `${out}/zk-preview.png`, fullPage: true});
  console.log(page.failures);
} finally {
  await browser.close();
  console.log('server exit', await server.stop());
}
