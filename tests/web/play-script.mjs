// Plays an input script in the browser edition in headless Chromium, on the virtual clock,
// and writes what it made: the screenshots the script asks for and the save file. Then it
// reloads the page and writes the save file the reloaded page finds in the browser's storage.
//   node play-script.mjs URL SCRIPT OUT
// URL: the served edition; SCRIPT: the input script as the page fetches it (relative to URL);
// OUT: a folder for the shots, save.dat and save-after-reload.dat.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(process.env.POKOPEN_WEB_TOOLS + '/');
const { chromium } = require('playwright-core');
const [url, script, out] = process.argv.slice(2);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('console', m => { if (m.type() === 'error' || m.type() === 'warning') console.error('page:', m.text()); });
  page.on('pageerror', e => console.error('page error:', e.message));
  await page.goto(`${url}/index.html?lang=ja&script=${encodeURIComponent(script)}`);
  // The run ends when the script closes the game; then the stored files must be written.
  await page.waitForFunction(() => Module.pokopenExit !== null, null, { timeout: 600000, polling: 200 });
  await page.waitForFunction(() => !Module.pokopenStore.busy && Module.pokopenStore.stores > 0, null,
                             { timeout: 60000 });
  const files = await page.evaluate(() => {
    const found = {};
    for (const name of FS.readdir('/tmp')) {
      if (name.endsWith('.png')) found[name] = Array.from(FS.readFile('/tmp/' + name));
    }
    found['save.dat'] = Array.from(FS.readFile('/content/savedate.dat'));
    return { exit: Module.pokopenExit, found };
  });
  fs.mkdirSync(out, { recursive: true });
  for (const [name, bytes] of Object.entries(files.found)) fs.writeFileSync(path.join(out, name), Buffer.from(bytes));
  console.log(`the run ended with code ${files.exit}; ${Object.keys(files.found).length - 1} shots`);

  // A reload finds the save in the browser's storage (the game starts at its title).
  await page.goto(`${url}/index.html`);
  await page.waitForFunction(() => Module.pokopenFirstPicture > 0, null, { timeout: 60000 });
  const again = await page.evaluate(() => {
    try { return Array.from(FS.readFile('/content/savedate.dat')); } catch (e) { return null; }
  });
  if (again) fs.writeFileSync(path.join(out, 'save-after-reload.dat'), Buffer.from(again));
  else console.log('no save after the reload');
  await context.close();
} finally {
  await browser.close();
}
