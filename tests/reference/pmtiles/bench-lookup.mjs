// Times tile lookups with the outside `pmtiles` reader on a local archive.
// usage: node bench-lookup.mjs ARCHIVE TILES.json ROUNDS
// Each round looks up every tile once and is timed on its own, after one
// untimed round that warms the reader's directory cache. Prints
// {"lookups": N, "seconds": S, "bytes": B}: the lookups of one round, the
// time of the fastest round, and the bytes read by all timed rounds.
import fs from "node:fs";
import { PMTiles } from "pmtiles";

class NodeFileSource {
  constructor(path) { this.path = path; this.fd = fs.openSync(path, "r"); }
  getKey() { return this.path; }
  async getBytes(offset, length) {
    const buffer = Buffer.alloc(length);
    const read = fs.readSync(this.fd, buffer, 0, length, offset);
    return { data: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + read) };
  }
}

const [archivePath, tilesPath, roundsText] = process.argv.slice(2);
const tiles = JSON.parse(fs.readFileSync(tilesPath, "utf8"));
const rounds = Number(roundsText);
const reader = new PMTiles(new NodeFileSource(archivePath));
for (const [z, x, y] of tiles) await reader.getZxy(z, x, y);
let bytes = 0;
let fastest = Infinity;
for (let round = 0; round < rounds; ++round) {
  const start = process.hrtime.bigint();
  for (const [z, x, y] of tiles) {
    const tile = await reader.getZxy(z, x, y);
    if (tile) bytes += tile.data.byteLength;
  }
  fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e9);
}
process.stdout.write(JSON.stringify({ lookups: tiles.length, seconds: fastest, bytes }));
