// The reference side of the tile decoding benchmark: decodes every tile with
// @mapbox/vector-tile, turning each feature into longitude/latitude geometry
// with its properties (what our decoder produces), over and over, and prints
// the time per pass over all tiles.
//
//   node bench-tiles.cjs TILES.json
//
// TILES.json: [{"file", "z", "x", "y"}]. Output: {"nsPerPass": n, "passes": count}.
'use strict';

const fs = require('fs');
const path = require('path');
const {VectorTile} = require(path.join(__dirname, 'node_modules', '@mapbox', 'vector-tile'));
const Pbf = require(path.join(__dirname, 'node_modules', 'pbf'));

const list = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const tiles = list.map((t) => ({bytes: fs.readFileSync(t.file), z: t.z, x: t.x, y: t.y}));

let sink = 0;
function pass() {
    for (const t of tiles) {
        const tile = new VectorTile(new Pbf(t.bytes));
        for (const name of Object.keys(tile.layers)) {
            const layer = tile.layers[name];
            for (let i = 0; i < layer.length; ++i) {
                const feature = layer.feature(i).toGeoJSON(t.x, t.y, t.z);
                sink += feature.geometry.coordinates.length;
            }
        }
    }
}

function timeFor(milliseconds) {
    let passes = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    do {
        pass();
        ++passes;
        elapsed = process.hrtime.bigint() - start;
    } while (elapsed < BigInt(milliseconds) * 1000000n);
    return {passes, elapsed: Number(elapsed)};
}

timeFor(500);
const {passes, elapsed} = timeFor(2000);
process.stdout.write(JSON.stringify({nsPerPass: elapsed / passes, passes, sink: sink > 0}));
