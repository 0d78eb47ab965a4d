// Plays an input script in the browser edition in headless Chromium, on the virtual clock,
// and writes what it made: the screenshots the script asks for, the save file and the
// packages the page fetched. Then, when the script saved, it reloads the page and writes the
// save file the reloaded page finds in the browser's storage.
//   node play-script.mjs URL SCRIPT OUT [LANG]
// URL: the served edition; SCRIPT: the input script as the page fetches it (relative to URL);
// OUT: a folder for the shots, save.dat, save-after-reload.dat, fetched.txt and said.txt
// (what the game printed: a refusal, a missing SoundFont);
// LANG: the edition played (default ja).
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(process.env.POKOPEN_WEB_TOOLS + '/');
const { chromium } = require('playwright-core');
const [url, script, out, lang = 'ja'] = process.argv.slice(2);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const said = [];
  page.on('console', m => {
    if (m.text().startsWith('pokopen:')) said.push(m.text());
    if (m.type() === 'error' || m.type() === 'warning') console.error('page:', m.text());
  });
  page.on('pageerror', e => console.error('page error:', e.message));
  const fetched = [];
  page.on('requestfinished', r => fetched.push(new URL(r.url()).pathname.replace(/^\//, '')));
  await page.goto(`${url}/index.html?lang=${lang}&script=${encodeURIComponent(script)}`);
  // The run ends when the script closes the game; then the stored files must be written.
  await page.waitForFunction(() => Module.pokopenExit !== null, null, { timeout: 600000, polling: 200 });
  await page.waitForFunction(() => !Module.pokopenStore.busy &&
                             (Module.pokopenStore.stores > 0 || !FS.analyzePath('/content/savedate.dat').exists),
                             null, { timeout: 60000 });
  const files = await page.evaluate(() => {
    const found = {};
    for (const name of FS.readdir('/tmp')) {
      if (name.endsWith('.png')) found[name] = Array.from(FS.readFile('/tmp/' + name));
    }
    try { found['save.dat'] = Array.from(FS.readFile('/content/savedate.dat')); } catch (e) {}
    return { exit: Module.pokopenExit, found };
  });
  fs.mkdirSync(out, { recursive: true });
  for (const [name, bytes] of Object.entries(files.found)) fs.writeFileSync(path.join(out, name), Buffer.from(bytes));
  fs.writeFileSync(path.join(out, 'fetched.txt'), fetched.join('\n') + '\n');
  fs.writeFileSync(path.join(out, 'said.txt'), said.map(line => line + '\n').join(''));
  console.log(`the run ended with code ${files.exit}`);
  if (files.found['save.dat']) {
    // A reload finds the save in the browser's storage (the game starts at its title).
    await page.goto(`${url}/index.html`);
    await page.waitForFunction(() => Module.pokopenFirstPicture > 0, null, { timeout: 60000 });
    const again = await page.evaluate(() => {
      try { return Array.from(FS.readFile('/content/savedate.dat')); } catch (e) { return null; }
    });
    if (again) fs.writeFileSync(path.join(out, 'save-after-reload.dat'), Buffer.from(again));
    else console.log('no save after the reload');
  }
  await context.close();
} finally {
  await browser.close();
}
