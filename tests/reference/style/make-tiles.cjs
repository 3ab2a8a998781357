// Makes Mapbox Vector Tiles with outside encoders (geojson-vt cuts GeoJSON
// into tiles, vt-pbf writes them as protobuf) and reads each back with the
// reference decoder (@mapbox/vector-tile), so our decoder can be compared
// with it feature by feature.
//
//   node make-tiles.cjs OUTDIR [COUNT]
//
// Writes OUTDIR/<z>-<x>-<y>.pbf for every tile made and OUTDIR/reference.json:
// {"tiles": [{"file", "z", "x", "y", "layers": {name: [{"type", "parts",
// "properties"}]}}]}, where parts are lists of [longitude, latitude] in the
// order of the tile's geometry commands (rings of every polygon in turn, all
// points of a multipoint as one part). COUNT scales the generated features.
'use strict';

const fs = require('fs');
const path = require('path');
const geojsonvt = require('geojson-vt');
const vtpbf = require('vt-pbf');
const {VectorTile} = require('@mapbox/vector-tile');
const Pbf = require('pbf');

const outDir = process.argv[2];
const count = Number(process.argv[3] || 200);
fs.mkdirSync(outDir, {recursive: true});

// A small deterministic random source, so every run makes the same tiles.
let seed = 20240611;
function random() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
}

function around(lon, lat, spread) {
    return [lon + (random() - 0.5) * spread, lat + (random() - 0.5) * spread];
}

function feature(geometry, properties) {
    return {type: 'Feature', geometry, properties};
}

function square(lon, lat, half) {
    return [[lon - half, lat - half], [lon + half, lat - half], [lon + half, lat + half], [lon - half, lat + half],
            [lon - half, lat - half]];
}

function fixedFeatures() {
    return {
        poi: [
            feature({type: 'Point', coordinates: [10.1, 50.2]},
                    {name: 'Hütte', ele: 1200, height: 12.5, open: true, rank: -3, id64: 1099511627776, note: ''}),
            feature({type: 'MultiPoint', coordinates: [[9.5, 49.5], [10.5, 50.5], [11.2, 50.9]]},
                    {name: 'cluster', open: false}),
            feature({type: 'Point', coordinates: [-170, -60]}, {name: 'far away'}),
        ],
        roads: [
            feature({type: 'LineString', coordinates: [[8, 48], [9, 49.5], [10, 50], [12, 51]]},
                    {class: 'primary', name: 'Hauptstraße', lanes: 2, oneway: true, maxspeed: 80.5}),
            feature({type: 'MultiLineString', coordinates: [[[9, 48], [9.5, 52]], [[11, 48], [11.5, 52], [12.5, 52.5]]]},
                    {class: 'track', surface: 'gravel'}),
        ],
        landuse: [
            feature({type: 'Polygon', coordinates: [square(10, 50, 1.5), square(10, 50, 0.5).reverse()]},
                    {class: 'forest', area: 1234567.25}),
            feature({type: 'MultiPolygon', coordinates: [[square(8.5, 48.5, 0.4)], [square(12, 51.5, 0.6)]]},
                    {class: 'park', name: 'Twin parks'}),
        ],
    };
}

function generatedFeatures() {
    const lines = [];
    const areas = [];
    const points = [];
    for (let i = 0; i < count; ++i) {
        const start = around(10, 50, 8);
        const coords = [start];
        const steps = 2 + Math.floor(random() * 12);
        for (let s = 0; s < steps; ++s)
            coords.push(around(coords[coords.length - 1][0], coords[coords.length - 1][1], 0.6));
        lines.push(feature({type: 'LineString', coordinates: coords},
                           {kind: ['river', 'road', 'path'][i % 3], ref: 'R' + i, level: i % 7, weight: random()}));
        const centre = around(10, 50, 8);
        const ring = [];
        const corners = 4 + Math.floor(random() * 8);
        for (let c = 0; c < corners; ++c) {
            const angle = (c / corners) * 2 * Math.PI;
            const radius = 0.05 + random() * 0.3;
            ring.push([centre[0] + Math.cos(angle) * radius, centre[1] + Math.sin(angle) * radius]);
        }
        ring.push(ring[0]);
        areas.push(feature({type: 'Polygon', coordinates: [ring]}, {class: i % 2 ? 'water' : 'wood', id: i}));
        points.push(feature({type: 'Point', coordinates: around(10, 50, 8)}, {n: i, label: 'p' + i, flag: i % 2 === 0}));
    }
    return {lines, areas, points};
}

function layerIndexes(extent) {
    const fixed = fixedFeatures();
    const generated = generatedFeatures();
    const collection = (features) => ({type: 'FeatureCollection', features});
    const options = {maxZoom: 8, indexMaxZoom: 8, indexMaxPoints: 0, tolerance: 3, buffer: 64, extent};
    return {
        poi: geojsonvt(collection(fixed.poi), options),
        roads: geojsonvt(collection(fixed.roads), options),
        landuse: geojsonvt(collection(fixed.landuse), options),
        waterways: geojsonvt(collection(generated.lines), options),
        areas: geojsonvt(collection(generated.areas), options),
        places: geojsonvt(collection(generated.points), options),
    };
}

function tileOf(lon, lat, z) {
    const n = 2 ** z;
    const x = Math.floor((lon + 180) / 360 * n);
    const latRad = lat * Math.PI / 180;
    const y = Math.floor((1 - Math.log(Math.tan(latRad) + 1 / Math.cos(latRad)) / Math.PI) / 2 * n);
    return [x, y];
}

// Parts of a GeoJSON geometry in the order of the tile's commands.
function partsOf(geometry) {
    switch (geometry.type) {
    case 'Point':
        return [[geometry.coordinates]];
    case 'MultiPoint':
        return [geometry.coordinates];
    case 'LineString':
        return [geometry.coordinates];
    case 'MultiLineString':
    case 'Polygon':
        return geometry.coordinates;
    case 'MultiPolygon':
        return [].concat(...geometry.coordinates);
    default:
        throw new Error('unexpected geometry ' + geometry.type);
    }
}

function readBack(bytes, z, x, y) {
    const tile = new VectorTile(new Pbf(bytes));
    const layers = {};
    for (const name of Object.keys(tile.layers)) {
        const layer = tile.layers[name];
        const features = [];
        for (let i = 0; i < layer.length; ++i) {
            const f = layer.feature(i);
            features.push({type: f.type, parts: partsOf(f.toGeoJSON(x, y, z).geometry), properties: f.properties});
        }
        layers[name] = features;
    }
    return layers;
}

const tiles = [];

function writeTile(prefix, indexes, z, x, y, extent) {
    const layers = {};
    for (const [name, index] of Object.entries(indexes)) {
        const tile = index.getTile(z, x, y);
        if (tile && tile.features.length)
            layers[name] = tile;
    }
    if (!Object.keys(layers).length)
        return;
    const bytes = Buffer.from(vtpbf.fromGeojsonVt(layers, {version: 2, extent}));
    const file = `${prefix}${z}-${x}-${y}.pbf`;
    fs.writeFileSync(path.join(outDir, file), bytes);
    tiles.push({file, z, x, y, layers: readBack(bytes, z, x, y)});
}

const indexes = layerIndexes(4096);
const seen = new Set();
for (const z of [0, 1, 3, 5, 7, 8]) {
    const [cx, cy] = tileOf(10, 50, z);
    for (let dx = -1; dx <= 1; ++dx) {
        for (let dy = -1; dy <= 1; ++dy) {
            const x = cx + dx;
            const y = cy + dy;
            if (x < 0 || y < 0 || x >= 2 ** z || y >= 2 ** z || seen.has(`${z}/${x}/${y}`))
                continue;
            seen.add(`${z}/${x}/${y}`);
            writeTile('', indexes, z, x, y, 4096);
        }
    }
}
// A coarser grid than the usual 4096 units.
seed = 77;
const coarse = layerIndexes(512);
for (const z of [2, 6]) {
    const [x, y] = tileOf(10, 50, z);
    writeTile('extent512-', coarse, z, x, y, 512);
}
fs.writeFileSync(path.join(outDir, 'reference.json'), JSON.stringify({tiles}));
process.stdout.write(`${tiles.length} tiles\n`);
