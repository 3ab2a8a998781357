// Writes the tile content fixtures of the 3D Tiles tests into the folder
// given as the first argument, made with outside writers: glTF Transform
// (plain, JSON, Draco, meshopt, quantized, points, GPU instancing) and
// 3d-tiles-tools (b3dm, i3dm, pnts, cmpt).
//
// Every model lies in the glTF x-z plane (Y up), so that in a tile whose
// frame is east-north-up it lies flat on the ground: red, 800 m a side,
// centred on the tile's origin, unless its name says otherwise.
import fs from 'node:fs';
import path from 'node:path';
import { Document, NodeIO } from '@gltf-transform/core';
import { ALL_EXTENSIONS, EXTMeshGPUInstancing } from '@gltf-transform/extensions';
import { draco, meshopt, quantize } from '@gltf-transform/functions';
import draco3d from 'draco3dgltf';
import { MeshoptEncoder, MeshoptDecoder } from 'meshoptimizer';
import tools from '3d-tiles-tools';

const { TileFormats } = tools;
const out = process.argv[2];
fs.mkdirSync(out, { recursive: true });

await MeshoptEncoder.ready;
await MeshoptDecoder.ready;
const io = new NodeIO().registerExtensions(ALL_EXTENSIONS).registerDependencies({
  'draco3d.encoder': await draco3d.createEncoderModule(),
  'draco3d.decoder': await draco3d.createDecoderModule(),
  'meshopt.encoder': MeshoptEncoder,
  'meshopt.decoder': MeshoptDecoder,
});

// A flat square of `half` metres from its middle to each side, as a grid of
// `cells` × `cells` quads (Draco and meshopt need more than two triangles
// to be worth their name), with normals.
function square(doc, half, cells = 8, colour = [0.9, 0.1, 0.1, 1]) {
  const buffer = doc.getRoot().listBuffers()[0] ?? doc.createBuffer();
  const positions = [], normals = [], indices = [];
  for (let j = 0; j <= cells; ++j)
    for (let i = 0; i <= cells; ++i) {
      positions.push(-half + (2 * half * i) / cells, 0, -half + (2 * half * j) / cells);
      normals.push(0, 1, 0);
    }
  for (let j = 0; j < cells; ++j)
    for (let i = 0; i < cells; ++i) {
      const a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
      indices.push(a, c, b, b, c, d);
    }
  const material = doc.createMaterial('red').setBaseColorFactor(colour).setDoubleSided(true);
  const primitive = doc
    .createPrimitive()
    .setAttribute('POSITION', doc.createAccessor().setType('VEC3').setArray(new Float32Array(positions)).setBuffer(buffer))
    .setAttribute('NORMAL', doc.createAccessor().setType('VEC3').setArray(new Float32Array(normals)).setBuffer(buffer))
    .setIndices(doc.createAccessor().setType('SCALAR').setArray(new Uint16Array(indices)).setBuffer(buffer))
    .setMaterial(material);
  return doc.createMesh('square').addPrimitive(primitive);
}

function sceneOf(doc, node) {
  doc.createScene('scene').addChild(node);
  doc.getRoot().setDefaultScene(doc.getRoot().listScenes()[0]);
}

function squareDocument(half = 400) {
  const doc = new Document();
  doc.createBuffer();
  sceneOf(doc, doc.createNode('square').setMesh(square(doc, half)));
  return doc;
}

async function writeGlb(name, doc) {
  const glb = await io.writeBinary(doc);
  fs.writeFileSync(path.join(out, name), glb);
  return Buffer.from(glb);
}

const plain = await writeGlb('square.glb', squareDocument());

// JSON glTF: its buffer beside it as a file, and all in data URIs.
{
  const doc = squareDocument();
  doc.getRoot().listBuffers()[0].setURI('square data.bin');
  const { json, resources } = await io.writeJSON(doc);
  fs.writeFileSync(path.join(out, 'square.gltf'), JSON.stringify(json));
  for (const [uri, data] of Object.entries(resources)) fs.writeFileSync(path.join(out, decodeURIComponent(uri)), data);
  const embedded = JSON.parse(JSON.stringify(json));
  for (const buffer of embedded.buffers)
    buffer.uri = 'data:application/octet-stream;base64,' + Buffer.from(resources[buffer.uri]).toString('base64');
  fs.writeFileSync(path.join(out, 'square-embedded.gltf'), JSON.stringify(embedded));
}

{
  const doc = squareDocument();
  await doc.transform(draco({ method: 'edgebreaker' }));
  await writeGlb('square-draco.glb', doc);
}
// The same square as a grid of 100 × 100 vertices, Draco-compressed: the
// benchmarks' tile.
{
  const doc = new Document();
  doc.createBuffer();
  sceneOf(doc, doc.createNode('square').setMesh(square(doc, 400, 99)));
  await doc.transform(draco({ method: 'edgebreaker' }));
  await writeGlb('grid-draco.glb', doc);
}
{
  const doc = squareDocument();
  await doc.transform(meshopt({ encoder: MeshoptEncoder, level: 'medium' }));
  await writeGlb('square-meshopt.glb', doc);
}
{
  const doc = squareDocument();
  await doc.transform(quantize({ quantizePosition: 14, quantizeNormal: 10 }));
  await writeGlb('square-quantized.glb', doc);
}

// Points: a 161 × 161 grid over the same square (5 m apart, closer than
// the points are wide on the screen), red through COLOR_0.
const N = 160;
{
  const doc = new Document();
  const buffer = doc.createBuffer();
  const positions = [], colours = [];
  for (let j = 0; j <= N; ++j)
    for (let i = 0; i <= N; ++i) {
      positions.push(-400 + (800 * i) / N, 0, -400 + (800 * j) / N);
      colours.push(230, 25, 25, 255);
    }
  const primitive = doc
    .createPrimitive()
    .setMode(0)
    .setAttribute('POSITION', doc.createAccessor().setType('VEC3').setArray(new Float32Array(positions)).setBuffer(buffer))
    .setAttribute('COLOR_0', doc.createAccessor().setType('VEC4').setArray(new Uint8Array(colours)).setNormalized(true).setBuffer(buffer));
  sceneOf(doc, doc.createNode('points').setMesh(doc.createMesh('points').addPrimitive(primitive)));
  await writeGlb('points.glb', doc);
}

// GPU instancing: three squares 200 m a side at x = −300, 0 and 300.
{
  const doc = new Document();
  const buffer = doc.createBuffer();
  const mesh = square(doc, 100, 2);
  const ext = doc.createExtension(EXTMeshGPUInstancing).setRequired(true);
  const translation = doc.createAccessor().setType('VEC3').setArray(new Float32Array([-300, 0, 0, 0, 0, 0, 300, 0, 0])).setBuffer(buffer);
  const batch = ext.createInstancedMesh().setAttribute('TRANSLATION', translation);
  sceneOf(doc, doc.createNode('instances').setMesh(mesh).setExtension('EXT_mesh_gpu_instancing', batch));
  await writeGlb('instanced.glb', doc);
}

const small = Buffer.from(await io.writeBinary(squareDocument(100)));

function writeTile(name, tileData) {
  const buffer = TileFormats.createTileDataBuffer(tileData);
  fs.writeFileSync(path.join(out, name), buffer);
  return tileData;
}

const batched = writeTile('square.b3dm', TileFormats.createB3dmTileDataFromGlb(plain, { BATCH_LENGTH: 0 }, Buffer.alloc(0), {}, Buffer.alloc(0)));

// Instanced models: the same three squares, from plain positions in the
// east-north-up frame, and from quantized positions with oct-encoded
// up and right vectors, scales and batch ids.
function floats(values) {
  return Buffer.from(new Float32Array(values).buffer);
}
function u16(values) {
  return Buffer.from(new Uint16Array(values).buffer);
}
const instanced = writeTile(
  'instances.i3dm',
  TileFormats.createI3dmTileDataFromGlb(
    small,
    { INSTANCES_LENGTH: 3, POSITION: { byteOffset: 0 }, EAST_NORTH_UP: true },
    floats([-300, 0, 0, 0, 0, 0, 300, 0, 0]),
    {},
    Buffer.alloc(0),
  ),
);
instanced.header.gltfFormat = 1;
writeTile('instances.i3dm', instanced);
{
  // Up along z (0, 0, 1) is oct (0.5, 0.5) → 32767.5; right along x is
  // oct (1, 0.5). The quantized volume runs from −400 to 400 in x.
  const oct = (x) => Math.round(x * 65535);
  const binary = Buffer.concat([
    u16([0, 32768, 32768, 32768, 32768, 32768, 65535, 32768, 32768]),
    u16([oct(0.5), oct(0.5), oct(0.5), oct(0.5), oct(0.5), oct(0.5)]),
    u16([65535, oct(0.5), 65535, oct(0.5), 65535, oct(0.5)]),
    Buffer.alloc(2), // floats start on a multiple of 4
    floats([2, 2, 2]),
    u16([0, 1, 2, 0]),
  ]);
  const featureTable = {
    INSTANCES_LENGTH: 3,
    POSITION_QUANTIZED: { byteOffset: 0 },
    QUANTIZED_VOLUME_OFFSET: [-300, -1, -1],
    QUANTIZED_VOLUME_SCALE: [600, 2, 2],
    NORMAL_UP_OCT32P: { byteOffset: 18 },
    NORMAL_RIGHT_OCT32P: { byteOffset: 30 },
    SCALE: { byteOffset: 44 },
    BATCH_ID: { byteOffset: 56, componentType: 'UNSIGNED_SHORT' },
    BATCH_LENGTH: 3,
  };
  // Half-size squares scaled by 2 are the same squares.
  const half = Buffer.from(await io.writeBinary(squareDocument(50)));
  const tile = TileFormats.createI3dmTileDataFromGlb(half, featureTable, binary, { name: ['a', 'b', 'c'] }, Buffer.alloc(0));
  tile.header.gltfFormat = 1;
  writeTile('instances-quantized.i3dm', tile);
}

// Point clouds: the same grid in the tile frame (z up), red from RGB,
// from RGB565 with quantized positions, and from a constant colour with
// normals around a relative-to-centre origin.
function pnts(name, featureTable, binary) {
  return writeTile(name, {
    header: { magic: 'pnts', version: 1 },
    featureTable: { json: featureTable, binary },
    batchTable: { json: {}, binary: Buffer.alloc(0) },
    payload: Buffer.alloc(0),
  });
}
{
  const xyz = [], q = [], rgb = [], rgb565 = [], normals = [];
  for (let j = 0; j <= N; ++j)
    for (let i = 0; i <= N; ++i) {
      xyz.push(-400 + (800 * i) / N, -400 + (800 * j) / N, 0);
      q.push(Math.round((65535 * i) / N), Math.round((65535 * j) / N), 0);
      rgb.push(230, 25, 25);
      rgb565.push((28 << 11) | (3 << 5) | 3);
      normals.push(0, 0, 1);
    }
  const n = (N + 1) * (N + 1);
  const rgbBytes = Buffer.from(rgb);
  pnts('points.pnts', { POINTS_LENGTH: n, POSITION: { byteOffset: 0 }, RGB: { byteOffset: n * 12 } }, Buffer.concat([floats(xyz), rgbBytes]));
  const qBytes = u16(q);
  pnts(
    'points-quantized.pnts',
    {
      POINTS_LENGTH: n,
      POSITION_QUANTIZED: { byteOffset: 0 },
      QUANTIZED_VOLUME_OFFSET: [-400, -400, 0],
      QUANTIZED_VOLUME_SCALE: [800, 800, 1],
      RGB565: { byteOffset: qBytes.length + ((8 - (qBytes.length % 8)) % 8) },
    },
    Buffer.concat([qBytes, Buffer.alloc((8 - (qBytes.length % 8)) % 8), u16(rgb565)]),
  );
  const shifted = xyz.map((v, k) => (k % 3 === 0 ? v - 50 : v));
  pnts(
    'points-constant.pnts',
    { POINTS_LENGTH: n, POSITION: { byteOffset: 0 }, NORMAL: { byteOffset: n * 12 }, CONSTANT_RGBA: [230, 25, 25, 255], RTC_CENTER: [50, 0, 0] },
    Buffer.concat([floats(shifted), floats(normals)]),
  );
}

// A composite: the instanced squares and, one composite deeper, the b3dm
// square.
{
  const inner = TileFormats.createCompositeTileData([batched]);
  const innerBuffer = TileFormats.createCompositeTileDataBuffer(inner);
  const instancedBuffer = fs.readFileSync(path.join(out, 'instances.i3dm'));
  const header = Buffer.alloc(16);
  const body = Buffer.concat([instancedBuffer, innerBuffer]);
  header.write('cmpt', 0);
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(16 + body.length, 8);
  header.writeUInt32LE(2, 12);
  fs.writeFileSync(path.join(out, 'composite.cmpt'), Buffer.concat([header, body]));
}
console.log('fixtures written');
