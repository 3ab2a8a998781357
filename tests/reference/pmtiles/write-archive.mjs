// Builds a PMTiles version 3 archive byte by byte from the format's published
// layout (independently of the archive code under test), checks every tile
// with the outside `pmtiles` reader, and writes a manifest of what it stored.
// usage: node write-archive.mjs ARCHIVE MANIFEST.json VARIANT
//   VARIANT "plain":  uncompressed directories and tiles, all in the root
//   VARIANT "gzip":   gzip directories, metadata and tiles, two levels of
//                     leaf directories, tile data out of tile-id order
import fs from "node:fs";
import zlib from "node:zlib";
import { PMTiles, zxyToTileId } from "pmtiles";

const [archivePath, manifestPath, variant] = process.argv.slice(2);
const gzip = variant === "gzip";

function varint(value, out) {
  let v = BigInt(value);
  while (v >= 0x80n) {
    out.push(Number((v & 0x7fn) | 0x80n));
    v >>= 7n;
  }
  out.push(Number(v));
}

function encodeDirectory(entries) {
  const out = [];
  varint(entries.length, out);
  let last = 0;
  for (const e of entries) {
    varint(e.tileId - last, out);
    last = e.tileId;
  }
  for (const e of entries) varint(e.runLength, out);
  for (const e of entries) varint(e.length, out);
  entries.forEach((e, i) => {
    const prev = entries[i - 1];
    if (i > 0 && e.offset === prev.offset + prev.length) varint(0, out);
    else varint(e.offset + 1, out);
  });
  const bytes = Buffer.from(out);
  return gzip ? zlib.gzipSync(bytes) : bytes;
}

// Tiles: every tile of zooms 0-6 (5,461 tiles; zooms 0-4 in the plain
// variant, whose root must fit in the first 16,384 bytes). The first 400
// zoom-6 ids (the first 100 zoom-4 ids) share one content, so runs appear;
// every 7th tile id is absent.
const maxZoom = gzip ? 6 : 4;
const tiles = [];
for (let z = 0; z <= maxZoom; ++z) {
  for (let x = 0; x < 1 << z; ++x) {
    for (let y = 0; y < 1 << z; ++y) {
      const id = zxyToTileId(z, x, y);
      if (id % 7 === 3) continue;
      const shared = z === maxZoom && id < zxyToTileId(maxZoom, 0, 0) + (gzip ? 400 : 100);
      const text = shared ? "ocean" : `tile ${z}/${x}/${y} ` + "x".repeat(id % 50);
      tiles.push({ z, x, y, id, content: Buffer.from(text) });
    }
  }
}
tiles.sort((a, b) => a.id - b.id);

// Tile data: distinct contents once each; in the gzip variant stored in
// reverse tile-id order, so the archive is not clustered.
const stored = new Map();
const chunks = [];
let dataLength = 0;
const order = gzip ? [...tiles].reverse() : tiles;
for (const t of order) {
  const key = t.content.toString("hex");
  if (!stored.has(key)) {
    const bytes = gzip ? zlib.gzipSync(t.content) : t.content;
    stored.set(key, { offset: dataLength, length: bytes.length });
    chunks.push(bytes);
    dataLength += bytes.length;
  }
  t.offset = stored.get(key).offset;
  t.length = stored.get(key).length;
}
const entries = [];
for (const t of tiles) {
  const last = entries[entries.length - 1];
  if (last && last.offset === t.offset && last.length === t.length && last.tileId + last.runLength === t.id) {
    last.runLength += 1;
  } else {
    entries.push({ tileId: t.id, runLength: 1, offset: t.offset, length: t.length });
  }
}

// Directories. plain: one root. gzip: leaves of 200 entries, grouped under
// middle directories of 4 leaves, which the root points to.
let root;
let leafSection = Buffer.alloc(0);
if (!gzip) {
  root = encodeDirectory(entries);
} else {
  const leafBytes = [];
  let leafLength = 0;
  const leafPointers = [];
  for (let i = 0; i < entries.length; i += 200) {
    const chunk = entries.slice(i, i + 200);
    const bytes = encodeDirectory(chunk);
    leafPointers.push({ tileId: chunk[0].tileId, runLength: 0, offset: leafLength, length: bytes.length });
    leafBytes.push(bytes);
    leafLength += bytes.length;
  }
  const rootPointers = [];
  for (let i = 0; i < leafPointers.length; i += 4) {
    const chunk = leafPointers.slice(i, i + 4);
    const bytes = encodeDirectory(chunk);
    rootPointers.push({ tileId: chunk[0].tileId, runLength: 0, offset: leafLength, length: bytes.length });
    leafBytes.push(bytes);
    leafLength += bytes.length;
  }
  root = encodeDirectory(rootPointers);
  leafSection = Buffer.concat(leafBytes);
}

const metadataJson = JSON.stringify({
  name: "outside archive",
  attribution: "© Outside Writers <b>2024</b>",
  format: "png",
  vector_layers: [],
});
const metadata = gzip ? zlib.gzipSync(Buffer.from(metadataJson)) : Buffer.from(metadataJson);

// Sections in the order header, root, metadata, leaves, tile data.
const rootOffset = 127;
const metadataOffset = rootOffset + root.length;
const leafOffset = metadataOffset + metadata.length;
const tileDataOffset = leafOffset + leafSection.length;
const header = Buffer.alloc(127);
header.write("PMTiles", 0, "latin1");
header[7] = 3;
const u64 = (v, at) => header.writeBigUInt64LE(BigInt(v), at);
u64(rootOffset, 8);
u64(root.length, 16);
u64(metadataOffset, 24);
u64(metadata.length, 32);
u64(leafOffset, 40);
u64(leafSection.length, 48);
u64(tileDataOffset, 56);
u64(dataLength, 64);
u64(tiles.length, 72);
u64(entries.length, 80);
u64(stored.size, 88);
header[96] = gzip ? 0 : 1;
header[97] = gzip ? 2 : 1;
header[98] = gzip ? 2 : 1;
header[99] = 2;
header[100] = 0;
header[101] = maxZoom;
const e7 = (deg, at) => header.writeInt32LE(Math.round(deg * 1e7), at);
e7(-179.5, 102);
e7(-84.25, 106);
e7(179.75, 110);
e7(85.0511, 114);
header[118] = 3;
e7(0.125, 119);
e7(0.4, 123);

fs.writeFileSync(archivePath, Buffer.concat([header, root, metadata, leafSection, ...chunks]));

// Check every tile and a few absent ones with the outside reader.
class NodeFileSource {
  constructor(path) { this.path = path; this.fd = fs.openSync(path, "r"); }
  getKey() { return this.path; }
  async getBytes(offset, length) {
    const buffer = Buffer.alloc(length);
    const read = fs.readSync(this.fd, buffer, 0, length, offset);
    return { data: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + read) };
  }
}
const reader = new PMTiles(new NodeFileSource(archivePath));
const absent = [];
for (let z = 0; z <= maxZoom; ++z)
  for (let x = 0; x < 1 << z; ++x)
    for (let y = 0; y < 1 << z; ++y)
      if (zxyToTileId(z, x, y) % 7 === 3) absent.push([z, x, y]);
for (const t of tiles) {
  const got = await reader.getZxy(t.z, t.x, t.y);
  let bytes = got === undefined ? undefined : Buffer.from(got.data);
  if (bytes !== undefined && gzip && bytes[0] === 0x1f && bytes[1] === 0x8b) bytes = zlib.gunzipSync(bytes);
  if (bytes === undefined || !bytes.equals(t.content)) {
    console.error(`outside reader disagrees at ${t.z}/${t.x}/${t.y}`);
    process.exit(1);
  }
}
for (const [z, x, y] of absent) {
  if ((await reader.getZxy(z, x, y)) !== undefined) {
    console.error(`outside reader finds an absent tile ${z}/${x}/${y}`);
    process.exit(1);
  }
}
const readMetadata = await reader.getMetadata();
if (readMetadata.attribution !== "© Outside Writers <b>2024</b>") {
  console.error("outside reader disagrees on the metadata");
  process.exit(1);
}

fs.writeFileSync(manifestPath, JSON.stringify({
  tiles: tiles.map((t) => [t.z, t.x, t.y, t.content.toString("hex")]),
  absent,
  entries: entries.length,
  contents: stored.size,
  metadata: metadataJson,
}));
