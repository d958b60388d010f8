// The parameter form of zkhost serve in a real browser: the module's form operations as a
// person meets them, and the values checked before anything runs.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import * as t from './lib.mjs';

let server;
let browser;

before(async () => {
  server = await t.startServer(t.demoDatabase('form.sqlite', 300));
  browser = await t.launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0, 'zkhost serve ends cleanly on SIGTERM');
});

// What `zkhost form` gives for the same visits: {values, messages}.
function cliForm(params) {
  const args = ['form'];
  for (const [n, v] of params) args.push('-p', `${n}=${v}`);
  const run = t.zkhost(args);
  assert.equal(run.status, 0, run.stderr);
  const values = Object.fromEntries(String(run.stdout).trim().split('\n').map((l) => {
    const eq = l.indexOf('=');
    return [l.slice(0, eq), l.slice(eq + 1)];
  }));
  return {values, messages: run.stderr.trim() ? run.stderr.trim().split('\n') : []};
}

async function choose(page, name, value) {
  await page.click(`label[for="f-${name}-${value}"]`);
  await page.waitForFunction((n, v) => document.querySelector(`input[name="${n}"][value="${v}"]`).checked, {polling: 100}, name, value);
}

async function typeAndLeave(page, name, text) {
  await page.click(`#f-${name}`, {clickCount: 3});
  await page.keyboard.press('Backspace');
  await page.type(`#f-${name}`, text);
  await page.keyboard.press('Tab');
}

const fieldValue = (page, name) => page.$eval(`#f-${name}`, (e) => e.value);
const fieldShown = (page, name) => page.$eval(`.field[data-param="${name}"]`, (e) => !e.hidden);

test('typed bill numbers become the normalised list when the field is left', async () => {
  const page = await t.openForm(browser, server);
  const typed = "123;45;'7'";
  await typeAndLeave(page, 'pNumeroDuplicataSai', typed);
  const expected = cliForm([['pNumeroDuplicataSai', typed]]).values.pNumeroDuplicataSai;
  assert.equal(expected, `'${' '.repeat(22)}123';'${' '.repeat(23)}45';'${' '.repeat(24)}7'`);
  await page.waitForFunction((v) => document.getElementById('f-pNumeroDuplicataSai').value === v, {polling: 100}, expected);
  // The address carries the list, so the link opens the same form.
  const query = new URL(page.url()).searchParams;
  assert.equal(query.get('pNumeroDuplicataSai'), expected);
  const again = await t.openForm(browser, server, [...new URL(page.url()).searchParams]);
  assert.equal(await fieldValue(again, 'pNumeroDuplicataSai'), expected);
});

test('the direction is kept current: its own bill fields are offered and rewritten', async () => {
  const page = await t.openForm(browser, server);
  assert.equal(await fieldShown(page, 'pNumeroDuplicataSai'), true);
  assert.equal(await fieldShown(page, 'pNumeroDuplicataEnt'), false);
  await choose(page, 'pTipo', 'Ent');
  await page.waitForFunction(() => !document.querySelector('.field[data-param="pNumeroDuplicataEnt"]').hidden, {polling: 100});
  assert.equal(await fieldShown(page, 'pNumeroDuplicataSai'), false);
  await typeAndLeave(page, 'pNumeroDuplicataEnt', '88;9');
  const expected = cliForm([['pTipo', 'Ent'], ['pNumeroDuplicataEnt', '88;9']]).values.pNumeroDuplicataEnt;
  await page.waitForFunction((v) => document.getElementById('f-pNumeroDuplicataEnt').value === v, {polling: 100}, expected);
  // Back to Sai: the form is made again for that direction, whose field is the one rewritten.
  await choose(page, 'pTipo', 'Sai');
  await typeAndLeave(page, 'pNumeroDuplicataSai', '31');
  const sai = cliForm([['pTipo', 'Ent'], ['pNumeroDuplicataEnt', '88;9'], ['pTipo', 'Sai'], ['pNumeroDuplicataSai', '31']]).values;
  await page.waitForFunction((v) => document.getElementById('f-pNumeroDuplicataSai').value === v, {polling: 100}, sai.pNumeroDuplicataSai);
  assert.equal(sai.pNumeroDuplicataSai, "'" + ' '.repeat(23) + "31'");
  assert.match(await page.$eval('#command', (e) => e.textContent), /-p pTipo=Sai/);
});

test('the super-synthetic model asked to order by bills shows the module\'s message and keeps its order', async () => {
  const page = await t.openForm(browser, server);
  let runs = 0;
  page.on('request', (r) => { if (r.url().includes('/api/runs')) runs++; });
  await choose(page, 'pModelo', '3');
  await page.click('label[for="f-oStep_1-1"]');
  await page.waitForSelector('#form-messages .message');
  const shown = await page.$eval('#form-messages', (e) => e.textContent.replace('×', '').trim());
  const cli = cliForm([['pModelo', '3'], ['oStep_1', '1']]);
  assert.deepEqual(cli.messages, ['Informação: O modelo super sintético não pode ser ordenado por Duplicatas!']);
  assert.equal(shown, cli.messages[0]);
  await page.waitForFunction(() => document.querySelector('input[name="oStep_1"][value="0"]').checked, {polling: 100});
  assert.equal(cli.values.oStep_1, '0');
  // The message stops nothing: the form goes on, and nothing ran.
  await typeAndLeave(page, 'pCodigoEmpresa', '1');
  await page.waitForFunction(() => /pCodigoEmpresa=1/.test(document.getElementById('command').textContent), {polling: 100});
  assert.equal(runs, 0);
});

test('a bad value gets its message beside its field and never starts a run', async () => {
  const page = await t.openForm(browser, server, [['pDataFinal', '30/06/2025']]);
  const answers = [];
  page.on('response', (r) => { if (r.url().endsWith('/api/runs')) answers.push(r.status()); });
  const run = async () => {
    // The form's answer to the field just left changes the messages above the button, and with
    // them where the button is: the click waits for the page to settle, or it can land where
    // the button was (the run is then never asked for).
    await page.waitForNetworkIdle({idleTime: 250});
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/runs'));
    await page.click('#run');
    await answered;
  };
  await typeAndLeave(page, 'pDataInicial', '32/13/2025');
  const cli = t.zkhost(t.printArgs(server.db, [['pDataInicial', '32/13/2025'], ['pDataFinal', '30/06/2025']]));
  assert.equal(cli.status, 2);
  const message = cli.stderr.trim().replace(/^zkhost: /, '');
  await page.waitForFunction((m) => document.querySelector('.field[data-param="pDataInicial"] .field-error').textContent === m, {polling: 100}, message);
  await run();
  await page.waitForFunction(() => document.querySelector('.field[data-param="pDataInicial"]').classList.contains('invalid'), {polling: 100});
  assert.deepEqual(answers, [400]);
  assert.equal(await page.$eval('#status', (e) => e.hidden), true);
  // An empty required date is refused the same way, beside its own field.
  await typeAndLeave(page, 'pDataInicial', '');
  await run();
  await page.waitForFunction(() => /is required/.test(document.querySelector('.field[data-param="pDataInicial"] .field-error').textContent), {polling: 100});
  assert.deepEqual(answers, [400, 400]);
  // A period that ends before it starts: the end's field says so.
  await typeAndLeave(page, 'pDataInicial', '01/07/2025');
  await run();
  await page.waitForFunction(() => /ends before it starts/.test(document.querySelector('.field[data-param="pDataFinal"] .field-error').textContent), {polling: 100});
  assert.deepEqual(answers, [400, 400, 400]);
});
