// The globe benchmark's scene in CesiumJS, timed: the terrarium relief
// archive seen from 150 km at 40 degrees down over the Alps at 1280 x 720,
// with the globe in the plain grey the map draws terrain in without imagery.
// Detail is matched to the map's: the same Web Mercator quadtree of 65 x 65
// height grids, the screen-space error the page is given (the benchmark
// gives the one at which CesiumJS selects the map's tiles), and fog, which
// lowers CesiumJS's detail towards the horizon, off. The page posts its
// figures to /result.
"use strict";

const kWidth = 1280;
const kHeight = 720;
const kVerticalFovDegrees = 30;
const kGrid = 65;
const kView = { lat: 45.8, lon: 7.5, range: 150000, pitch: -40 };
const kPanSteps = 40;
const kPanDegrees = 0.004;

const params = new URLSearchParams(location.search);
const frames = Number(params.get("frames") ?? 60);
const sse = Number(params.get("sse") ?? 4);

function post(result) {
  return fetch("/result", { method: "POST", body: JSON.stringify(result) });
}
window.addEventListener("error", (event) => post({ error: `page error: ${event.message}` }));
window.addEventListener("unhandledrejection", (event) => post({ error: `page error: ${event.reason}` }));

// Decoded archive tiles by "z/x/y", each asked for once.
const decoded = new Map();
const canvas2d = new OffscreenCanvas(1, 1).getContext("2d", { willReadFrequently: true });

async function decodeTile(response) {
  const bitmap = await createImageBitmap(await response.blob(), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  canvas2d.canvas.width = bitmap.width;
  canvas2d.canvas.height = bitmap.height;
  canvas2d.drawImage(bitmap, 0, 0);
  const pixels = canvas2d.getImageData(0, 0, bitmap.width, bitmap.height);
  bitmap.close();
  const heights = new Float32Array(pixels.width * pixels.height);
  for (let i = 0; i < heights.length; ++i) {
    const d = pixels.data;
    heights[i] = d[4 * i] * 256 + d[4 * i + 1] + d[4 * i + 2] / 256 - 32768;
  }
  return { width: pixels.width, height: pixels.height, heights };
}

// The archive tile that holds the heights of tile (z, x, y): the tile itself
// or its nearest ancestor in the archive, with the tile's place.
function archiveTile(z, x, y) {
  const key = `${z}/${x}/${y}`;
  if (!decoded.has(key)) {
    decoded.set(
      key,
      fetch(`/tiles/${key}`).then(async (response) => {
        if (!response.ok) return null;
        const [tz, tx, ty] = response.headers.get("X-Tile").split("/").map(Number);
        return { z: tz, x: tx, y: ty, ...(await decodeTile(response)) };
      }),
    );
  }
  return decoded.get(key);
}

// Bilinear height at (u, v) across a decoded tile (0 to 1 from its north-west
// corner), its samples at pixel centres and held at its edges.
function sample(tile, u, v) {
  const px = Math.min(Math.max(u * tile.width - 0.5, 0), tile.width - 1);
  const py = Math.min(Math.max(v * tile.height - 0.5, 0), tile.height - 1);
  const x0 = Math.min(Math.floor(px), tile.width - 2);
  const y0 = Math.min(Math.floor(py), tile.height - 2);
  const fx = px - x0;
  const fy = py - y0;
  const at = (x, y) => tile.heights[y * tile.width + x];
  const top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

let maxZoom = 0;

// The 65 x 65 heights of Web Mercator tile (level, x, y), rows from the north.
async function tileHeights(x, y, level) {
  const z = Math.min(level, maxZoom);
  const shift = level - z;
  const tile = await archiveTile(z, x >> shift, y >> shift);
  const heights = new Float32Array(kGrid * kGrid);
  if (!tile) return heights;
  const scale = 2 ** (level - tile.z);
  for (let row = 0; row < kGrid; ++row) {
    const v = (y + row / (kGrid - 1)) / scale - tile.y;
    for (let column = 0; column < kGrid; ++column)
      heights[row * kGrid + column] = sample(tile, (x + column / (kGrid - 1)) / scale - tile.x, v);
  }
  return heights;
}

// The archive's height at a place, from its deepest tile there.
async function heightAt(lat, lon) {
  const n = 2 ** maxZoom;
  const mx = ((lon + 180) / 360) * n;
  const phi = (lat * Math.PI) / 180;
  const my = ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * n;
  const tile = await archiveTile(maxZoom, Math.floor(mx), Math.floor(my));
  const scale = 2 ** (maxZoom - tile.z);
  return sample(tile, mx / scale - tile.x, my / scale - tile.y);
}

// Lets the event loop run (tile answers, worker messages) without the clamp
// a timer has.
function yieldNow() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
}

async function run() {
  const archive = await (await fetch("/archive")).json();
  maxZoom = archive.maxZoom;
  const ground = await heightAt(kView.lat, kView.lon);
  decoded.clear();

  Cesium.Ion.defaultAccessToken = "unused";
  const start = performance.now();
  const terrainProvider = new Cesium.CustomHeightmapTerrainProvider({
    width: kGrid,
    height: kGrid,
    tilingScheme: new Cesium.WebMercatorTilingScheme(),
    callback: tileHeights,
  });
  const widget = new Cesium.CesiumWidget("globe", {
    baseLayer: false,
    terrainProvider,
    scene3DOnly: true,
    useDefaultRenderLoop: false,
    requestRenderMode: false,
    msaaSamples: 1,
    contextOptions: { webgl: { antialias: false, alpha: false } },
  });
  widget.resize();
  const scene = widget.scene;
  const globe = scene.globe;
  globe.maximumScreenSpaceError = sse;
  globe.baseColor = new Cesium.Color(0.85, 0.85, 0.85, 1.0);
  globe.showGroundAtmosphere = false;
  globe.enableLighting = false;
  globe.tileCacheSize = 2000;
  scene.fog.enabled = false;
  scene.backgroundColor = new Cesium.Color(0.067, 0.067, 0.067, 1.0);
  scene.postProcessStages.fxaa.enabled = false;
  const camera = scene.camera;
  camera.frustum.fov = 2 * Math.atan((kWidth / kHeight) * Math.tan(((kVerticalFovDegrees / 2) * Math.PI) / 180));
  const aim = (lon) => {
    camera.lookAt(
      Cesium.Cartesian3.fromDegrees(lon, kView.lat, ground),
      new Cesium.HeadingPitchRange(0, Cesium.Math.toRadians(kView.pitch), kView.range),
    );
    camera.lookAtTransform(Cesium.Matrix4.IDENTITY);
  };
  aim(kView.lon);

  // A frame is drawn and finished: WebGL's finish() only flushes in
  // Chromium, so one pixel of the picture is read back, which waits for
  // the GPU to complete the frame. The framebuffers bound are restored, as
  // CesiumJS keeps its own record of them.
  const gl = widget.canvas.getContext("webgl2");
  const pixel = new Uint8Array(4);
  const finish = () => {
    const draw = gl.getParameter(gl.DRAW_FRAMEBUFFER_BINDING);
    const read = gl.getParameter(gl.READ_FRAMEBUFFER_BINDING);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, draw);
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, read);
  };
  const frame = () => {
    widget.render();
    finish();
  };
  // Draws, letting answers in between frames, until the globe has every
  // tile it wants, and waits for the last frame; the frames drawn.
  const settle = async () => {
    let count = 0;
    do {
      widget.render();
      ++count;
      await yieldNow();
    } while ((count < 2 || !globe.tilesLoaded) && count < 20000);
    finish();
    return count;
  };

  const startFrames = await settle();
  const startMs = performance.now() - start;

  let picture;
  if (params.get("picture")) {
    widget.render();
    picture = widget.canvas.toDataURL("image/png");
  }

  // Settled frames, each drawn in full.
  frame();
  let t = performance.now();
  for (let i = 0; i < frames; ++i) frame();
  const settledMs = (performance.now() - t) / frames;

  // Panning east and back by a few pixels a frame: one round trip with
  // every tile on the way loaded, then one timed frame a position.
  const lonAt = (i) => {
    const phase = i % (2 * kPanSteps);
    return kView.lon + kPanDegrees * (phase < kPanSteps ? phase : 2 * kPanSteps - phase);
  };
  for (let i = 0; i < 2 * kPanSteps; ++i) {
    aim(lonAt(i));
    await settle();
  }
  t = performance.now();
  for (let i = 0; i < frames; ++i) {
    aim(lonAt(i));
    frame();
  }
  const panMs = (performance.now() - t) / frames;

  const info = gl.getExtension("WEBGL_debug_renderer_info");
  await post({
    version: Cesium.VERSION,
    renderer: info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER),
    width: widget.canvas.width,
    height: widget.canvas.height,
    startMs,
    startFrames,
    settledMs,
    settledFrames: frames,
    panMs,
    panFrames: frames,
    picture,
  });
}

run().catch((error) => post({ error: `page error: ${error && error.stack ? error.stack : error}` }));
