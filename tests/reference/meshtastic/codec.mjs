// Reference for the radio codec tests. Reads one command a line on standard
// input and answers one line each:
//   vectors                 -> "name hex" lines of FromRadio messages made
//                              with the published definitions, then "end"
//   toradio <json>          -> toBinary of a ToRadio built from the JSON
//   takpacket <json>        -> toBinary of a TAKPacket built from the JSON
//   read-toradio <hex>      -> the ToRadio read by fromBinary, as JSON
//   read-takpacket <hex>    -> the TAKPacket read by fromBinary, as JSON
//   packet <json>           -> toBinary of a FromRadio packet {from, to, id,
//                              port, payload (hex)} decoded on that port
import { create, fromBinary, toBinary, toJson, fromJson } from "@bufbuild/protobuf";
import { Mesh, ATAK, Channel } from "@meshtastic/protobufs";
import readline from "node:readline";

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const unhex = (text) => new Uint8Array(Buffer.from(text, "hex"));

function fromRadio(variant) {
  return hex(toBinary(Mesh.FromRadioSchema, create(Mesh.FromRadioSchema, { payloadVariant: variant })));
}
function packet(fields, port, payload) {
  return fromRadio({
    case: "packet",
    value: create(Mesh.MeshPacketSchema, {
      ...fields,
      payloadVariant: { case: "decoded", value: create(Mesh.DataSchema, { portnum: port, payload }) },
    }),
  });
}
function tak(json) {
  return toBinary(ATAK.TAKPacketSchema, fromJson(ATAK.TAKPacketSchema, json));
}

function vectors() {
  const out = [];
  out.push(["my_info", fromRadio({ case: "myInfo", value: create(Mesh.MyNodeInfoSchema, { myNodeNum: 0xdeadbeef, rebootCount: 7 }) })]);
  out.push(["config_complete", fromRadio({ case: "configCompleteId", value: 0xfffffffe })]);
  out.push(["node_info", fromRadio({ case: "nodeInfo", value: create(Mesh.NodeInfoSchema, {
    num: 0x1234, snr: 5.5, lastHeard: 99,
    user: create(Mesh.UserSchema, { id: "!00001234", longName: "Basecamp Ä", shortName: "BC", hwModel: 9 }),
    position: create(Mesh.PositionSchema, { latitudeI: -338688000, longitudeI: 1512093000, altitude: -12, time: 1700000000 }),
  }) })]);
  out.push(["text", packet({ from: 0xa1b2c3d4, to: 0xffffffff, channel: 2, id: 77, hopLimit: 3, rxSnr: 1.25 }, 1, new TextEncoder().encode("hello mesh"))]);
  out.push(["position", packet({ from: 5, id: 6 }, 3, toBinary(Mesh.PositionSchema, create(Mesh.PositionSchema,
    { latitudeI: 471234567, longitudeI: -1223456789, altitude: 250, time: 1710000000, groundSpeed: 12, groundTrack: 9000000, satsInView: 9 })))]);
  out.push(["user", packet({ from: 9 }, 4, toBinary(Mesh.UserSchema, create(Mesh.UserSchema, { id: "!00000009", longName: "Relay", shortName: "RL" })))]);
  out.push(["tak_pli", packet({ from: 0x42 }, 72, tak({
    contact: { callsign: "Bravo", deviceCallsign: "ANDROID-77" }, group: { role: "TeamLead", team: "Dark_Blue" },
    status: { battery: 81 }, pli: { latitudeI: 451234567, longitudeI: -1225000000, altitude: -5, speed: 3, course: 271 } }))]);
  out.push(["tak_chat", packet({ from: 0x43 }, 72, tak({
    contact: { callsign: "Charlie", deviceCallsign: "ANDROID-78|msg-1|x" }, chat: { message: "on my way", to: "All Chat Rooms" } }))]);
  out.push(["encrypted", fromRadio({ case: "packet", value: create(Mesh.MeshPacketSchema, { from: 3, payloadVariant: { case: "encrypted", value: unhex("0102") } }) })]);
  out.push(["channel_only", hex(toBinary(Mesh.FromRadioSchema, create(Mesh.FromRadioSchema, { id: 5, payloadVariant: { case: "channel", value: create(Channel.ChannelSchema, { index: 1 }) } })))]);
  return out;
}

const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  const space = line.indexOf(" ");
  const command = space < 0 ? line : line.slice(0, space);
  const arg = space < 0 ? "" : line.slice(space + 1);
  try {
    if (command === "vectors") {
      for (const [name, bytes] of vectors()) console.log(`${name} ${bytes}`);
      console.log("end");
    } else if (command === "toradio") {
      console.log(hex(toBinary(Mesh.ToRadioSchema, fromJson(Mesh.ToRadioSchema, JSON.parse(arg)))));
    } else if (command === "takpacket") {
      console.log(hex(tak(JSON.parse(arg))));
    } else if (command === "read-toradio") {
      console.log(JSON.stringify(toJson(Mesh.ToRadioSchema, fromBinary(Mesh.ToRadioSchema, unhex(arg)))));
    } else if (command === "packet") {
      const p = JSON.parse(arg);
      console.log(packet({ from: p.from, to: p.to ?? 0xffffffff, id: p.id ?? 0 }, p.port, unhex(p.payload)));
    } else if (command === "read-takpacket") {
      console.log(JSON.stringify(toJson(ATAK.TAKPacketSchema, fromBinary(ATAK.TAKPacketSchema, unhex(arg)))));
    } else {
      console.log("error unknown command");
    }
  } catch (e) {
    console.log("error " + String(e.message).replace(/\n/g, " "));
  }
}
