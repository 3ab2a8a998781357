// Declination from the geomagnetism package (a port of NOAA's World
// Magnetic Model software) with its WMM2025 coefficients, for the geo
// tests. One "lat lon decimal-year" a line in, the declination in degrees
// (full precision) a line out. Years outside the model's span are
// extrapolated the same way; the package's notice about that is dropped.
'use strict';
const fs = require('fs');
const Model = require('geomagnetism/lib/model.js');
const model = new Model(require('geomagnetism/data/wmm-2025.json'));
console.error = () => {};

const yearMs = 365 * 86400000; // the package's own year length
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const [lat, lon, year] = line.trim().split(/\s+/).map(Number);
  const whole = Math.floor(year);
  const date = new Date(Date.UTC(whole, 0, 1) + (year - whole) * yearMs);
  out.push(String(model.getTimedModel(date, true).point([lat, lon]).decl));
}
process.stdout.write(out.join('\n') + '\n');
