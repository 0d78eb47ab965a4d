// The browser edition's inputs, as a player gives them on the real page (not a script): a
// mouse click, a tap on a touch screen, the Enter key and a gamepad's A button, each on
// "はじめから" at the title, must lead to the difficulty screen; the gamepad's Start button
// must open the pause menu. Each is played in a page of its own; the pictures are compared
// in the screen's still parts with what the mouse click made.
//   node inputs.mjs URL OUT
import { createRequire } from 'node:module';
import fs from 'node:fs';

const require = createRequire(process.env.POKOPEN_WEB_TOOLS + '/');
const { chromium } = require('playwright-core');
const [url, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });

// A standard-mapping gamepad the page finds through the Gamepad API (headless Chromium has
// none of its own): buttons 0 (A) and 9 (Start) are pressed from the test.
function fakePad() {
  const button = () => ({ pressed: false, touched: false, value: 0 });
  const pad = { id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
                timestamp: 1, axes: [0, 0, 0, 0], buttons: Array.from({ length: 17 }, button) };
  navigator.getGamepads = () => [pad, null, null, null];
  window.pokopenTestPad = (index, down) => {
    pad.buttons[index] = { pressed: down, touched: down, value: down ? 1 : 0 };
    pad.timestamp += 1;
  };
}

// The button "はじめから" on the 640 x 480 picture, and two still parts of the screens: the
// difficulty screen's banner, and the middle of the picture (where the pause menu's panel is).
const start = [250, 290];
const banner = [180, 62, 280, 30];
const middle = [240, 200, 160, 80];

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
let failed = false;
async function play(name, act, options = {}) {
  const context = await browser.newContext({ viewport: { width: 960, height: 720 }, locale: 'ja-JP', ...options });
  if (name.startsWith('pad')) await context.addInitScript(fakePad);
  const page = await context.newPage();
  page.on('pageerror', e => console.error(`${name}: page error:`, e.message));
  await page.goto(`${url}/index.html`);
  await page.waitForFunction(() => Module.pokopenFirstPicture > 0, null, { timeout: 60000 });
  await page.waitForTimeout(1500);  // the title's fade in
  const box = await page.locator('#canvas').boundingBox();
  const at = ([x, y]) => [box.x + x * box.width / 640, box.y + y * box.height / 480];
  const region = ([x, y, w, h]) => page.evaluate(([x, y, w, h]) =>
    Array.from(context.getImageData(x, y, w, h).data).join(','), [x, y, w, h]);
  const before = { banner: await region(banner), middle: await region(middle) };
  await act(page, at);
  await page.waitForTimeout(4000);  // the title's fade out, the next screen's fade in
  await page.screenshot({ path: `${out}/${name}.png` });
  const after = { banner: await region(banner), middle: await region(middle) };
  await context.close();
  return { before, after };
}

const press = async (page, index) => {
  await page.evaluate(i => window.pokopenTestPad(i, true), index);
  await page.waitForTimeout(150);
  await page.evaluate(i => window.pokopenTestPad(i, false), index);
};
const mouse = await play('mouse', async (page, at) => page.mouse.click(...at(start)));
const runs = {
  tap: await play('tap', async (page, at) => page.touchscreen.tap(...at(start)), { hasTouch: true }),
  enter: await play('enter', async (page, at) => {
    await page.mouse.move(...at(start));
    await page.keyboard.press('Enter');
  }),
  'pad A': await play('pad-a', async (page, at) => {
    await page.mouse.move(...at(start));
    await press(page, 0);
  }),
};
const black = mouse.after.banner.split(',').every((v, i) => i % 4 === 3 || v === '0');
if (mouse.after.banner === mouse.before.banner || black) {
  console.log('mouse: the click on はじめから did not lead to a screen of its own'); failed = true;
}
for (const [name, run] of Object.entries(runs)) {
  if (run.after.banner !== mouse.after.banner) {
    console.log(`${name}: did not lead to the difficulty screen as the mouse's click did`); failed = true;
  }
}
const pause = await play('pad-start', async page => press(page, 9));
if (pause.after.middle === pause.before.middle) {
  console.log('pad Start: the pause menu did not open'); failed = true;
}
await browser.close();
if (!failed) console.log('the mouse, a tap, Enter and the pad\'s A led to the difficulty screen; the pad\'s Start opened the pause menu');
process.exit(failed ? 1 : 0);
