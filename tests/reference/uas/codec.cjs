// The node-mavlink side of the codec tests. Modes (first argument):
//   tables   one line per known message id: id crcExtra payloadLength,
//            then "cmd NAME value" and "enum TYPE NAME value" lines
//   frames   one line per known message id: id v2hex v1hex fieldsJson,
//            made from fixed, varied field values
//   encode   reads "message-name {json fields} seq sysid compid" lines,
//            writes each MAVLink 2 frame in hex
//   decode   reads hex frames, writes "msgid payloadLength {fields}" per packet
'use strict';
const m = require('node-mavlink');
const readline = require('readline');

const REGISTRY = { ...m.minimal.REGISTRY, ...m.common.REGISTRY };
const IDS = [0, 1, 2, 24, 30, 33, 40, 41, 42, 43, 44, 45, 46, 47, 51, 66, 73, 74, 75, 76, 77, 86, 242, 245, 253, 265, 285];

function plain(value) {
  if (typeof value === 'bigint') return value.toString();
  if (Array.isArray(value)) return value.map(plain);
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  return value;
}

function fieldsOf(msg, clazz) {
  const out = {};
  for (const f of clazz.FIELDS) out[f.name] = plain(msg[f.name]);
  return out;
}

// Deterministic values that differ per field and fill every byte.
function sample(clazz, id) {
  const msg = new clazz();
  clazz.FIELDS.forEach((f, k) => {
    const seed = id * 31 + k * 7 + 3;
    const v = (t) => {
      switch (t) {
        case 'uint8_t': return (seed * 13) % 250 + 1;
        case 'int8_t': return ((seed * 13) % 200) - 100 || 5;
        case 'uint16_t': return (seed * 977) % 65000 + 1;
        case 'int16_t': return ((seed * 977) % 60000) - 30000 || 7;
        case 'uint32_t': return (seed * 2654435) % 4000000000 + 1;
        case 'int32_t': return ((seed * 265443) % 1800000000) - 900000000 || 9;
        case 'uint64_t': return BigInt(seed) * 1000003n;
        case 'float': return Math.fround(((seed * 37) % 1000) / 7.0 - 60.5);
        case 'double': return ((seed * 37) % 1000) / 7.0 - 60.5;
        case 'uint8_t_mavlink_version': return 3;
        default: return 0;
      }
    };
    if (f.type === 'char[]') {
      msg[f.name] = 'Text of message ' + id + ' field ' + k;
    } else if (f.type.endsWith('[]')) {
      const base = f.type.slice(0, -2);
      msg[f.name] = Array.from({ length: f.length }, (_, j) => {
        const x = v(base);
        return typeof x === 'number' && base === 'float' ? Math.fround(x + j * 0.25) : x;
      });
    } else {
      msg[f.name] = v(f.type);
    }
  });
  // Keep the gimbal quaternion a unit one so the angles are well defined.
  if (id === 285) msg.q = [0.9238795, 0.0, 0.3826834, 0.0].map(Math.fround);
  return msg;
}

function serialize(protocol, msg, seq) {
  return protocol.serialize(msg, seq).toString('hex');
}

function lines(handler) {
  const rl = readline.createInterface({ input: process.stdin, terminal: false });
  rl.on('line', (line) => { if (line.trim()) handler(line.trim()); });
}

const mode = process.argv[2];
if (mode === 'tables') {
  for (const id of IDS) {
    const c = REGISTRY[id];
    console.log(`${id} ${c.MAGIC_NUMBER} ${c.PAYLOAD_LENGTH}`);
  }
  for (const [name, value] of Object.entries(m.common.MavCmd))
    if (typeof value === 'number') console.log(`cmd ${name} ${value}`);
  const enums = {
    MavResult: m.common.MavResult, MavMissionResult: m.common.MavMissionResult,
    MavFrame: m.common.MavFrame, MavLandedState: m.common.MavLandedState,
    GpsFixType: m.common.GpsFixType, MavType: m.minimal.MavType,
    MavAutopilot: m.minimal.MavAutopilot, MavState: m.minimal.MavState,
    MavModeFlag: m.minimal.MavModeFlag, MavMissionType: m.common.MavMissionType,
  };
  for (const [type, e] of Object.entries(enums))
    for (const [name, value] of Object.entries(e))
      if (typeof value === 'number') console.log(`enum ${type} ${name} ${value}`);
} else if (mode === 'frames') {
  const v2 = new m.MavLinkProtocolV2(1, 1);
  const v1 = new m.MavLinkProtocolV1(1, 1);
  for (const id of IDS) {
    const c = REGISTRY[id];
    const msg = sample(c, id);
    console.log(`${id} ${serialize(v2, msg, id % 256)} ${id < 256 ? serialize(v1, msg, id % 256) : "-"} ${JSON.stringify(fieldsOf(msg, c))}`);
  }
} else if (mode === 'encode') {
  const byName = {};
  for (const id of IDS) byName[REGISTRY[id].MSG_NAME] = REGISTRY[id];
  lines((line) => {
    const [name, json, seq, sysid, compid] = line.split(' ');
    const c = byName[name];
    const msg = new c();
    Object.assign(msg, JSON.parse(json));
    const p = new m.MavLinkProtocolV2(Number(sysid), Number(compid));
    console.log(serialize(p, msg, Number(seq)));
  });
} else if (mode === 'decode') {
  const splitter = new m.MavLinkPacketSplitter();
  const parser = splitter.pipe(new m.MavLinkPacketParser());
  parser.on('data', (packet) => {
    const c = REGISTRY[packet.header.msgid];
    const data = c ? packet.protocol.data(packet.payload, c) : {};
    console.log(`${packet.header.msgid} ${packet.header.payloadLength} ${packet.header.seq} ${JSON.stringify(c ? fieldsOf(data, c) : {})}`);
  });
  const chunks = [];
  lines((line) => chunks.push(Buffer.from(line, 'hex')));
  process.stdin.on('end', () => { splitter.end(Buffer.concat(chunks)); });
} else {
  console.error('usage: codec.cjs tables|frames|encode|decode');
  process.exit(2);
}
