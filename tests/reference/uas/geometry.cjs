// Reads "lat1 lon1 lat2 lon2" lines; writes turf's distance (m), bearing and
// the destination reached from the first point at that bearing and distance.
'use strict';
const distance = require('@turf/distance').default;
const bearing = require('@turf/bearing').default;
const destination = require('@turf/destination').default;
const { point } = require('@turf/helpers');
require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  const [lat1, lon1, lat2, lon2] = line.trim().split(/ +/).map(Number);
  const a = point([lon1, lat1]);
  const b = point([lon2, lat2]);
  const d = distance(a, b, { units: 'meters' });
  const br = bearing(a, b);
  const e = destination(a, d, br, { units: 'meters' }).geometry.coordinates;
  console.log(d.toPrecision(17), br.toPrecision(17), e[1].toPrecision(17), e[0].toPrecision(17));
});
