// Answers one question per input line with Node's own number behaviour.
// Doubles travel as 16 hexadecimal digits of their IEEE 754 bits, texts as
// JSON strings, so nothing is lost on the way in or out.
//   string <bits>          String(x)
//   fixed <bits> <digits>  x.toFixed(digits)
//   round <bits>           bits of Math.round(x)
//   number <json>          bits of Number(text)
//   plain <json>           bits of parseFloat(text) when the whole text is a
//                          plain decimal number in range, else "none"
'use strict';
const fs = require('fs');

const view = new DataView(new ArrayBuffer(8));
function fromBits(hex) {
  view.setBigUint64(0, BigInt('0x' + hex));
  return view.getFloat64(0);
}
function toBits(x) {
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

const plainDecimal = /^-?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

function answer(line) {
  const space = line.indexOf(' ');
  const op = line.slice(0, space);
  const rest = line.slice(space + 1);
  switch (op) {
    case 'string':
      return String(fromBits(rest));
    case 'fixed': {
      const [bits, digits] = rest.split(' ');
      return fromBits(bits).toFixed(Number(digits));
    }
    case 'round':
      return toBits(Math.round(fromBits(rest)));
    case 'number':
      return toBits(Number(JSON.parse(rest)));
    case 'plain': {
      const text = JSON.parse(rest);
      if (!plainDecimal.test(text)) return 'none';
      const value = parseFloat(text);
      const mantissa = text.split(/[eE]/)[0];
      if (!Number.isFinite(value)) return 'none';
      if (value === 0 && /[1-9]/.test(mantissa)) return 'none';
      return toBits(value);
    }
    default:
      return 'unknown ' + op;
  }
}

const lines = fs.readFileSync(0, 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (line.length === 0) continue;
  out.push(answer(line));
}
process.stdout.write(out.join('\n') + '\n');
