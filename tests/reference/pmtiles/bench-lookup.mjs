// Times tile lookups with the outside `pmtiles` reader on a local archive.
// usage: node bench-lookup.mjs ARCHIVE TILES.json ROUNDS
// Prints {"lookups": N, "seconds": S, "bytes": B} for the timed rounds (after
// one untimed round that warms the reader's directory cache).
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
const start = process.hrtime.bigint();
for (let round = 0; round < rounds; ++round) {
  for (const [z, x, y] of tiles) {
    const tile = await reader.getZxy(z, x, y);
    if (tile) bytes += tile.data.byteLength;
  }
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
process.stdout.write(JSON.stringify({ lookups: tiles.length * rounds, seconds, bytes }));
