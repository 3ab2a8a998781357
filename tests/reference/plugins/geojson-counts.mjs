// Counts the shapes a map draws of GeoJSON, with @turf/turf walking the
// geometries: one point per position of Point and MultiPoint, one line per
// LineString and MultiLineString, one area per Polygon and per polygon of a
// MultiPolygon, and every position of all of them. One GeoJSON text a line
// on standard input; one JSON line of counts each.
import * as turf from '@turf/turf';
import readline from 'node:readline';

const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  if (!line.trim()) continue;
  const data = JSON.parse(line);
  const counts = { points: 0, lines: 0, areas: 0, positions: 0 };
  turf.geomEach(data, (geometry) => {
    if (!geometry) return;
    switch (turf.getType(geometry)) {
      case 'Point': counts.points += 1; break;
      case 'MultiPoint': counts.points += geometry.coordinates.length; break;
      case 'LineString': case 'MultiLineString': counts.lines += 1; break;
      case 'Polygon': counts.areas += 1; break;
      case 'MultiPolygon': counts.areas += geometry.coordinates.length; break;
    }
  });
  counts.positions = turf.coordAll(data).length;
  process.stdout.write(JSON.stringify(counts) + '\n');
}
