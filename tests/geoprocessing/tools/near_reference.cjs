// Distances from points to lines and areas by @turf/turf, for the Near tool's
// reference test. Argument: the node_modules folder holding @turf/turf.
// Input: one JSON object {points: [[lon, lat], ...], features: [geometry, ...]}.
// Output: one JSON array per point: the distance in metres to every feature
// (0 inside an area).
const path = require('path');
const turf = require(path.join(process.argv[2], '@turf', 'turf'));
const q = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = q.points.map((p) => {
  const pt = turf.point(p);
  return q.features.map((g) => {
    if (g.type === 'Polygon') {
      if (turf.booleanPointInPolygon(pt, turf.polygon(g.coordinates))) return 0;
      return Math.min(...g.coordinates.map((ring) => turf.pointToLineDistance(pt, turf.lineString(ring), { units: 'meters' })));
    }
    return turf.pointToLineDistance(pt, turf.lineString(g.coordinates), { units: 'meters' });
  });
});
process.stdout.write(JSON.stringify(out) + '\n');
