// Opens Orvane Camera in a real browser the way a video-call page does and checks what the page
// receives. Scenarios:
//   check (the default): the device's name and size, the card, a caption published with
//     orvane-caption, and the camera going quiet once the page closes it.
//   ask-again: the page of a camera that is already running (the caller's; --camera is not
//     started) gets frames, stops its track and asks for the camera again at once, as a call page
//     does going from preview to the call, and must get frames again; then the browser leaves.
//   camera-stops: the camera is stopped with SIGTERM while the page streams; prints what the page
//     sees (track events, its state, whether frames still come) and checks that the camera exits
//     cleanly and that the track has ended once the page listed the cameras.
//
//   node browser-camera.mjs --browser chromium|firefox --route portal|v4l2|loopback \
//        --camera PATH/orvane-camera --caption PATH/orvane-caption [--v4l2-preload LIBS] \
//        [--slowness N] [--scenario check|ask-again|camera-stops]
//
// Runs inside a private PipeWire session with an X display and the camera portal (see run-test),
// or, for the route "loopback" (the browser started plainly, reading the camera's v4l2loopback
// device), in the test guest with the module loaded (tests/vm). --slowness multiplies every
// deadline (the guest runs without hardware virtualisation).
// Exits 0 when every check holds, 1 when one fails, 77 when the browser cannot be started here at
// all (not even without the camera).

import {spawn, execFile} from 'node:child_process';
import {readFile} from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {parseArgs} from 'node:util';

import puppeteer from 'puppeteer-core';

const kSkipped = 77;
const kNodeName = 'orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f';
const kDeviceName = 'Orvane Camera';
const here = path.dirname(fileURLToPath(import.meta.url));

const {values: options} = parseArgs({
  options: {
    browser: {type: 'string'},
    route: {type: 'string', default: 'portal'},
    camera: {type: 'string'},
    caption: {type: 'string'},
    'v4l2-preload': {type: 'string', default: ''},
    slowness: {type: 'string', default: '1'},
    scenario: {type: 'string', default: 'check'},
  },
});
const scenario = options.scenario;
if (!['check', 'ask-again', 'camera-stops'].includes(scenario)) {
  console.log(`unknown scenario ${scenario}`);
  process.exit(2);
}
// The caller runs the camera and judges how it serves the next client.
const callersCamera = scenario === 'ask-again';
const slowness = Number(options.slowness) || 1;
const loopback = options.route === 'loopback';

const failures = [];
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
  return ok;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A browser start takes seconds, and far longer on a loaded machine.
const kLaunchTimeoutMs = 90000;
const kLaunchDeadlineMs = 100000;

// Polls `probe` until it returns a truthy value or `ms` pass; returns the last value.
async function waitFor(probe, ms) {
  const end = Date.now() + ms * slowness;
  let value = await probe();
  while (!value && Date.now() < end) {
    await sleep(200);
    value = await probe();
  }
  return value;
}

function withDeadline(promise, ms, what) {
  let timer;
  ms *= slowness;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

function run(file, args) {
  return new Promise((resolve) => {
    execFile(file, args, {timeout: 10000 * slowness, maxBuffer: 64 << 20}, (error, stdout, stderr) =>
      resolve({status: error ? (error.code ?? 1) : 0, stdout, stderr}));
  });
}

async function cameraNode() {
  const {status, stdout} = await run('pw-dump', []);
  if (status !== 0) return null;
  try {
    return JSON.parse(stdout).find((o) => o.type === 'PipeWire:Interface:Node' &&
                                           o.info?.props?.['node.name'] === kNodeName) ?? null;
  } catch {
    return null;  // pw-dump caught the graph mid-change
  }
}

async function publishCaption(args) {
  const result = await run(options.caption, args);
  check(result.status === 0, `orvane-caption ${args.join(' ')} ${result.stderr.trim()}`);
}

function servePage() {
  return new Promise((resolve) => {
    const server = http.createServer(async (request, response) => {
      if (request.url !== '/') {
        response.writeHead(404).end();
        return;
      }
      const page = await readFile(path.join(here, 'camera-page.html'));
      response.writeHead(200, {'content-type': 'text/html; charset=utf-8'}).end(page);
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Launch options for the browsers of Debian 12, headless, as root, on a machine without network.
function launchOptions(node) {
  if (options.browser === 'firefox') {
    return {
      browser: 'firefox',
      executablePath: '/usr/bin/firefox-esr',
      headless: true,
      timeout: kLaunchTimeoutMs * slowness,
      extraPrefsFirefox: {
        // Through the loopback device Firefox reads V4L2 as a user starts it: no PipeWire camera.
        ...(loopback ? {} : {'media.webrtc.camera.allow-pipewire': true}),
        'media.navigator.permission.disabled': true,
        'media.navigator.streams.fake': false,
      },
    };
  }
  const args = [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-fake-ui-for-media-stream', ...kChromiumCaptureLogArgs,
  ];
  const env = {...process.env};
  if (options.route === 'portal') {
    args.push('--enable-features=WebRtcPipeWireCamera');
  } else if (loopback) {
    // Nothing: the browser as a user starts it, reading V4L2 devices.
  } else {
    // The V4L2 wrapper picks the camera by its object.serial, the one form this PipeWire honours.
    env.LD_PRELOAD = options['v4l2-preload'];
    env.PIPEWIRE_V4L2_TARGET = String(node.info.props['object.serial']);
  }
  return {executablePath: '/usr/bin/chromium', headless: true, args, env,
          timeout: kLaunchTimeoutMs * slowness, protocolTimeout: 180000 * slowness};
}

// Chromium's own account of each camera start (device enumeration, the capture service, its
// PipeWire stream, what the page was told), kept and shown when a check fails or the page asked
// again after a crash: a failure that comes rarely is only explained by what the browser said at
// that moment.
const kChromiumCaptureLogArgs = [
  '--enable-logging=stderr', '--v=0',
  '--vmodule=*video_capture*=2,*pipewire*=2,camera_portal=1,media_stream_manager=1,webrtc_logging=1',
];
// "# ..." lines: what a failed check in the capture code says after its "Fatal error in" line.
const kChromiumCaptureLogLine =
    /video_capture|pipewire|camera_portal|media_stream_manager|webrtc_logging|capture service|^# /;
const chromiumCaptureLog = [];
function keepChromiumCaptureLog(browser) {
  let partial = '';
  browser.process()?.stderr?.on('data', (chunk) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    for (const line of lines) {
      if (kChromiumCaptureLogLine.test(line) && chromiumCaptureLog.length < 5000) {
        chromiumCaptureLog.push(line);
      }
    }
  });
}

// Chromium 156's PipeWire capture (WebRTC's video_capture_pipewire.cc) checks that no two of its
// threads run its stream code at once, and its own start breaks that check: StartCapture leaves
// PipeWire's thread loop unlocked a moment before it leaves its checked section, so when that
// thread is descheduled there (a busy machine) and the stream's format arrives meanwhile,
// PipeWire's thread enters the format callback while the start is still "inside". The check
// fails and the capture service dies, whatever the source sent ("# Fatal error in:
// .../video_capture_pipewire.cc, line N", "# Check failed: !race_checkerN.RaceDetected()"; the
// browser then logs "Detected crash of video capture service"). Before the start was reported
// the page is refused (NotReadableError, "Could not start video source"), after it the page gets
// no frame; the camera sees the browser's stream link and go at once. A page asks again then, as
// a user would, once per page, and only for that failed thread check: a refusal without it, or a
// crash on any other check (one about what the camera sent), fails the test.
const kCaptureServiceCrash = 'Detected crash of video capture service';
const kPipeWireCaptureFatal = /^# Fatal error in: .*video_capture_pipewire\.cc, line \d+/;
const kThreadCheckFailed = /^# Check failed: !race_checker\d+\.RaceDetected\(\)/;
const captureServiceCrashes = () =>
  chromiumCaptureLog.filter((line) => line.includes(kCaptureServiceCrash)).length;
let askedAgainAfterCrash = false;

// What Chromium logged from its `before`-th reported crash of the capture service up to the
// next: the dying service's last words come before the browser's report of its death.
function linesOfCrash(before) {
  const crashAt = [];
  chromiumCaptureLog.forEach((line, i) => {
    if (line.includes(kCaptureServiceCrash)) crashAt.push(i);
  });
  return chromiumCaptureLog.slice(before > 0 ? crashAt[before - 1] + 1 : 0,
                                  crashAt[before] ?? chromiumCaptureLog.length);
}

// The failed check in Chromium's words when it is the thread check of its PipeWire capture
// described above; null for any other crash.
function pipeWireThreadCheckFailure(lines) {
  const fatal = lines.findIndex((line) => kPipeWireCaptureFatal.test(line));
  if (fatal < 0) return null;
  const failed = lines.slice(fatal + 1, fatal + 4).find((line) => line.startsWith('# Check failed'));
  if (!failed || !kThreadCheckFailed.test(failed)) return null;
  return `${lines[fatal].slice(2).trim()}; ${failed.slice(2).trim()}`;
}

// True once Chromium has reported a crash of its capture service since it had reported `before`
// of them (the report comes a moment after the page learns of the failure) and the crash was the
// failed thread check above.
async function captureServiceCrashedSince(before) {
  if (askedAgainAfterCrash) return false;
  if (!(await waitFor(async () => captureServiceCrashes() > before, 3000))) return false;
  const failure = pipeWireThreadCheckFailure(linesOfCrash(before));
  if (!failure) {
    console.log(`${options.browser}: its capture service crashed, not on the thread check of ` +
                'its PipeWire capture: the page does not ask again');
    return false;
  }
  askedAgainAfterCrash = true;
  console.log(`${options.browser}: its capture service crashed (${failure}); the page asks again`);
  return true;
}

// `promise`, or a rejection as soon as Chromium reports a crash of its capture service beyond the
// `before` it had reported: a start the page was told succeeded then never shows a frame.
function untilCaptureServiceCrash(promise, before) {
  let timer;
  const crash = new Promise((_, reject) => {
    timer = setInterval(() => {
      if (captureServiceCrashes() > before) reject(new Error(kCaptureServiceCrash));
    }, 100);
  });
  return Promise.race([promise, crash]).finally(() => clearInterval(timer));
}

// The same browser with nothing of the camera's: no V4L2 wrapper, no camera backend, no camera
// asked for. It tells a browser that cannot start on this machine (skipped) from one that the
// camera's route made fail (a failure).
function plainLaunchOptions() {
  const plain = options.browser === 'firefox'
                    ? {browser: 'firefox', executablePath: '/usr/bin/firefox-esr'}
                    : {executablePath: '/usr/bin/chromium',
                       args: ['--no-sandbox', '--disable-gpu', '--no-first-run']};
  const env = {...process.env};
  delete env.LD_PRELOAD;
  return {...plain, headless: true, env, timeout: kLaunchTimeoutMs * slowness};
}

async function browserStartsWithoutTheCamera() {
  try {
    const plain = await withDeadline(puppeteer.launch(plainLaunchOptions()), kLaunchDeadlineMs,
                                     'the plain browser launch');
    await plain.close().catch(() => {});
    return true;
  } catch (error) {
    console.log(`${options.browser} without the camera did not start either: ${error.message}`);
    return false;
  }
}

// Frames the page shows from now on must reach `count` more within `ms`; returns how many came.
// Stops waiting early when `giveUp()` turns true.
async function framesComeAgain(page, count, ms, giveUp = () => false) {
  const from = await page.evaluate(() => window.framesShown());
  let shown = 0;
  await waitFor(async () => {
    shown = (await page.evaluate(() => window.framesShown())) - from;
    return shown >= count || giveUp();
  }, ms);
  return shown;
}

// The check scenario, once the page shows the camera.
async function checkThePicture(page, cameraLog) {
  // The card: a near-black blue-grey picture with the device name in grey in the middle and no
  // caption bar.
  const background = (s) => s.bright === 0 && Math.abs(s.r - 10) < 12 && Math.abs(s.g - 10) < 12 &&
                            Math.abs(s.b - 15) < 12;
  const sample = (x, y, w, h) => page.evaluate((...a) => window.sampleRect(...a), x, y, w, h);
  const top = await waitFor(async () => {
    const s = await sample(0, 0, 1280, 240);
    return background(s) ? s : null;
  }, 10000);
  check(Boolean(top), 'the page shows the card\'s colour');
  const name = await sample(440, 300, 400, 90);
  check(name.bright > 2000 && name.white === 0,
        `the device name is drawn in grey in the middle (${name.bright} grey, ${name.white} white pixels)`);
  const sides = await sample(0, 300, 400, 90);
  check(background(sides), 'nothing but the card beside the name');
  const emptyBand = await sample(0, 600, 1280, 110);
  check(emptyBand.white === 0,
        `no caption bar before a caption is published (${emptyBand.white} white pixels)`);
  if (loopback) {
    check(cameraLog().includes('an app started reading'), 'the camera counts the browser as a reader');
  } else {
    const streaming = await cameraNode();
    check(streaming?.info?.state === 'running', `the camera streams (${streaming?.info?.state})`);
  }

  // A caption published as the companion does shows in the bottom band.
  await publishCaption(['set', 'Hello from the browser test', '--utterance', `browser-${Date.now()}`]);
  const band = await waitFor(async () => {
    const s = await sample(0, 600, 1280, 110);
    return s.white > 1500 ? s : null;
  }, 10000);
  check(Boolean(band), 'the caption appears in the bottom band');
  await publishCaption(['clear']);

  // The page closes the camera: no consumer is left and the camera stops streaming.
  await page.evaluate(() => window.closeCamera());
  if (loopback) {
    const gone = await waitFor(async () => cameraLog().includes('no app reads'), 15000);
    check(gone, 'the camera stops writing once the page closes it');
    return;
  }
  const quiet = await waitFor(async () => {
    const node = await cameraNode();
    return node && node.info.state !== 'running' ? node : null;
  }, 15000);
  check(Boolean(quiet), `the camera stops streaming once the page closes it (${quiet?.info?.state})`);
}

// The ask-again scenario, once the page shows the camera.
async function askAgain(page) {
  const first = await framesComeAgain(page, 10, 30000);
  if (!check(first >= 10, `the page gets frames (${first})`)) return;
  const crashes = captureServiceCrashes();
  const askAgainNow = () => untilCaptureServiceCrash(
      withDeadline(page.evaluate(() => window.askAgain()), 45000, 'getUserMedia asked again'),
      captureServiceCrashes());
  let again = await askAgainNow().catch((error) => ({error}));
  let more = again.error ? 0 : await framesComeAgain(page, 30, 30000,
                                                     () => captureServiceCrashes() > crashes);
  if (more < 30 && await captureServiceCrashedSince(crashes)) {
    again = await askAgainNow().catch((error) => ({error}));
    more = again.error ? 0 : await framesComeAgain(page, 30, 30000);
  }
  if (again.error) throw again.error;
  console.log(`${options.browser}: asked again ${again.askedAfterMs.toFixed(1)} ms after the ` +
              `stop; first frame ${Math.round(again.firstFrameMs)} ms after asking`);
  check(again.label === kDeviceName, `asked again, the camera is "${kDeviceName}" (got "${again.label}")`);
  check(more >= 30, `asked again, the page gets frames again (${more} of 30)`);
}

// The camera-stops scenario: stops the camera under the streaming page and prints what the page
// sees over the next seconds.
async function stopTheCamera(page, camera, cameraExit) {
  const first = await framesComeAgain(page, 10, 30000);
  if (!check(first >= 10, `the page gets frames (${first})`)) return;
  const before = await page.evaluate(() => window.trackState(false));
  camera.kill('SIGTERM');
  const exit = await withDeadline(cameraExit, 20000, 'the camera\'s exit').catch((e) => ({error: e}));
  check(exit.code === 0, `the camera exits cleanly on SIGTERM (${JSON.stringify(exit)})`);
  const stopped = Date.now();
  let state = null;
  // The page only watches at first; then it lists the cameras, as a call page does to offer others.
  for (const after of [1000, 5000, 10000, 11000, 12000]) {
    await sleep(after - (Date.now() - stopped));
    const listCameras = after > 10000;
    state = await page.evaluate((list) => window.trackState(list), listCameras);
    const events = state.events.filter((e) => e.ms > before.now)
                       .map((e) => `${e.type} +${e.ms - before.now} ms`);
    console.log(`${options.browser}: ${after / 1000} s after the camera stopped: track ` +
                `${state.readyState}${state.muted ? ', muted' : ''}; events [${events.join(', ')}]; ` +
                `${state.framesShown - before.framesShown} frames shown since the stop` +
                (listCameras ? `; the page lists cameras [${state.cameras.join(', ')}]` : ''));
  }
  // The camera's node is gone, and the page can tell its user: Firefox ends the track (and says
  // the devices changed) on its own within a moment. Chromium keeps the track live and unmuted,
  // showing the last frame, until the page lists the cameras; then it ends it.
  check(state.readyState === 'ended',
        `the page's track has ended once the camera has gone and the page listed the cameras ` +
        `(${state.readyState})`);
}

async function main() {
  const server = await servePage();
  const url = `http://127.0.0.1:${server.address().port}/`;

  let cameraLog = '';
  let camera = null;
  let cameraExit = null;
  if (!callersCamera) {
    camera = spawn(options.camera, [], {stdio: ['ignore', 'pipe', 'pipe']});
    camera.stdout.on('data', (d) => (cameraLog += d));
    camera.stderr.on('data', (d) => (cameraLog += d));
    cameraExit =
        new Promise((resolve) => camera.on('exit', (code, signal) => resolve({code, signal})));
  }

  let browser = null;
  // Stopped by the test runner: take the camera and the browser down with us.
  process.on('SIGTERM', () => {
    camera?.kill('SIGKILL');
    browser?.process()?.kill('SIGKILL');
    process.exit(143);
  });
  try {
    const published = await waitFor(cameraNode, 15000);
    if (!check(Boolean(published), 'the camera is published')) return;
    if (loopback &&
        !check(await waitFor(async () => cameraLog.includes('V4L2 output on'), 15000),
               'the camera writes into its V4L2 device')) {
      return;
    }
    // No caption from an earlier run may be on screen.
    if (scenario === 'check') await publishCaption(['clear']);

    // A browser start on a loaded machine fails now and then (Firefox exits with a crash code);
    // one more try tells that apart from a browser that cannot start here at all.
    let launched = 0;
    for (let attempt = 1; !browser; ++attempt) {
      launched = Date.now();
      try {
        browser = await withDeadline(puppeteer.launch(launchOptions(published)),
                                     kLaunchDeadlineMs, 'the browser launch');
      } catch (error) {
        console.log(`${options.browser} did not start (attempt ${attempt}): ${error.message}`);
        if (attempt === 2) {
          if (await browserStartsWithoutTheCamera()) {
            check(false, `${options.browser} starts, but not on the camera's route (${options.route})`);
          } else {
            console.log(`SKIPPED: ${options.browser} cannot be started`);
            process.exitCode = kSkipped;
          }
          return;
        }
      }
    }
    const launchMs = Date.now() - launched;
    if (options.browser !== 'firefox') keepChromiumCaptureLog(browser);
    const page = await browser.newPage();
    page.setDefaultTimeout(30000 * slowness);
    page.setDefaultNavigationTimeout(30000 * slowness);
    await page.goto(url);

    const crashes = captureServiceCrashes();
    const openNow = () => untilCaptureServiceCrash(
        withDeadline(page.evaluate(() => window.openCamera()), 45000, 'getUserMedia'),
        captureServiceCrashes());
    const opened = await openNow().catch(async (error) => {
      if (!(await captureServiceCrashedSince(crashes))) throw error;
      console.log(`${options.browser}: the first start failed: ${String(error.message).split('\n')[0]}`);
      return openNow();
    });
    const firstFrameMs = Date.now() - launched;
    console.log(`${options.browser} (${options.route}): first frame ${firstFrameMs} ms after the ` +
                `launch (browser start ${launchMs} ms; getUserMedia ${Math.round(opened.getUserMediaMs)} ms, ` +
                `${opened.requests} request(s); first frame ${Math.round(opened.firstFrameMs)} ms after it)`);
    check(opened.label === kDeviceName, `the camera's label is "${kDeviceName}" (got "${opened.label}")`);
    check(opened.videoWidth === 1280 && opened.videoHeight === 720,
          `the picture is 1280x720 (got ${opened.videoWidth}x${opened.videoHeight})`);

    if (scenario === 'check') {
      await checkThePicture(page, () => cameraLog);
    } else if (scenario === 'ask-again') {
      await askAgain(page);
    } else {
      await stopTheCamera(page, camera, cameraExit);
    }
  } catch (error) {
    check(false, error.stack ?? String(error));
  } finally {
    if (browser) {
      // A browser that does not close is killed: the caller waits for this driver to end.
      const closing = Date.now();
      await withDeadline(browser.close(), 20000, 'the browser\'s close').catch((error) => {
        console.log(error.message);
        browser.process()?.kill('SIGKILL');
      });
      console.log(`${options.browser} closed in ${Date.now() - closing} ms`);
    }
    server.close();
    if (camera && camera.exitCode === null && camera.signalCode === null) {
      camera.kill('SIGTERM');
      const exit =
          await withDeadline(cameraExit, 10000, 'the camera\'s exit').catch((e) => ({error: e}));
      if (process.exitCode !== kSkipped) {
        check(exit.code === 0, `the camera exits cleanly (${JSON.stringify(exit)})`);
      }
    }
    if ((failures.length || askedAgainAfterCrash) && chromiumCaptureLog.length) {
      console.log(`---- chromium's capture log ----\n${chromiumCaptureLog.join('\n')}`);
    }
    if (failures.length) {
      if (camera) console.log(`---- orvane-camera output ----\n${cameraLog}`);
      process.exitCode = 1;
    }
  }
}

await main();
// Done: connections the browser left open must not keep the driver, and so its caller, waiting.
process.exit();
