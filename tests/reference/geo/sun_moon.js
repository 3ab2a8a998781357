// Sun times, moon phase and moon times from suncalc, for the geo tests.
// One question a line, one JSON answer a line:
//   sun <ms> <lat> <lon>        [sunrise, sunset, dawn, dusk, solarNoon]
//   phase <ms>                  [fraction, phase]
//   moon <dayStartMs> <lat> <lon>  [rise, set, alwaysUp, alwaysDown]
// Times are milliseconds, null where suncalc has none.
//
// For moon times suncalc is loaded with one change: its refraction formula
// is applied below the horizon as well (suncalc holds it at the horizon
// there), except where the formula's tangent argument leaves (-90, 90)
// degrees, as the program does. Everything else is suncalc's own code.
'use strict';
const fs = require('fs');
const path = require('path');
const SunCalc = require('suncalc');

const source = fs.readFileSync(require.resolve('suncalc'), 'utf8');
const refraction = /function astroRefraction\(h\) \{[\s\S]*?\n\}/;
if (!refraction.test(source)) throw new Error('suncalc has no astroRefraction to replace');
const patched = source.replace(refraction, `function astroRefraction(h) {
    var x = h + 0.0031253747270116 / (h + 0.0890117918517108);
    if (!(Math.abs(x) < Math.PI / 2)) return 0;
    return 0.000296705972839036 / Math.tan(x);
}`);
const moonModule = { exports: {} };
new Function('module', 'exports', patched)(moonModule, moonModule.exports);
const MoonCalc = moonModule.exports;

const ms = (d) => (d instanceof Date && !isNaN(d.valueOf())) ? d.valueOf() : null;
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const [op, ...args] = line.trim().split(/\s+/);
  const n = args.map(Number);
  if (op === 'sun') {
    const t = SunCalc.getTimes(new Date(n[0]), n[1], n[2]);
    out.push(JSON.stringify([ms(t.sunrise), ms(t.sunset), ms(t.dawn), ms(t.dusk), ms(t.solarNoon)]));
  } else if (op === 'phase') {
    const p = SunCalc.getMoonIllumination(new Date(n[0]));
    out.push(JSON.stringify([p.fraction, p.phase]));
  } else if (op === 'moon') {
    const t = MoonCalc.getMoonTimes(new Date(n[0]), n[1], n[2], true);
    out.push(JSON.stringify([ms(t.rise), ms(t.set), !!t.alwaysUp, !!t.alwaysDown]));
  } else {
    out.push('null');
  }
}
process.stdout.write(out.join('\n') + '\n');
