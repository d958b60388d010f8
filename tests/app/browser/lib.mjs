// What the browser tests of zkhost serve share: the server started as a person starts it,
// Debian's chromium started headless and driven by puppeteer-core, and zkhost print run
// beside them for what the command line gives.

import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createInterface} from 'node:readline';
import {after, afterEach} from 'node:test';
import puppeteer from 'puppeteer-core';

// The zkhost under test and a folder for the test's files, from CTest (see CMakeLists.txt).
export const ZKHOST = process.env.ZKHOST || path.resolve('../../../build/default/bin/zkhost');
export const WORK = process.env.ZK_TEST_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'zk-browser-'));
// The emission time every run shows, so that the server and the command line print the same.
export const FIXED_TIME = {SOURCE_DATE_EPOCH: '1751362200', TZ: 'UTC'};
export const PERIOD = [['pDataInicial', '01/01/2025'], ['pDataFinal', '30/06/2025']];
// Whether the zkhost under test has its PDF renderer (ZK_WITH_PDF=0 from CTest: the Windows
// build, which offers no PDF).
export const WITH_PDF = process.env.ZK_WITH_PDF !== '0';

fs.mkdirSync(WORK, {recursive: true});

// The browser: ZK_CHROMIUM, else the program Debian's package installs in its library folder
// (the launcher script on the PATH misbehaves headless), else chromium on the PATH.
export function chromiumPath() {
  if (process.env.ZK_CHROMIUM) return process.env.ZK_CHROMIUM;
  for (const candidate of ['/usr/lib/chromium/chromium', '/usr/lib/chromium-browser/chromium-browser']) {
    if (fs.existsSync(candidate)) return candidate;
  }
  return 'chromium';
}

export async function launchBrowser() {
  const args = [
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage',
    // Several pages run at once in the tests; none of them is to be slowed as a hidden tab.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
  ];
  // Chromium refuses to start as root with its sandbox; a user's run keeps the sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    userDataDir: fs.mkdtempSync(path.join(WORK, 'profile-')),
  });
}

// Runs zkhost with `args`; returns {status, stdout (Buffer), stderr (text)}.
export function zkhost(args, env = {}) {
  const run = spawnSync(ZKHOST, args, {env: {...process.env, ...FIXED_TIME, ...env}, maxBuffer: 1 << 30,
                                       stdio: ['ignore', 'pipe', 'pipe']});
  return {status: run.status, stdout: run.stdout, stderr: String(run.stderr)};
}

export function printArgs(db, params, format = 'text') {
  const args = ['print', '--db', db, '--quiet', '--format', format];
  for (const [n, v] of params) args.push('-p', `${n}=${v}`);
  return args;
}

// A demo database of `bills` bills, made once per test folder.
export function demoDatabase(name, bills) {
  const file = path.join(WORK, name);
  if (!fs.existsSync(file)) {
    const made = zkhost(['demo-db', file, '--bills', String(bills), '--quiet', '--force']);
    if (made.status !== 0) throw new Error('demo-db failed: ' + made.stderr);
  }
  return file;
}

// Starts zkhost serve on a free port; resolves to {url, process, stop()}. stop() sends
// SIGTERM and resolves to the exit status.
export async function startServer(db, extra = []) {
  const child = spawn(ZKHOST, ['serve', '--db', db, '--listen', '127.0.0.1:0', ...extra],
                      {env: {...process.env, ...FIXED_TIME}, stdio: ['ignore', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? 128 : code)));
  const lines = createInterface({input: child.stdout});
  const url = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', () => reject(new Error('zkhost serve ended before it listened: ' + stderr)));
  });
  // The printed link carries the token; the first visit with it gives the browser a session.
  const mark = url.indexOf('?token=');
  return {
    url: mark < 0 ? url : url.slice(0, mark),
    token: mark < 0 ? '' : url.slice(mark + 7),
    db,
    process: child,
    stderr: () => stderr,
    async stop() {
      child.kill('SIGTERM');
      return exited;
    },
  };
}

// The address of the form filled with `params`.
export function formUrl(server, params) {
  const pairs = server.token ? [['token', server.token], ...params] : params;
  const query = pairs.map(([n, v]) => encodeURIComponent(n) + '=' + encodeURIComponent(v)).join('&');
  return server.url + (query ? '?' + query : '');
}

// The errors that any page of the test raised and did not catch, with the page's address.
// Every test of a file that imports this library fails on one (after the test, and once more
// after the last for an error that came late).
const pageErrors = [];
const noPageErrors = () => assert.deepEqual(pageErrors.splice(0), [], 'errors raised on the pages');
afterEach(noPageErrors);
after(noPageErrors);
// Those raised so far, taken off the list (for a script that is not a test).
export const takePageErrors = () => pageErrors.splice(0);

export async function openForm(browser, server, params = []) {
  const page = await browser.newPage();
  // A wait that runs out is a hang, not a slow machine: the Windows build's zkhost under Wine,
  // with the rest of the suite beside it, can take many seconds for what takes one here.
  page.setDefaultTimeout(120000);
  await page.setViewport({width: 1500, height: 1000});
  page.on('pageerror', (e) => pageErrors.push(`${page.url()}: ${e}`));
  await page.goto(formUrl(server, params));
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

// Presses a button of the page as a click on it does. Unlike a click of the mouse, it needs
// no frame drawn, so it also reaches a page that is not in front (several run at once).
export async function press(page, selector) {
  await page.$eval(selector, (button) => button.click());
}

// Presses Run and waits for the run to end; resolves to the status text.
export async function runAndWait(page, timeout = 120000) {
  await press(page, '#run');
  return waitForRunEnd(page, timeout);
}

export async function waitForRunEnd(page, timeout = 120000) {
  await page.waitForFunction(() => {
    const text = document.getElementById('status-text').textContent;
    return /páginas? em|Nada foi impresso|Interrompido|falhou/.test(text) &&
      (!/páginas? em/.test(text) || document.querySelector('#page .page'));
  }, {timeout, polling: 100});
  return page.$eval('#status-text', (e) => e.textContent);
}

// The lines of the page on screen, as text.
export function pageLines(page) {
  return page.$$eval('#page .page .l', (lines) => lines.map((l) => l.textContent));
}

// Every page of the preview, from the first, as the text output has them: lines without
// trailing blank lines, pages separated by form feeds.
export async function previewText(page) {
  const count = Number(await page.$eval('#page-count', (e) => e.textContent));
  const pages = [];
  for (let n = 1; n <= count; ++n) {
    if (n > 1) {
      await press(page, '#next');
      await page.waitForFunction((k) => document.querySelector(`#page .page[data-page="${k}"]`), {polling: 100}, n);
    }
    const lines = await pageLines(page);
    while (lines.length && lines[lines.length - 1] === '') lines.pop();
    pages.push(lines.map((l) => l + '\n').join(''));
  }
  return pages.join('\f');
}
