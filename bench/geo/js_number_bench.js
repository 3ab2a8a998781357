// Times Node's own number functions on the inputs the C++ benchmark used:
// one file with a line per input ("d <bits> <digits>" for doubles,
// "t <json text>" for texts). Prints one JSON object of nanoseconds per
// call for each function (the fastest of five timings).
'use strict';
const fs = require('fs');

const view = new DataView(new ArrayBuffer(8));
const doubles = [];
const digits = [];
const texts = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (line.startsWith('d ')) {
    const [, bits, d] = line.split(' ');
    view.setBigUint64(0, BigInt('0x' + bits));
    doubles.push(view.getFloat64(0));
    digits.push(Number(d));
  } else if (line.startsWith('t ')) {
    texts.push(JSON.parse(line.slice(2)));
  }
}

// Five timings of at least 0.3 s each; the fastest counts, as on the C++ side.
function time(name, body, count) {
  let sink = 0;
  for (let i = 0; i < 3; i++) sink += body(); // warm up the JIT
  let best = Infinity;
  for (let repetition = 0; repetition < 5; repetition++) {
    let rounds = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < 300000000n) {
      sink += body();
      rounds++;
      elapsed = process.hrtime.bigint() - start;
    }
    best = Math.min(best, Number(elapsed) / (rounds * count));
  }
  return [name, best, sink];
}

const results = {};
let keep = 0;
for (const [name, ns, sink] of [
  time('jsNumberToString', () => { let n = 0; for (const x of doubles) n += String(x).length; return n; }, doubles.length),
  time('jsToFixed', () => { let n = 0; for (let i = 0; i < doubles.length; i++) n += doubles[i].toFixed(digits[i]).length; return n; }, doubles.length),
  time('jsRound', () => { let n = 0; for (const x of doubles) n += Math.round(x); return n; }, doubles.length),
  time('jsStringToNumber', () => { let n = 0; for (const t of texts) n += Number(t) || 0; return n; }, texts.length),
  time('jsParseNumber', () => { let n = 0; for (const t of texts) n += parseFloat(t) || 0; return n; }, texts.length),
]) {
  results[name] = ns;
  keep += sink === sink ? 0 : 1;
}
results.keep = keep;
process.stdout.write(JSON.stringify(results) + '\n');
