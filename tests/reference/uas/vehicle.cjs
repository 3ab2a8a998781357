// A scripted MAVLink vehicle for the link tests, built on node-mavlink.
// Options:
//   --udp-send PORT     send to 127.0.0.1:PORT from a free port, answer whoever writes
//   --udp-listen PORT   listen on 127.0.0.1:PORT, answer the sender of the last datagram
//   --tcp-listen PORT   accept one TCP client at a time on 127.0.0.1:PORT (with --router, any number)
//   --sysid N --compid N --type N --autopilot N --custom-mode N
//   --interval MS       telemetry period (default 1000)
//   --v1                send MAVLink 1 frames
//   --lat DEG --lon DEG --alt M --rel-alt M   reported position (default 47.397742, 8.545594, 488, 12)
//   --armed             report the motors armed from the start
//   --streams-off       start as an autopilot whose stream rates are 0: heartbeats only until asked
//   --upload-timeout MS give up an upload with no item for this long (default 8000), as autopilots do
//   --router            talk to every station at once, as a MAVLink router does: UDP to every
//                       sender heard in the last 10 s, TCP to every client
//   --no-mission-id     stream and answer mission id 0 (an autopilot without mission ids)
// It holds a mission (mission type 0) as an autopilot does: an upload writes
// items as they come, over the old ones, so a cut upload leaves a mix. An
// ArduPilot (autopilot 3) reports its home in item 0 and stores each item as
// its public mission-command documentation says it keeps it: the parameters
// the command uses (the rest 0), no frame or position for a command without
// one (a return, a speed change: frame 0), the float form of a frame (the
// relative one as 3), altitudes in whole centimetres. Every change of the
// mission gives it a new id, streamed in MISSION_CURRENT with the total (an
// ArduPilot's without its home) and returned in the upload's MISSION_ACK
// and in MISSION_COUNT.
// Standard input, one command a line:
//   ack N|none           answer COMMAND_LONG/COMMAND_INT with result N, or stay silent
//   mission N|silent     answer an upload with MISSION_ACK N after the last item, or ignore it
//   telemetry on|off     start or stop the periodic messages
//   status SEV TEXT      send a STATUSTEXT
//   flood N SEV          send N STATUSTEXTs as fast as the link takes them
//   move LAT LON         report this position from now on
//   alt REL              report this height above home from now on
//   battery PCT          report this battery charge from now on
//   reboot [SILENT_MS]   restart: silent for SILENT_MS (default 0), then boot time from 0,
//                        streams at rate 0 until REQUEST_DATA_STREAM, one SYSTEM_TIME at boot
//   repeat K             during the next upload, ask for item K again once it came (a lost answer);
//                        the duplicate gets MISSION_ACK 13 and the requests go on
//   requests twice|once  ask for every item of an upload twice at once, or once
//   request-delay MS     hold every item request of an upload this long before sending it
//   cut K                during the next upload, cut the link once item K came (TCP: drop the
//                        client; UDP: fall silent until "resume")
//   resume               end a UDP cut
//   replace N            another station uploaded N items of its own (no answer of it reaches this link)
//   edit K               item K of the mission held moves 1e-4 degrees north, as another tool would
//   readback normal|count N|shuffle|silent
//                        answer a read-back truly, with count N, with every item but the one asked
//                        for, or not at all
//   quit
// Standard output: "ready PORT", "client", "held SEQ COMMAND FRAME" for every item a
// read-back is answered with, and one JSON line per received packet with "t", the
// time of arrival in ms since the start.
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
  else if (a === '--streams-off') opts.streamsOff = true;
  else if (a === '--upload-timeout') opts.uploadTimeout = next();
  else if (a === '--router') opts.router = true;
  else if (a === '--no-mission-id') opts.noMissionId = true;
}
if (opts.uploadTimeout === undefined) opts.uploadTimeout = 8000;
let battery = 87;

let ackResult = 0;       // number or null for silence
let missionResult = 0;   // number or null for silence
let telemetryOn = true;
let armed = opts.armed;
let seq = 0;
let upload = null;       // { count, expect, timer, retry }
let streamsOn = !opts.streamsOff;
let bootAt = Date.now();
let silent = false;      // a reboot's silence or a UDP cut
let repeatAt = null;     // item to ask for twice in the next upload
let cutAt = null;        // item after which the next upload's link is cut
let readback = { mode: 'normal', count: 0 };
let mission = [];        // items as held, each the decoded MISSION_ITEM_INT fields
let missionId = 0;       // id of the mission held, 0 while empty or without ids
let requestsTwice = false;
let requestDelay = 0;
const start = process.hrtime.bigint();
const elapsedMs = () => Number(process.hrtime.bigint() - start) / 1e6;

const protocol = () => (opts.v1 ? new m.MavLinkProtocolV1(opts.sysid, opts.compid)
                                : new m.MavLinkProtocolV2(opts.sysid, opts.compid));

let writeBytes = () => {};
// Calls `next` once the link can take more: an autopilot's output buffer is
// bounded, so a flood over TCP waits for the stream to drain instead of
// piling up behind the heartbeats.
let whenRoom = (next) => setImmediate(next);

function send(msg) {
  if (silent) return;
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

function bootMs() { return Math.max(1, Date.now() - bootAt); }

// A new id for the mission held, after any change of it.
function missionChanged() {
  missionId = opts.noMissionId || mission.length === 0 ? 0 : (1 + Math.floor(Math.random() * 0xfffffffe)) >>> 0;
}

function missionCurrent() {
  const current = new m.common.MissionCurrent();
  const home = opts.autopilot === 3 ? 1 : 0;
  current.seq = 0;
  current.total = mission.length > home ? mission.length - home : 65535;
  current.missionState = 0; current.missionMode = 0;
  current.missionId = missionId; current.fenceId = 0; current.rallyPointsId = 0;
  send(current);
}

function telemetry() {
  if (!telemetryOn) return;
  heartbeat();
  if (!streamsOn) return;
  missionCurrent();
  const pos = new m.common.GlobalPositionInt();
  pos.timeBootMs = bootMs();
  pos.lat = Math.round(opts.lat * 1e7); pos.lon = Math.round(opts.lon * 1e7);
  pos.alt = Math.round(opts.alt * 1000); pos.relativeAlt = Math.round(opts.relAlt * 1000);
  pos.vx = 300; pos.vy = 400; pos.vz = -50; pos.hdg = 9000;
  send(pos);
  const sys = new m.common.SysStatus();
  sys.voltageBattery = 12600; sys.currentBattery = 1500; sys.batteryRemaining = battery;
  send(sys);
  const gps = new m.common.GpsRawInt();
  gps.timeUsec = BigInt(bootMs()) * 1000n; gps.fixType = 3;
  gps.lat = pos.lat; gps.lon = pos.lon; gps.alt = pos.alt;
  gps.eph = 70; gps.epv = 120; gps.vel = 500; gps.cog = 9000; gps.satellitesVisible = 14;
  send(gps);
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

function missionAck(type, opaqueId = 0) {
  const ack = new m.common.MissionAck();
  ack.targetSystem = 255; ack.targetComponent = 190; ack.type = type; ack.missionType = 0; ack.opaqueId = opaqueId;
  send(ack);
}

function blankItem(seq) {
  return held({ param1: 0, param2: 0, param3: 0, param4: 0, x: 0, y: 0, z: 0, seq, command: 16, frame: 6,
                current: 0, autocontinue: 1, missionType: 0 });
}

// Mission commands whose coordinates are no position.
const NO_POSITION = new Set([20, 93, 112, 114, 115, 177, 178, 181, 183, 197, 206, 2000, 2001]);

// Which of param1..param4 an ArduPilot keeps of a command; all of any other.
function keptParams(command) {
  const plane = opts.type === 1;
  switch (command) {
    case 16: return plane ? [2, 3] : [1];    // waypoint: acceptance and pass radius, or the hold
    case 17: return plane ? [3] : [];        // loiter: its radius
    case 20: return [];                      // return to launch
    case 21: return plane ? [1] : [2];       // land: abort height, or precision landing
    case 22: return plane ? [1] : [];        // take-off: the minimum pitch
    case 84: return [];                      // VTOL take-off
    case 85: return [1];                     // VTOL land: its options
    case 178: return [1, 2, 3];              // change speed: kind, speed, throttle
    default: return [1, 2, 3, 4];
  }
}

// An item as this autopilot holds it.
function held(item) {
  if (opts.autopilot !== 3) return item;
  const kept = keptParams(item.command);
  for (const k of [1, 2, 3, 4]) if (!kept.includes(k)) item['param' + k] = 0;
  if (item.command === 16 && opts.type !== 1) item.param1 = Math.trunc(item.param1); // whole seconds
  if (NO_POSITION.has(item.command)) {
    item.frame = 0; item.x = 0; item.y = 0; item.z = 0;
    return item;
  }
  item.frame = ({ 5: 0, 6: 3, 11: 10 })[item.frame] ?? item.frame;
  item.z = Math.trunc(Math.fround(item.z) * 100) / 100;
  return item;
}

// Like an autopilot, asks again for the item it waits for after a second
// of silence, and gives the upload up when no item came for the upload
// time-out.
function armUploadTimers() {
  if (!upload) return;
  clearTimeout(upload.retry); clearTimeout(upload.timer);
  upload.retry = setTimeout(() => { if (upload) { requestItem(upload.expect); armUploadTimers(); } }, 1000);
  upload.timer = setTimeout(() => {
    if (!upload) return;
    clearTimeout(upload.retry);
    upload = null;
    missionChanged();
    console.log('upload timed out');
    missionAck(15);
  }, Math.max(0, upload.deadline - Date.now()));
}

function endUpload() {
  if (!upload) return;
  clearTimeout(upload.retry); clearTimeout(upload.timer);
  upload = null;
}

function cutLink() {
  endUpload();
  missionChanged();
  console.log('cut');
  if (cutClient) cutClient(); else silent = true;
}

function storeItem(data) {
  const item = {};
  for (const f of m.common.MissionItemInt.FIELDS) item[f.name] = data[f.name];
  mission[data.seq] = held(item);
}

// Asks for the item the upload waits for, after the request delay; for the
// item named by "repeat", or every item with "requests twice", asks twice at
// once, as an autopilot whose retry came before the answer.
function askFor(index) {
  const ask = () => {
    if (!upload || upload.expect !== index) return;
    requestItem(index);
    if (requestsTwice || (repeatAt !== null && index === repeatAt)) {
      if (!requestsTwice) repeatAt = null;
      requestItem(index);
    }
    armUploadTimers();
  };
  if (requestDelay > 0) {
    clearTimeout(upload.retry);
    setTimeout(ask, requestDelay);
  } else {
    ask();
  }
}

function handleUploadItem(data) {
  if (data.seq < upload.expect) {
    // A duplicate of an item already taken: out of sequence, and the upload
    // goes on (the request for the next item stands).
    missionAck(13);
    return;
  }
  if (data.seq !== upload.expect) return;
  storeItem(data);
  upload.deadline = Date.now() + opts.uploadTimeout;
  if (cutAt !== null && data.seq === cutAt) { cutAt = null; cutLink(); return; }
  upload.expect = data.seq + 1;
  if (upload.expect < upload.count) {
    askFor(upload.expect);
  } else {
    endUpload();
    missionChanged();
    missionAck(missionResult, missionResult === 0 ? missionId : 0);
  }
}

function sendHeldItem(index) {
  const stored = mission[index] || blankItem(index);
  const msg = new m.common.MissionItemInt();
  for (const f of m.common.MissionItemInt.FIELDS) if (stored[f.name] !== undefined) msg[f.name] = stored[f.name];
  msg.seq = index; msg.targetSystem = 255; msg.targetComponent = 190; msg.missionType = 0;
  if (opts.autopilot === 3 && index === 0) { msg.x = 473977000; msg.y = 85456000; msg.z = 476; msg.frame = 0; }
  console.log(`held ${index} ${msg.command} ${msg.frame}`);
  send(msg);
}

function answerReadItem(seq) {
  if (readback.mode === 'silent') return;
  if (readback.mode === 'shuffle') {
    // Every item but the one asked for, last first.
    for (let i = Math.max(1, mission.length) - 1; i >= 0; --i) if (i !== seq) sendHeldItem(i);
    return;
  }
  sendHeldItem(seq);
}

function reboot(silentMs) {
  endUpload();
  silent = true;
  streamsOn = false;
  setTimeout(() => {
    silent = false;
    bootAt = Date.now();
    heartbeat();
    const time = new m.common.SystemTime();
    time.timeUnixUsec = BigInt(Date.now()) * 1000n; time.timeBootMs = 1;
    send(time);
    console.log('booted');
  }, silentMs);
}

function handlePacket(packet) {
  const clazz = REGISTRY[packet.header.msgid];
  const data = clazz ? packet.protocol.data(packet.payload, clazz) : {};
  const fields = {};
  if (clazz) for (const f of clazz.FIELDS) fields[f.name] = plain(data[f.name]);
  console.log(JSON.stringify({ msgid: packet.header.msgid, seq: packet.header.seq, sysid: packet.header.sysid,
                               compid: packet.header.compid, length: packet.header.payloadLength,
                               t: elapsedMs(), fields }));
  if (!clazz || silent) return;
  const id = packet.header.msgid;
  if (id === 76 || id === 75) answerCommand(data);
  if (id === 66 && data.startStop === 1) streamsOn = true;
  if (id === 44 && missionResult !== null && data.missionType === 0) {
    endUpload();
    // The mission takes the new length at once; the items come over the old ones.
    const old = mission;
    mission = [];
    for (let i = 0; i < data.count; ++i) mission.push(old[i] || blankItem(i));
    upload = { count: data.count, expect: 0, deadline: Date.now() + opts.uploadTimeout };
    if (data.count > 0) askFor(0); else { endUpload(); missionChanged(); missionAck(missionResult, missionId); }
  }
  if (id === 73 && upload && data.missionType === 0) handleUploadItem(data);
  if (id === 43 && data.missionType === 0) {
    const count = new m.common.MissionCount();
    count.count = readback.mode === 'count' ? readback.count : mission.length;
    count.targetSystem = 255; count.targetComponent = 190; count.missionType = 0; count.opaqueId = missionId;
    send(count);
  }
  if ((id === 51 || id === 40) && data.missionType === 0) answerReadItem(data.seq);
}

function makeReader() {
  const splitter = new m.MavLinkPacketSplitter();
  const parser = splitter.pipe(new m.MavLinkPacketParser());
  parser.on('data', handlePacket);
  return splitter;
}

let cutClient = null;
let timer = null;
function startTelemetry() {
  if (!timer) timer = setInterval(telemetry, opts.interval);
  telemetry();
}

if (opts.udpSend !== undefined || opts.udpListen !== undefined) {
  const socket = dgram.createSocket('udp4');
  const reader = makeReader();
  let peer = opts.udpSend !== undefined ? { address: '127.0.0.1', port: opts.udpSend } : null;
  // With --router: every station heard in the last 10 s, keyed by address and port.
  const stations = new Map();
  writeBytes = (bytes) => {
    if (!opts.router) { if (peer) socket.send(bytes, peer.port, peer.address); return; }
    const now = Date.now();
    if (peer && !stations.has(`${peer.address}:${peer.port}`)) socket.send(bytes, peer.port, peer.address);
    for (const [key, station] of stations) {
      if (now - station.at > 10000) stations.delete(key);
      else socket.send(bytes, station.port, station.address);
    }
  };
  socket.on('message', (msg, rinfo) => {
    if (opts.router) stations.set(`${rinfo.address}:${rinfo.port}`, { address: rinfo.address, port: rinfo.port, at: Date.now() });
    else peer = { address: rinfo.address, port: rinfo.port };
    reader.write(msg);
  });
  socket.bind(opts.udpListen || 0, '127.0.0.1', () => {
    console.log(`ready ${socket.address().port}`);
    startTelemetry();
  });
} else if (opts.tcpListen !== undefined) {
  let client = null;
  const clients = new Set(); // with --router, every client
  writeBytes = (bytes) => {
    if (opts.router) { for (const c of clients) c.write(bytes); return; }
    if (client) client.write(bytes);
  };
  whenRoom = (next) => {
    const sock = client;
    if (!sock || !sock.writableNeedDrain) return setImmediate(next);
    const go = () => { sock.off('drain', go); sock.off('close', go); next(); };
    sock.on('drain', go);
    sock.on('close', go);
  };
  cutClient = () => {
    for (const c of clients) c.destroy();
    clients.clear();
    if (client) { client.destroy(); client = null; }
  };
  const server = net.createServer((sock) => {
    if (client && !opts.router) client.destroy();
    client = sock;
    if (opts.router) clients.add(sock);
    const reader = makeReader();
    sock.on('data', (d) => reader.write(d));
    sock.on('close', () => { clients.delete(sock); if (client === sock) client = null; });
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
  } else if (cmd === 'flood') {
    let left = Number(arg);
    const severity = Number(rest[0] || 2);
    const burst = () => {
      for (let k = 0; k < 500 && left > 0; ++k, --left) {
        const st = new m.common.StatusText();
        st.severity = severity; st.text = `Flood text ${left}`;
        send(st);
      }
      if (left > 0) whenRoom(burst); else console.log('flooded');
    };
    burst();
  } else if (cmd === 'move') {
    opts.lat = Number(arg); opts.lon = Number(rest[0]);
  } else if (cmd === 'alt') {
    opts.relAlt = Number(arg);
  } else if (cmd === 'battery') {
    battery = Number(arg);
  } else if (cmd === 'reboot') {
    reboot(Number(arg || 0));
  } else if (cmd === 'repeat') {
    repeatAt = Number(arg);
  } else if (cmd === 'cut') {
    cutAt = Number(arg);
  } else if (cmd === 'resume') {
    silent = false;
  } else if (cmd === 'replace') {
    mission = [];
    for (let i = 0; i < Number(arg); ++i) {
      const item = blankItem(i);
      item.x = 473000000 + i * 1000; item.y = 85000000 + i * 1000; item.z = 77;
      mission.push(item);
    }
    missionChanged();
  } else if (cmd === 'edit') {
    const item = mission[Number(arg)];
    if (item) { item.x += 1000; missionChanged(); }
  } else if (cmd === 'requests') {
    requestsTwice = arg === 'twice';
  } else if (cmd === 'request-delay') {
    requestDelay = Number(arg);
  } else if (cmd === 'readback') {
    readback = { mode: arg, count: Number(rest[0] || 0) };
  } else if (cmd === 'quit') process.exit(0);
  console.log(`did ${line.trim()}`);
});
rl.on('close', () => process.exit(0));
