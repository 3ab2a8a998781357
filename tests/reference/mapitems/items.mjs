// Outside checks of the map-item record's written forms, with Node's own
// JSON and Buffer: one JSON request a line on standard input, one answer
// line each.
//   {"op":"compact","value":V}  -> V written with sorted keys, no spaces
//   {"op":"base64","text":T}    -> the Base64 of T's UTF-8 bytes
//   {"op":"fnv","text":T}       -> 64-bit FNV-1a of T's UTF-8 bytes from the
//                                  basis 0x14650FB0739D0383, "hash:length"
import readline from 'node:readline';

function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value !== null && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))))
      out[key] = sorted(value[key]);
    return out;
  }
  return value;
}

function fnv(text) {
  const bytes = Buffer.from(text, 'utf8');
  let hash = 0x14650FB0739D0383n;
  for (const b of bytes) {
    hash ^= BigInt(b);
    hash = (hash * 0x100000001B3n) & 0xFFFFFFFFFFFFFFFFn;
  }
  return `${hash}:${bytes.length}`;
}

const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  const request = JSON.parse(line);
  let answer = '';
  if (request.op === 'compact') answer = JSON.stringify(sorted(request.value));
  else if (request.op === 'base64') answer = Buffer.from(request.text, 'utf8').toString('base64');
  else if (request.op === 'fnv') answer = fnv(request.text);
  process.stdout.write(answer + '\n');
}
