// The script language's own answers for the Team Sync value rules and
// envelopes, one JSON request a line on standard input, one JSON answer a
// line on standard output.
//   {"value": V}            -> {"text": String(V), "number": Number(V) or null when not finite}
//   {"fuzz": N, "seed": S}  -> N lines {"value": V, "text": ..., "number": ...} of random JSON values
//   {"envelope": TEXT, "expect": OBJECT}
//                           -> {"equal": bool, "sorted": bool, "compact": bool}: TEXT holds the
//                              object, with keys in byte order at every level, and no white
//                              space (integral floats may carry ".0")
//   {"write": OBJECT}       -> {"text": JSON.stringify(OBJECT)} as a peer in the script language writes it
import readline from 'node:readline';

const out = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const answer = (v) => {
  const n = Number(v);
  return { text: String(v), number: Number.isFinite(n) ? n : null };
};

// A small deterministic generator, so a failing seed can be replayed.
function generator(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}
// Texts a peer may send where a number or a code is expected. No Unicode
// space characters beyond ASCII: the program strips ASCII white space only.
const pieces = ['', ' ', '\t', '\n', '0', '1', '12.5', '-3', '+7', '1e3', '1e400', '-0', '.5', '5.', '0x1F',
  '0b101', '0o17', '0X', 'Infinity', '-Infinity', '+Infinity', 'infinity', 'NaN', 'abc', 'é', '日本', '1_000',
  '00012', '1,5', 'true', 'null', '0.1e-2', '9007199254740993', ' 42 ', '\u00e9t\u00e9'];
function randomValue(rand, depth) {
  const r = rand();
  if (depth > 3 || r < 0.15) return null;
  if (r < 0.25) return rand() < 0.5;
  if (r < 0.45) {
    const k = rand();
    if (k < 0.3) return Math.floor(rand() * 2000) - 1000;
    if (k < 0.6) return (rand() - 0.5) * Math.pow(10, Math.floor(rand() * 40) - 20);
    return [0, -0, 1e21, 1e-7, 123456789012345680000, 0.1, 2 ** 53 + 2, 5e-324][Math.floor(rand() * 8)];
  }
  if (r < 0.7) {
    let s = '';
    const n = Math.floor(rand() * 3) + 1;
    for (let i = 0; i < n; i++) s += pieces[Math.floor(rand() * pieces.length)];
    return s;
  }
  if (r < 0.88) {
    const a = [];
    const n = Math.floor(rand() * 4);
    for (let i = 0; i < n; i++) a.push(randomValue(rand, depth + 1));
    return a;
  }
  const o = {};
  const n = Math.floor(rand() * 3);
  for (let i = 0; i < n; i++) o['k' + i] = randomValue(rand, depth + 1);
  return o;
}

function sortedEverywhere(v) {
  if (Array.isArray(v)) return v.every(sortedEverywhere);
  if (v && typeof v === 'object') {
    const keys = Object.keys(v);
    const bytes = keys.map((k) => Buffer.from(k, 'utf8'));
    for (let i = 1; i < bytes.length; i++) if (Buffer.compare(bytes[i - 1], bytes[i]) >= 0) return false;
    return keys.every((k) => sortedEverywhere(v[k]));
  }
  return true;
}
function deepEqual(a, b) {
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((x, i) => deepEqual(x, b[i]));
  if (a && typeof a === 'object') {
    if (!b || typeof b !== 'object' || Array.isArray(b)) return false;
    const ka = Object.keys(a).sort();
    const kb = Object.keys(b).sort();
    return deepEqual(ka, kb) && ka.every((k) => deepEqual(a[k], b[k]));
  }
  return Object.is(a, b) || a === b;
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (!line.trim()) return;
  const request = JSON.parse(line);
  if ('value' in request) {
    out(answer(request.value));
  } else if ('fuzz' in request) {
    const rand = generator(request.seed);
    for (let i = 0; i < request.fuzz; i++) {
      const value = randomValue(rand, 0);
      out({ value, ...answer(value) });
    }
  } else if ('envelope' in request) {
    let parsed;
    try { parsed = JSON.parse(request.envelope); } catch { out({ equal: false, sorted: false, compact: false }); return; }
    const written = JSON.stringify(parsed);
    const ours = request.envelope.replace(/(\d)\.0(?=[,}\]])/g, '$1');
    out({ equal: deepEqual(parsed, request.expect), sorted: sortedEverywhere(parsed), compact: written === ours });
  } else if ('write' in request) {
    out({ text: JSON.stringify(request.write) });
  }
});
