// Outside tools for the label overlay tests. Tiles are cut from GeoJSON by
// geojson-vt and written by vt-pbf; archives are read back by the `pmtiles`
// reader and their tiles decoded by @mapbox/vector-tile.
//
//   node label_tiles.cjs make OUTDIR SPEC.json
//     SPEC: {"layers": {name: [GeoJSON Feature]}, "tiles": [[z, x, y]]}; writes
//     OUTDIR/<z>-<x>-<y>.pbf for every listed tile that holds a feature.
//   node label_tiles.cjs read ARCHIVE REQUESTS.json
//     REQUESTS: {"tiles": [[z, x, y]]}; prints {"header", "metadata", "tiles":
//     [{"z", "x", "y", "present", "layers": {name: [{"type", "lonLat",
//     "properties"}]}}]}, lonLat being the first point of each feature.
'use strict';

const fs = require('fs');
const path = require('path');

const reference = path.resolve(__dirname, '../../reference');
const styleModule = (name) => require(path.join(reference, 'style/node_modules', name));

async function make(outDir, specPath) {
    const geojsonvt = styleModule('geojson-vt');
    const vtpbf = styleModule('vt-pbf');
    const spec = JSON.parse(fs.readFileSync(specPath, 'utf8'));
    fs.mkdirSync(outDir, {recursive: true});
    const deepest = Math.max(0, ...spec.tiles.map((t) => t[0]));
    const indexes = {};
    for (const [name, features] of Object.entries(spec.layers))
        indexes[name] = geojsonvt({type: 'FeatureCollection', features},
                                  {maxZoom: deepest, indexMaxZoom: deepest, extent: 4096, buffer: 64, tolerance: 0});
    for (const [z, x, y] of spec.tiles) {
        const layers = {};
        for (const [name, index] of Object.entries(indexes)) {
            const tile = index.getTile(z, x, y);
            if (tile && tile.features.length)
                layers[name] = tile;
        }
        if (!Object.keys(layers).length)
            continue;
        const bytes = vtpbf.fromGeojsonVt(layers, {version: 2, extent: 4096});
        fs.writeFileSync(path.join(outDir, `${z}-${x}-${y}.pbf`), Buffer.from(bytes));
    }
}

async function read(archivePath, requestsPath) {
    const {PMTiles} = require(path.join(reference, 'pmtiles/node_modules/pmtiles'));
    const {VectorTile} = styleModule('@mapbox/vector-tile');
    const Pbf = styleModule('pbf');
    const fd = fs.openSync(archivePath, 'r');
    const source = {
        getKey: () => archivePath,
        getBytes: async (offset, length) => {
            const buffer = Buffer.alloc(length);
            const n = fs.readSync(fd, buffer, 0, length, offset);
            return {data: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + n)};
        },
    };
    const archive = new PMTiles(source);
    const header = await archive.getHeader();
    const metadata = await archive.getMetadata();
    const requests = JSON.parse(fs.readFileSync(requestsPath, 'utf8'));
    const tiles = [];
    for (const [z, x, y] of requests.tiles) {
        const response = await archive.getZxy(z, x, y);
        const entry = {z, x, y, present: response !== undefined, layers: {}};
        if (response) {
            const tile = new VectorTile(new Pbf(new Uint8Array(response.data)));
            for (const [name, layer] of Object.entries(tile.layers)) {
                entry.layers[name] = [];
                for (let i = 0; i < layer.length; ++i) {
                    const feature = layer.feature(i);
                    const geometry = feature.toGeoJSON(x, y, z).geometry;
                    const first = geometry.type === 'Point' ? geometry.coordinates
                                : geometry.type === 'MultiPoint' || geometry.type === 'LineString'
                                    ? geometry.coordinates[0] : null;
                    entry.layers[name].push({type: feature.type, lonLat: first, properties: feature.properties});
                }
            }
        }
        tiles.push(entry);
    }
    process.stdout.write(JSON.stringify({header, metadata, tiles}));
}

const [command, ...args] = process.argv.slice(2);
(command === 'make' ? make(...args) : read(...args)).catch((error) => {
    process.stderr.write(String(error && error.stack || error) + '\n');
    process.exit(1);
});
