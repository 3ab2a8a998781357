// A scripted MAVLink vehicle for the link tests, built on node-mavlink.
// Options:
//   --udp-send PORT     send to 127.0.0.1:PORT from a free port, answer whoever writes
//   --udp-listen PORT   listen on 127.0.0.1:PORT, answer the sender of the last datagram
//   --tcp-listen PORT   accept one TCP client at a time on 127.0.0.1:PORT
//   --sysid N --compid N --type N --autopilot N --custom-mode N
//   --interval MS       telemetry period (default 1000)
//   --v1                send MAVLink 1 frames
//   --lat DEG --lon DEG --alt M --rel-alt M   reported position (default 47.397742, 8.545594, 488, 12)
//   --armed             report the motors armed from the start
// Standard input, one command a line:
//   ack N|none           answer COMMAND_LONG/COMMAND_INT with result N, or stay silent
//   mission N|silent     answer an upload with MISSION_ACK N after the last item, or ignore it
//   telemetry on|off     start or stop the periodic messages
//   status SEV TEXT      send a STATUSTEXT
//   move LAT LON         report this position from now on
//   quit
// Standard output: "ready PORT", "client", and one JSON line per received packet.
'use strict';
const m = require('node-mavlink');
const dgram = require('dgram');
const net = require('net');
const readline = require('readline');

const REGISTRY = { ...m.minimal.REGISTRY, ...m.common.REGISTRY };

const opts = { sysid: 1, compid: 1, type: 2, autopilot: 3, customMode: 0, interval: 1000, v1: false,
               lat: 47.397742, lon: 8.545594, alt: 488, relAlt: 12, armed: false };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  const a = argv[i];
  const next = () => Number(argv[++i]);
  if (a === '--udp-send') opts.udpSend = next();
  else if (a === '--udp-listen') opts.udpListen = next();
  else if (a === '--tcp-listen') opts.tcpListen = next();
  else if (a === '--sysid') opts.sysid = next();
  else if (a === '--compid') opts.compid = next();
  else if (a === '--type') opts.type = next();
  else if (a === '--autopilot') opts.autopilot = next();
  else if (a === '--custom-mode') opts.customMode = next();
  else if (a === '--interval') opts.interval = next();
  else if (a === '--v1') opts.v1 = true;
  else if (a === '--lat') opts.lat = next();
  else if (a === '--lon') opts.lon = next();
  else if (a === '--alt') opts.alt = next();
  else if (a === '--rel-alt') opts.relAlt = next();
  else if (a === '--armed') opts.armed = true;
}

let ackResult = 0;       // number or null for silence
let missionResult = 0;   // number or null for silence
let telemetryOn = true;
let armed = opts.armed;
let seq = 0;
let upload = null;       // { count, next }

const protocol = () => (opts.v1 ? new m.MavLinkProtocolV1(opts.sysid, opts.compid)
                                : new m.MavLinkProtocolV2(opts.sysid, opts.compid));

let writeBytes = () => {};

function send(msg) {
  const bytes = protocol().serialize(msg, seq);
  seq = (seq + 1) % 256;
  writeBytes(bytes);
}

function plain(value) {
  if (typeof value === 'bigint') return value.toString();
  if (Array.isArray(value)) return value.map(plain);
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  return value;
}

function heartbeat() {
  const hb = new m.minimal.Heartbeat();
  hb.type = opts.type;
  hb.autopilot = opts.autopilot;
  hb.baseMode = (armed ? 128 : 0) | 1;
  hb.customMode = opts.customMode;
  hb.systemStatus = 4;
  hb.mavlinkVersion = 3;
  send(hb);
}

function telemetry() {
  if (!telemetryOn) return;
  heartbeat();
  const pos = new m.common.GlobalPositionInt();
  pos.lat = Math.round(opts.lat * 1e7); pos.lon = Math.round(opts.lon * 1e7);
  pos.alt = Math.round(opts.alt * 1000); pos.relativeAlt = Math.round(opts.relAlt * 1000);
  pos.vx = 300; pos.vy = 400; pos.vz = -50; pos.hdg = 9000;
  send(pos);
  const sys = new m.common.SysStatus();
  sys.voltageBattery = 12600; sys.currentBattery = 1500; sys.batteryRemaining = 87;
  send(sys);
}

function answerCommand(data) {
  if (data.command === 400) armed = data._param1 === 1;
  if (data.command === 512 && data._param1 === 242) {
    const home = new m.common.HomePosition();
    home.latitude = 473977000; home.longitude = 85456000; home.altitude = 476000;
    home.q = [1, 0, 0, 0];
    send(home);
  }
  if (ackResult === null || data.command === 512) return;
  const ack = new m.common.CommandAck();
  ack.command = data.command;
  ack.result = ackResult;
  send(ack);
}

function requestItem(index) {
  const req = new m.common.MissionRequestInt();
  req.seq = index; req.targetSystem = 255; req.targetComponent = 190; req.missionType = 0;
  send(req);
}

function handlePacket(packet) {
  const clazz = REGISTRY[packet.header.msgid];
  const data = clazz ? packet.protocol.data(packet.payload, clazz) : {};
  const fields = {};
  if (clazz) for (const f of clazz.FIELDS) fields[f.name] = plain(data[f.name]);
  console.log(JSON.stringify({ msgid: packet.header.msgid, seq: packet.header.seq, sysid: packet.header.sysid,
                               compid: packet.header.compid, length: packet.header.payloadLength, fields }));
  if (!clazz) return;
  if (packet.header.msgid === 76 || packet.header.msgid === 75) answerCommand(data);
  if (packet.header.msgid === 44 && missionResult !== null) {
    upload = { count: data.count };
    if (data.count > 0) requestItem(0);
  }
  if (packet.header.msgid === 73 && upload) {
    if (data.seq + 1 < upload.count) {
      requestItem(data.seq + 1);
    } else {
      const ack = new m.common.MissionAck();
      ack.targetSystem = 255; ack.targetComponent = 190; ack.type = missionResult; ack.missionType = 0;
      send(ack);
      upload = null;
    }
  }
}

function makeReader() {
  const splitter = new m.MavLinkPacketSplitter();
  const parser = splitter.pipe(new m.MavLinkPacketParser());
  parser.on('data', handlePacket);
  return splitter;
}

let timer = null;
function startTelemetry() {
  if (!timer) timer = setInterval(telemetry, opts.interval);
  telemetry();
}

if (opts.udpSend !== undefined || opts.udpListen !== undefined) {
  const socket = dgram.createSocket('udp4');
  const reader = makeReader();
  let peer = opts.udpSend !== undefined ? { address: '127.0.0.1', port: opts.udpSend } : null;
  writeBytes = (bytes) => { if (peer) socket.send(bytes, peer.port, peer.address); };
  socket.on('message', (msg, rinfo) => { peer = { address: rinfo.address, port: rinfo.port }; reader.write(msg); });
  socket.bind(opts.udpListen || 0, '127.0.0.1', () => {
    console.log(`ready ${socket.address().port}`);
    startTelemetry();
  });
} else if (opts.tcpListen !== undefined) {
  let client = null;
  writeBytes = (bytes) => { if (client) client.write(bytes); };
  const server = net.createServer((sock) => {
    if (client) client.destroy();
    client = sock;
    const reader = makeReader();
    sock.on('data', (d) => reader.write(d));
    sock.on('close', () => { if (client === sock) client = null; });
    sock.on('error', () => {});
    console.log('client');
  });
  server.listen(opts.tcpListen, '127.0.0.1', () => {
    console.log(`ready ${server.address().port}`);
    startTelemetry();
  });
}

const rl = readline.createInterface({ input: process.stdin, terminal: false });
rl.on('line', (line) => {
  const [cmd, arg, ...rest] = line.trim().split(' ');
  if (cmd === 'ack') ackResult = arg === 'none' ? null : Number(arg);
  else if (cmd === 'mission') missionResult = arg === 'silent' ? null : Number(arg);
  else if (cmd === 'telemetry') { telemetryOn = arg === 'on'; if (telemetryOn) telemetry(); }
  else if (cmd === 'status') {
    const st = new m.common.StatusText();
    st.severity = Number(arg); st.text = rest.join(' ');
    send(st);
  } else if (cmd === 'move') {
    opts.lat = Number(arg); opts.lon = Number(rest[0]);
  } else if (cmd === 'quit') process.exit(0);
  console.log(`did ${line.trim()}`);
});
rl.on('close', () => process.exit(0));
