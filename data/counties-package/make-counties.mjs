// Writes the US counties of the county and provincial lines as a GeoJSON
// file: the Census Bureau's county boundaries of the pinned us-atlas package
// (counties-10m.json, TopoJSON) turned into one Polygon or MultiPolygon
// feature per county, named "<county>, <state>" in its "County" property
// ("<city> city, <state>" for an independent city).
// Neighbouring counties share the TopoJSON arcs, so a shared border comes
// out with exactly the same positions on both sides. Runs offline, from the
// package alone.
import { feature } from 'topojson-client';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const out = process.argv[2];
if (!out) {
  console.error('usage: node make-counties.mjs <out.geojson>');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const topology = JSON.parse(readFileSync(require.resolve('us-atlas/counties-10m.json'), 'utf8'));
const states = new Map();
for (const state of topology.objects.states.geometries) states.set(String(state.id), state.properties.name);
const counties = feature(topology, topology.objects.counties).features;
const features = [];
for (const county of counties) {
  const geometry = county.geometry;
  if (!geometry || (geometry.type !== 'Polygon' && geometry.type !== 'MultiPolygon')) continue;
  const id = String(county.id);
  const state = states.get(id.slice(0, 2));
  // Independent cities (Maryland's, Missouri's and Virginia's, numbered
  // from 500) are told from the counties of the same name.
  const city = ['24', '29', '51'].includes(id.slice(0, 2)) && Number(id.slice(2)) >= 500;
  const place = city ? `${county.properties.name} city` : county.properties.name;
  const name = state ? `${place}, ${state}` : place;
  features.push({ type: 'Feature', properties: { County: name, Code: id }, geometry });
}
if (features.length === 0) {
  console.error('make-counties: no counties in us-atlas/counties-10m.json');
  process.exit(1);
}
writeFileSync(out, JSON.stringify({ type: 'FeatureCollection', features }));
