// A stand-in Meshtastic radio for the link tests, speaking the client stream
// over TCP on 127.0.0.1 (port from --port, a free one when that is taken).
// It reports on standard output, one JSON object a line:
//   {"event":"listening","port":N}, {"event":"connected"}, {"event":"closed"}
//   {"event":"wake","count":N,"t":ms}   0xC3 bytes seen before the first frame
//   {"event":"toradio","t":ms,"message":{...}}  each ToRadio, read by fromBinary
//   {"event":"junk","count":N}          other bytes outside frames
// and takes commands on standard input:
//   config match | config other  answers the last want_config with the node
//                                download and a config-complete of that id
//                                (or of another id)
//   raw <hex>                    writes the bytes as they are
//   announce <count>             node infos of <count> node numbers never
//                                announced before, as fast as the
//                                connection takes them, then
//                                {"event":"announced","count":N}
//   hangup                       closes the connection
import { create, fromBinary, toBinary, toJson } from "@bufbuild/protobuf";
import { Mesh } from "@meshtastic/protobufs";
import net from "node:net";
import readline from "node:readline";

const args = process.argv.slice(2);
const wanted = Number(args[args.indexOf("--port") + 1] ?? 0) || 0;
const report = (o) => process.stdout.write(JSON.stringify(o) + "\n");

let client = null;
let buffer = Buffer.alloc(0);
let framesSeen = 0;
let wake = 0;
let lastConfigId = 0;

function frame(message) {
  const bytes = toBinary(Mesh.FromRadioSchema, create(Mesh.FromRadioSchema, { payloadVariant: message }));
  const header = Buffer.from([0x94, 0xc3, bytes.length >> 8, bytes.length & 0xff]);
  return Buffer.concat([header, Buffer.from(bytes)]);
}

function readFrames() {
  let p = 0;
  while (p < buffer.length) {
    if (buffer[p] !== 0x94) {
      if (buffer[p] === 0xc3 && framesSeen === 0) wake++;
      else report({ event: "junk", count: 1 });
      p++;
      if (framesSeen === 0 && wake === 32) report({ event: "wake", count: wake, t: Date.now() });
      continue;
    }
    if (buffer.length - p < 4) break;
    if (buffer[p + 1] !== 0xc3) { p++; continue; }
    const length = buffer[p + 2] * 256 + buffer[p + 3];
    if (buffer.length - p < 4 + length) break;
    const payload = buffer.subarray(p + 4, p + 4 + length);
    p += 4 + length;
    framesSeen++;
    try {
      const message = fromBinary(Mesh.ToRadioSchema, payload);
      if (message.payloadVariant.case === "wantConfigId") lastConfigId = message.payloadVariant.value;
      report({ event: "toradio", t: Date.now(), message: toJson(Mesh.ToRadioSchema, message) });
    } catch (e) {
      report({ event: "bad-frame", error: String(e.message) });
    }
  }
  buffer = buffer.subarray(p);
}

const server = net.createServer((socket) => {
  if (client) client.destroy();
  client = socket;
  buffer = Buffer.alloc(0);
  framesSeen = 0;
  wake = 0;
  report({ event: "connected" });
  socket.on("data", (data) => {
    buffer = Buffer.concat([buffer, data]);
    readFrames();
  });
  socket.on("close", () => {
    if (client === socket) client = null;
    report({ event: "closed" });
  });
  socket.on("error", () => {});
});

function listen(port) {
  server.once("error", (e) => {
    if (e.code === "EADDRINUSE" && port !== 0) listen(0);
    else { report({ event: "error", error: String(e.message) }); process.exit(1); }
  });
  server.listen(port, "127.0.0.1", () => report({ event: "listening", port: server.address().port }));
}
listen(wanted);

let nextNode = 0x01000000;
function announce(socket, count) {
  let sent = 0;
  const more = () => {
    while (sent < count) {
      const num = nextNode++;
      const hex = num.toString(16).padStart(8, "0");
      const bytes = frame({ case: "nodeInfo", value: create(Mesh.NodeInfoSchema, {
        num, user: create(Mesh.UserSchema, { id: `!${hex}`, longName: `Node ${hex}`, shortName: hex.slice(-4) }) }) });
      ++sent;
      if (!socket.write(bytes)) {
        socket.once("drain", more);
        return;
      }
    }
    report({ event: "announced", count });
  };
  more();
}

const rl = readline.createInterface({ input: process.stdin });
rl.on("line", (line) => {
  const [command, arg] = line.split(" ");
  if (command === "config" && client) {
    const id = arg === "match" ? lastConfigId : lastConfigId === 0x7ffffffe ? 1 : lastConfigId + 1;
    client.write(Buffer.concat([
      Buffer.from("console noise\r\n"),
      frame({ case: "myInfo", value: create(Mesh.MyNodeInfoSchema, { myNodeNum: 0x11223344 }) }),
      frame({ case: "nodeInfo", value: create(Mesh.NodeInfoSchema, { num: 0x55, user: create(Mesh.UserSchema, { id: "!00000055", longName: "Basecamp", shortName: "BC" }) }) }),
      frame({ case: "nodeInfo", value: create(Mesh.NodeInfoSchema, { num: 0x66, user: create(Mesh.UserSchema, { shortName: "SO" }) }) }),
      frame({ case: "nodeInfo", value: create(Mesh.NodeInfoSchema, { num: 0x77 }) }),
      frame({ case: "configCompleteId", value: id }),
    ]));
  } else if (command === "announce" && client) {
    announce(client, Number(arg));
  } else if (command === "raw" && client) {
    client.write(Buffer.from(arg, "hex"));
  } else if (command === "hangup" && client) {
    client.destroy();
  } else if (command === "quit") {
    process.exit(0);
  }
});
rl.on("close", () => process.exit(0));
