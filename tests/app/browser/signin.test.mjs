// Signing in to zkhost serve in a real browser: a person of company 1 signs in, runs, drills
// down, downloads and signs out, and never sees a line of company 2 in any page or download;
// the page speaks Portuguese throughout; the token link of a loopback server opens the page,
// and its address without the token does not.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as t from './lib.mjs';

let browser;
const db = t.demoDatabase('signin.sqlite', 1500);

// A users file made as a person makes it, the password on standard input.
function addUser(file, name, password, companies) {
  const run = spawnSync(t.ZKHOST, ['user', 'add', '--users', file, name, '--companies', companies],
                        {input: password + '\n', stdio: ['pipe', 'pipe', 'pipe']});
  assert.equal(run.status, 0, String(run.stderr));
}

async function signIn(page, server, user, password) {
  await page.goto(server.url);
  await page.waitForSelector('form#signin');
  assert.match(page.url(), /\/signin$/);
  await page.type('#user', user);
  await page.type('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('form#signin button')]);
}

// The lines of every page of the preview.
async function allPages(page) {
  return (await t.previewText(page)).split(/\n|\f/);
}

before(async () => { browser = await t.launchBrowser(); });
after(async () => { await browser.close(); });

test('a person of company 1 signs in, runs, drills down, downloads and signs out, and sees only company 1', async () => {
  const users = path.join(t.WORK, 'users.json');
  fs.rmSync(users, {force: true});
  addUser(users, 'ana', 'senha-da-ana', '1');
  addUser(users, 'rui', 'senha-do-rui', 'all');
  const audit = path.join(t.WORK, 'audit.jsonl');
  fs.rmSync(audit, {force: true});
  const server = await t.startServer(db, ['--users', users, '--audit', audit]);
  assert.equal(server.token, '', 'no token with a users file');
  // What company 2 is called, from the command line.
  const company2 = String(t.zkhost(t.printArgs(db, [['pModelo', '3'], ['pCodigoEmpresa', '2'], ...t.PERIOD])).stdout)
    .split('\n').find((l) => /Empresa: 2 - /.test(l)).trim();
  assert.ok(company2);
  try {
    const page = await browser.newPage();
    const failures = [];
    page.on('pageerror', (e) => failures.push(String(e)));
    await page.setViewport({width: 1500, height: 1000});

    // A wrong password first: the same page again, with its message.
    await page.goto(server.url + 'signin');
    await page.type('#user', 'ana');
    await page.type('#password', 'errada');
    await Promise.all([page.waitForNavigation(), page.click('form#signin button')]);
    assert.equal(await page.$eval('#signin-error', (e) => e.textContent), 'Usuário ou senha incorretos.');

    await signIn(page, server, 'ana', 'senha-da-ana');
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.$eval('#user', (e) => e.textContent), 'Usuário: ana');
    // The page is in Portuguese: none of its own texts is left in English.
    const shown = await page.evaluate(() => document.body.innerText);
    for (const english of ['Run', 'Clear', 'Cancel', 'Download', 'Fill in', 'Codes and ranges', 'Page ', 'Sign out']) {
      assert.ok(!shown.includes(english), `"${english}" on the page`);
    }

    // The super-synthetic model of every company she may see: company 1 alone.
    await page.goto(t.formUrl({...server, token: ''}, [['pModelo', '3'], ...t.PERIOD]));
    await page.waitForSelector('body[data-ready="true"]');
    assert.match(await t.runAndWait(page), /páginas? em/);
    const superLines = await allPages(page);
    assert.ok(superLines.some((l) => /Empresa: 1 - /.test(l)));
    assert.ok(!superLines.some((l) => /Empresa: 2 - /.test(l) || l.includes(company2)), 'company 2 in the preview');
    assert.match(await page.$eval('#command', (e) => e.textContent), /pCodigoEmpresa=1/);

    // Drill down: a person's line opens the synthetic model, still company 1 only.
    await t.press(page, '#first');
    await page.waitForSelector('#page .page[data-page="1"]');
    await page.click('#page [data-drill]');
    await page.waitForFunction(() => /pModelo=2/.test(location.search), {polling: 100});
    await t.waitForRunEnd(page);
    const synthetic = await allPages(page);
    assert.ok(synthetic.some((l) => /Empresa: 1 - /.test(l)));
    assert.ok(!synthetic.some((l) => /Empresa: 2 - /.test(l)));

    // Every download holds company 1 alone.
    const csvHref = await page.$eval('a.download[data-format="csv"]', (a) => a.getAttribute('href'));
    const csv = await page.evaluate(async (h) => (await fetch(h)).text(), csvHref);
    const companies = new Set(csv.split('\n').slice(1).filter(Boolean).map((l) => l.split(';')[1]).filter(Boolean));
    assert.deepEqual([...companies], ['1']);
    const text = await page.evaluate(async (h) => (await fetch(h)).text(), csvHref.replace('/report.csv', '/report.txt'));
    assert.ok(!text.includes('Empresa: 2 - '));
    // Asking for company 2 outright is refused, naming it.
    const asked = await page.evaluate(async (q) => {
      const r = await fetch('/report.txt?' + q + '&pCodigoEmpresa=2');
      return [r.status, (await r.text()).trim()];
    }, csvHref.replace(/^[^?]*\?/, ''));
    assert.deepEqual(asked, [403, 'A empresa 2 não está entre as suas.']);

    // Sign-out: the sign-in page, and the session is gone.
    await Promise.all([page.waitForNavigation(), page.click('#signout')]);
    assert.match(page.url(), /\/signin$/);
    assert.equal((await page.goto(server.url + 'api/definition')).status(), 401);
    assert.deepEqual(failures, []);

    // The audit has it all, and no password.
    const lines = fs.readFileSync(audit, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const seen = new Set(lines.map((l) => `${l.user} ${l.action} ${l.outcome}`));
    for (const expected of ['ana sign-in refused', 'ana sign-in ok', 'ana run started', 'ana run done',
                            'ana page view ok', 'ana download done', 'ana refused 403', 'ana sign-out ok']) {
      assert.ok(seen.has(expected), `${expected} in the audit: ${[...seen].join(', ')}`);
    }
    assert.ok(!fs.readFileSync(audit, 'utf8').includes('senha'));
    await page.close();
  } finally {
    assert.equal(await server.stop(), 0);
  }
});

test('the token link of a loopback server opens the page; its address without the token does not', async () => {
  const server = await t.startServer(db);
  try {
    assert.match(server.token, /^[0-9a-f]{64}$/);
    const page = await t.openForm(browser, server, t.PERIOD);
    // The token is gone from the address, the form's values stay.
    assert.ok(!page.url().includes('token'));
    assert.match(page.url(), /pDataInicial=/);
    assert.match(await t.runAndWait(page), /páginas? em/);

    // Another browser (no cookie) at the address without the token: refused.
    const other = await (browser.createBrowserContext || browser.createIncognitoBrowserContext).call(browser);
    const stranger = await other.newPage();
    const answer = await stranger.goto(server.url);
    assert.equal(answer.status(), 401);
    assert.match(await stranger.evaluate(() => document.body.innerText), /Abra o endereço que o zkhost serve mostrou/);
    const wrong = await stranger.goto(server.url + '?token=' + '0'.repeat(64));
    assert.equal(wrong.status(), 403);
    await other.close();
  } finally {
    assert.equal(await server.stop(), 0);
  }
});
