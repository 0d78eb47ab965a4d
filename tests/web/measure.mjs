// Measures the browser edition against its goals in headless Chromium (see
// scripts/measure-web.sh): the first picture after the page starts loading, the frame
// intervals at the title, and that a click on "はじめから" leads to the difficulty screen with
// the music playing. Prints the figures; screenshots go to OUT.
//   node measure.mjs URL OUT
import { createRequire } from 'node:module';
const require = createRequire(process.env.POKOPEN_WEB_TOOLS + '/');
const { chromium } = require('playwright-core');
const [url, out] = process.argv.slice(2);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const page = await (await browser.newContext({ viewport: { width: 1280, height: 960 }, locale: 'ja-JP' })).newPage();
await page.goto(`${url}/index.html`);
await page.waitForFunction(() => Module.pokopenFirstPicture > 0, null, { timeout: 60000 });
const first = await page.evaluate(() => Module.pokopenFirstPicture);
// The title at rest, ten seconds of presents.
await page.waitForTimeout(2000);
const from = await page.evaluate(() => Module.pokopenPresents.length);
await page.waitForTimeout(10000);
const times = await page.evaluate(n => Module.pokopenPresents.slice(n), from);
const inOrder = times.slice(1).map((t, i) => t - times[i]);
const gaps = [...inOrder].sort((a, b) => a - b);
const late = inOrder.map((g, i) => [i, +g.toFixed(1)]).filter(([, g]) => g > 18);
const pick = q => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
await page.screenshot({ path: `${out}/title.png` });
const audioBefore = await page.evaluate(() => Module.pokopenAudio || null);
// "はじめから" sits at (250, 290) of the 640 x 480 picture.
const box = await page.locator('#canvas').boundingBox();
// A click as quick as a tap: press and release at once.
await page.mouse.click(box.x + 250 * box.width / 640, box.y + 290 * box.height / 480);
await page.waitForTimeout(4000);
await page.screenshot({ path: `${out}/after-click.png` });
const audio = await page.evaluate(() => ({ mixed: Module.pokopenAudio || null,
  state: Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : 'none' }));
console.log(JSON.stringify({
  firstPictureMs: Math.round(first),
  frames: gaps.length, lateFrames: late, medianMs: +pick(0.5).toFixed(2), p99Ms: +pick(0.99).toFixed(2), maxMs: +gaps[gaps.length - 1].toFixed(2),
  audioBeforeClick: audioBefore, audioAfterClick: audio,
}, null, 1));
// The peer: the browser's own frames on an empty page, in the same run, so the game's
// figures can be told from the browser's and the machine's.
const blank = await (await browser.newContext()).newPage();
await blank.setContent('<canvas></canvas>');
const peer = await blank.evaluate(() => new Promise(done => {
  const t = [];
  const step = now => { t.push(now); if (t.length < 601) requestAnimationFrame(step); else done(t); };
  requestAnimationFrame(step);
}));
const peerGaps = peer.slice(1).map((x, i) => x - peer[i]).sort((a, b) => a - b);
console.log(JSON.stringify({ peerEmptyPage: { frames: peerGaps.length,
  medianMs: +peerGaps[Math.floor(0.5 * peerGaps.length)].toFixed(2),
  p99Ms: +peerGaps[Math.floor(0.99 * peerGaps.length)].toFixed(2) } }));
await browser.close();
