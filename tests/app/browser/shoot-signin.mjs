// Screenshots of signing in, for a person to look at: node shoot-signin.mjs DIR writes
// DIR/zk-signin.png (the sign-in page after a wrong password) and DIR/zk-signed-in.png (a
// preview of the super-synthetic model, signed in as a person of company 1).
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as t from './lib.mjs';

const out = process.argv[2] || '/tmp';
const db = t.demoDatabase('shoot.sqlite', 2000);
const users = path.join(t.WORK, 'shoot-users.json');
fs.rmSync(users, {force: true});
const made = spawnSync(t.ZKHOST, ['user', 'add', '--users', users, 'ana', '--companies', '1'],
                       {input: 'senha-da-ana\n'});
if (made.status !== 0) throw new Error(String(made.stderr));
const server = await t.startServer(db, ['--users', users]);
const browser = await t.launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({width: 1500, height: 1000});
  await page.goto(server.url);
  await page.type('#user', 'ana');
  await page.type('#password', 'errada');
  await Promise.all([page.waitForNavigation(), page.click('form#signin button')]);
  await page.type('#user', 'ana');
  await page.screenshot({path: `${out}/zk-signin.png`});
  await page.type('#password', 'senha-da-ana');
  await Promise.all([page.waitForNavigation(), page.click('form#signin button')]);
  await page.goto(t.formUrl({...server, token: ''}, [['pModelo', '3'], ...t.PERIOD]));
  await page.waitForSelector('body[data-ready="true"]');
  console.log(await t.runAndWait(page));
  await page.hover('#page [data-drill]:nth-child(12)');
  await page.screenshot({path: `${out}/zk-signed-in.png`, fullPage: true});
} finally {
  await browser.close();
  await server.stop();
}
