// Prints the outside reader's tile ids of the given tiles, one per line.
// usage: node tile-ids.mjs TILES.json   (TILES.json: [[z, x, y], ...])
import fs from "node:fs";
import { zxyToTileId } from "pmtiles";

const tiles = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
process.stdout.write(tiles.map(([z, x, y]) => String(zxyToTileId(z, x, y))).join("\n"));
