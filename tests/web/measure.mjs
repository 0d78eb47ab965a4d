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
const frames = await page.evaluate(n => Module.pokopenPresentFrames.slice(n), from);
// Two views of the same presents: the intervals between the browser frames that showed a
// new picture (what the player sees), and between the moments the pictures were put on the
// canvas (which also carry when, within its frame, the page got its turn).
const intervals = list => {
  const inOrder = list.slice(1).map((t, i) => t - list[i]);
  const gaps = [...inOrder].sort((a, b) => a - b);
  const pick = q => +gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))].toFixed(2);
  return { frames: gaps.length, medianMs: pick(0.5), p99Ms: pick(0.99), maxMs: pick(1),
           late: inOrder.map((g, i) => [i, +g.toFixed(1)]).filter(([, g]) => g > 18) };
};
await page.screenshot({ path: `${out}/title.png` });
// Headless Chromium lets sound play before any gesture (whatever its autoplay flag says),
// so the mix has run before the click here; a player's browser holds it back until then.
const sound = () => page.evaluate(() => ({ mixed: Module.pokopenAudio || null,
  state: Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : 'none' }));
const audioBefore = await sound();
// "はじめから" sits at (250, 290) of the 640 x 480 picture.
const box = await page.locator('#canvas').boundingBox();
// A click as quick as a tap: press and release at once.
await page.mouse.click(box.x + 250 * box.width / 640, box.y + 290 * box.height / 480);
await page.waitForTimeout(4000);
await page.screenshot({ path: `${out}/after-click.png` });
const audio = await sound();
console.log(JSON.stringify({
  firstPictureMs: Math.round(first),
  shownFrames: intervals(frames), putOnCanvas: intervals(times),
  audioBeforeClick: audioBefore, audioAfterClick: audio,
}, null, 1));
// The peer: the browser's own frames on an otherwise empty page, in the same run, so the
// game's figures can be told from the browser's and the machine's.
const blank = await (await browser.newContext()).newPage();
await blank.setContent('<canvas></canvas>');
// Each frame it puts a 640 x 480 picture on its canvas, as the game does, and notes the
// frame's start and the moment the picture was put.
const peer = await blank.evaluate(() => new Promise(done => {
  const canvas = document.querySelector('canvas');
  canvas.width = 640;
  canvas.height = 480;
  const context = canvas.getContext('2d', { alpha: false });
  const image = context.createImageData(640, 480);
  const pixels = new Uint8Array(640 * 480 * 4);
  const frames = [], put = [];
  const step = now => {
    pixels[(frames.length * 4) % pixels.length] ^= 0xFF;
    image.data.set(pixels);
    context.putImageData(image, 0, 0);
    frames.push(now);
    put.push(performance.now());
    if (frames.length < 601) requestAnimationFrame(step); else done({ frames, put });
  };
  requestAnimationFrame(step);
}));
console.log(JSON.stringify({ peerEmptyPage: { shownFrames: intervals(peer.frames), putOnCanvas: intervals(peer.put) } }));
await browser.close();
