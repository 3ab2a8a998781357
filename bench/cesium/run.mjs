// Times CesiumJS on the globe benchmark's scene in Chromium: a settled
// 1280 x 720 frame, a panning frame and the time from start to a settled
// picture over the same terrarium archive, and prints one "key value" line
// a figure.
//
// usage: node run.mjs --archive RELIEF.pmtiles [--chromium PATH] [--frames N]
//                     [--sse ERROR] [--picture OUT.png] [--timeout SECONDS]
//   --frames: frames timed of each kind (60); --sse: the globe's maximum
//   screen-space error in pixels (4); --picture: the settled picture, saved.
//
// Everything stays on this machine: a server on 127.0.0.1 gives the page,
// CesiumJS's build and the archive's tiles, and Chromium is started with
// every outside host unreachable (a dead proxy, names that do not resolve)
// and its background services off. The headless browser draws through ANGLE
// on Mesa (llvmpipe, as the globe benchmark draws); the page says which
// renderer WebGL got.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PMTiles } from "pmtiles";
import { NodeFileSource } from "../../tests/reference/pmtiles/file-source.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const cesiumBuild = path.join(here, "node_modules", "cesium", "Build", "Cesium");

function parseArguments(argv) {
  const options = { chromium: "chromium", frames: 60, sse: 4, timeout: 240 };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    const value = argv[i + 1];
    if (value === undefined || !["archive", "chromium", "frames", "sse", "picture", "timeout"].includes(key))
      throw new Error(`unknown or incomplete argument ${argv[i]}`);
    options[key] = ["frames", "sse", "timeout"].includes(key) ? Number(value) : value;
  }
  if (!options.archive) throw new Error("--archive is required");
  if (!(options.frames >= 1) || !(options.sse > 0) || !(options.timeout > 0))
    throw new Error("--frames, --sse and --timeout take positive numbers");
  return options;
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".wasm": "application/wasm",
  ".glb": "model/gltf-binary",
};

// The file under `root` that a URL path names, or null for a path that
// leaves it.
function fileUnder(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  const file = path.resolve(root, "." + path.posix.normalize("/" + decoded));
  return file.startsWith(root + path.sep) ? file : null;
}

function sendFile(response, file) {
  fs.stat(file, (error, stat) => {
    if (error || !stat.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": contentTypes[path.extname(file)] ?? "application/octet-stream",
      "Content-Length": stat.size,
      "Cache-Control": "no-store",
    });
    fs.createReadStream(file).pipe(response);
  });
}

function readBody(request, limit) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    request.on("data", (part) => {
      size += part.length;
      if (size > limit) {
        reject(new Error("request body too large"));
        request.destroy();
      } else parts.push(part);
    });
    request.on("end", () => resolve(Buffer.concat(parts)));
    request.on("error", reject);
  });
}

// The tile at (z, x, y), or the nearest of its ancestors that the archive
// holds: the archive keeps the coarse zooms for the whole world and the deep
// ones for a small area only, and the page samples heights from whichever
// tile is deepest.
async function tileOrAncestor(archive, z, x, y) {
  for (; z >= 0; --z, x >>= 1, y >>= 1) {
    const tile = await archive.getZxy(z, x, y);
    if (tile) return { z, x, y, data: Buffer.from(tile.data) };
  }
  return null;
}

// Whether any process of the group `leader` leads is left.
function groupLeft(leader) {
  try {
    process.kill(-leader, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends the process group that `leader` leads: asked to stop, then, after
// five seconds, killed.
async function endGroup(leader) {
  const signal = (name) => {
    try {
      process.kill(-leader, name);
    } catch {
      // already gone
    }
  };
  signal("SIGTERM");
  for (let i = 0; i < 50 && groupLeft(leader); ++i) await new Promise((resolve) => setTimeout(resolve, 100));
  signal("SIGKILL");
  for (let i = 0; i < 20 && groupLeft(leader); ++i) await new Promise((resolve) => setTimeout(resolve, 100));
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!fs.existsSync(path.join(cesiumBuild, "Cesium.js")))
    throw new Error(`no CesiumJS build in ${cesiumBuild} (run npm ci in ${here})`);
  const archive = new PMTiles(new NodeFileSource(options.archive));
  const header = await archive.getHeader();

  let finish;
  const result = new Promise((resolve) => (finish = resolve));
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    try {
      if (request.method === "POST" && url.pathname === "/result") {
        finish(JSON.parse((await readBody(request, 64 * 1024 * 1024)).toString("utf8")));
        response.writeHead(204).end();
      } else if (request.method !== "GET") {
        response.writeHead(405).end();
      } else if (url.pathname === "/" || url.pathname === "/page.html") {
        sendFile(response, path.join(here, "page.html"));
      } else if (url.pathname === "/scene.js") {
        sendFile(response, path.join(here, "scene.js"));
      } else if (url.pathname === "/archive") {
        response.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" });
        response.end(JSON.stringify({ minZoom: header.minZoom, maxZoom: header.maxZoom }));
      } else if (url.pathname.startsWith("/tiles/")) {
        const match = /^\/tiles\/(\d+)\/(\d+)\/(\d+)$/.exec(url.pathname);
        const [z, x, y] = match ? match.slice(1).map(Number) : [-1, 0, 0];
        const tile = z >= 0 && z <= 30 && x < 2 ** z && y < 2 ** z ? await tileOrAncestor(archive, z, x, y) : null;
        if (!tile) {
          response.writeHead(404).end();
          return;
        }
        response.writeHead(200, {
          "Content-Type": "image/png",
          "Cache-Control": "no-store",
          "X-Tile": `${tile.z}/${tile.x}/${tile.y}`,
          "Access-Control-Expose-Headers": "X-Tile",
        });
        response.end(tile.data);
      } else if (url.pathname.startsWith("/cesium/")) {
        const file = fileUnder(cesiumBuild, url.pathname.slice("/cesium/".length));
        if (file) sendFile(response, file);
        else response.writeHead(404).end();
      } else {
        response.writeHead(404).end();
      }
    } catch (error) {
      if (!response.headersSent) response.writeHead(500);
      response.end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-cesium-profile-"));
  const query = new URLSearchParams({ frames: String(options.frames), sse: String(options.sse) });
  if (options.picture) query.set("picture", "1");
  const page = `http://127.0.0.1:${port}/page.html?${query}`;
  const flags = [
    `--user-data-dir=${profile}`,
    "--no-first-run",
    "--no-default-browser-check",
    "--no-sandbox",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-breakpad",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--no-pings",
    "--metrics-recording-only",
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
    // Nothing leaves the machine: other hosts go to a dead local proxy and
    // no name resolves.
    "--proxy-server=http://127.0.0.1:9",
    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
    // Frames are timed by the page, not held to the display's rate, and a
    // window that is not in front is not slowed.
    "--disable-gpu-vsync",
    "--disable-frame-rate-limit",
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    // WebGL through ANGLE on Mesa's llvmpipe, as the globe benchmark draws,
    // by a surfaceless EGL context: on this machine it draws CesiumJS's
    // frames faster than ANGLE's desktop OpenGL through an X display does.
    "--ignore-gpu-blocklist",
    "--use-gl=angle",
    "--use-angle=gl-egl",
    "--headless=new",
    "--window-size=1400,900",
    page,
  ];
  // The browser leads a process group of its own, so that its helper
  // processes end with it.
  const browser = spawn(options.chromium, flags, { stdio: ["ignore", "ignore", "pipe"], detached: true });
  let browserLog = "";
  browser.stderr.on("data", (part) => {
    if (browserLog.length < 20000) browserLog += part;
  });
  const exited = new Promise((resolve) => browser.on("exit", (code) => resolve({ exited: code })));
  const timedOut = new Promise((resolve) => setTimeout(() => resolve({ timedOut: true }), options.timeout * 1000).unref());
  const outcome = await Promise.race([result, exited, timedOut]);
  await endGroup(browser.pid);
  server.close();
  // The browser's helper processes may still be writing as it goes.
  try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (error) {
    process.stderr.write(`cesium: the browser profile ${profile} is left behind: ${error.message}\n`);
  }

  if (outcome.timedOut || outcome.exited !== undefined || outcome.error) {
    const why = outcome.timedOut
      ? `no result within ${options.timeout} s`
      : outcome.error ?? `chromium exited (${outcome.exited}) before the page reported`;
    process.stderr.write(`cesium: ${why}\n${browserLog.slice(-4000)}\n`);
    process.exit(1);
  }
  if (options.picture && outcome.picture)
    fs.writeFileSync(options.picture, Buffer.from(outcome.picture.replace(/^data:image\/png;base64,/, ""), "base64"));
  const lines = [
    ["cesium_version", outcome.version],
    ["renderer", outcome.renderer],
    ["canvas", `${outcome.width}x${outcome.height}`],
    ["sse", options.sse],
    ["start_to_settled_ms", outcome.startMs.toFixed(1)],
    ["start_frames", outcome.startFrames],
    ["settled_frame_ms", outcome.settledMs.toFixed(3)],
    ["settled_frames", outcome.settledFrames],
    ["pan_frame_ms", outcome.panMs.toFixed(3)],
    ["pan_frames", outcome.panFrames],
  ];
  for (const [key, value] of lines) process.stdout.write(`${key} ${value}\n`);
}

main().catch((error) => {
  process.stderr.write(`cesium: ${error.message}\n`);
  process.exit(1);
});
