// Answers one JSON request a line on standard input with one JSON line of
// @turf/turf or simple-statistics results.
const turf = require('@turf/turf');
const ss = require('simple-statistics');
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.trim().length > 0);
for (const line of lines) {
  const q = JSON.parse(line);
  let r;
  switch (q.op) {
    case 'distance':
      r = turf.distance(q.a, q.b, { units: 'meters' });
      break;
    case 'area':
      r = turf.area(turf.polygon(q.rings));
      break;
    case 'destination':
      r = turf.destination(q.from, q.metres, q.bearing, { units: 'meters' }).geometry.coordinates;
      break;
    case 'circle':
      r = turf.circle(q.centre, q.metres, { steps: q.steps, units: 'meters' }).geometry.coordinates[0];
      break;
    case 'centerOfMass':
      r = turf.centerOfMass(turf.polygon(q.rings)).geometry.coordinates;
      break;
    case 'simplify':
      r = turf.simplify(turf.lineString(q.coords), { tolerance: q.tolerance, highQuality: true }).geometry.coordinates;
      break;
    case 'jenks':
      r = ss.jenks(q.values, q.classes);
      break;
    case 'quantile':
      r = q.p.map((p) => ss.quantileSorted(q.values, p));
      break;
    default:
      throw new Error('unknown request ' + q.op);
  }
  process.stdout.write(JSON.stringify(r) + '\n');
}
