// Reads a GeoJSON FeatureCollection on stdin and prints, as one JSON object,
// the borders of its features as topojson meshes them: "all" holds every arc
// once, "shared" only the arcs two different features have in common. Each
// is a list of lines of [lon, lat] points, unquantised.
const { topology } = require('topojson-server');
const { mesh } = require('topojson-client');

let text = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { text += chunk; });
process.stdin.on('end', () => {
  const collection = JSON.parse(text);
  const topo = topology({ areas: collection });
  const all = mesh(topo, topo.objects.areas);
  const shared = mesh(topo, topo.objects.areas, (a, b) => a !== b);
  process.stdout.write(JSON.stringify({ all: all.coordinates, shared: shared.coordinates }) + '\n');
});
