// Reads a PMTiles archive with the outside `pmtiles` reader and prints what it
// finds as JSON: the header, the metadata and the requested tiles (hex bytes).
// usage: node read-archive.mjs ARCHIVE REQUESTS.json
//   REQUESTS.json: {"tiles": [[z, x, y], ...]}
import fs from "node:fs";
import { PMTiles } from "pmtiles";
import { NodeFileSource } from "./file-source.mjs";

const [archivePath, requestsPath] = process.argv.slice(2);
const requests = JSON.parse(fs.readFileSync(requestsPath, "utf8"));
const archive = new PMTiles(new NodeFileSource(archivePath));
const header = await archive.getHeader();
const metadata = await archive.getMetadata();
const tiles = [];
for (const [z, x, y] of requests.tiles) {
  const response = await archive.getZxy(z, x, y);
  tiles.push({
    z, x, y,
    present: response !== undefined,
    hex: response === undefined ? "" : Buffer.from(response.data).toString("hex"),
  });
}
process.stdout.write(JSON.stringify({ header, metadata, tiles }));
