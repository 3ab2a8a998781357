// FromRadio payloads decoded per second by @bufbuild/protobuf with the
// published definitions: the file given holds one payload a line in hex;
// each is read with fromBinary, and a packet's Data payload on the position,
// user and ATAK plugin ports with fromBinary of its own message, as the
// program's decoder does. Prints "frames N".
import { fromBinary } from "@bufbuild/protobuf";
import { Mesh, ATAK } from "@meshtastic/protobufs";
import fs from "node:fs";

const payloads = fs.readFileSync(process.argv[2], "utf8").split("\n").filter((l) => l.length > 0)
  .map((l) => new Uint8Array(Buffer.from(l, "hex")));
const inner = { 3: Mesh.PositionSchema, 4: Mesh.UserSchema, 72: ATAK.TAKPacketSchema };

function decodeAll() {
  for (const p of payloads) {
    const m = fromBinary(Mesh.FromRadioSchema, p);
    if (m.payloadVariant.case === "packet" && m.payloadVariant.value.payloadVariant.case === "decoded") {
      const data = m.payloadVariant.value.payloadVariant.value;
      const schema = inner[data.portnum];
      if (schema) fromBinary(schema, data.payload);
    }
  }
}

let count = 0;
const start = performance.now();
while (performance.now() - start < 2000) {
  decodeAll();
  count += payloads.length;
}
console.log(`frames ${(count / ((performance.now() - start) / 1000)).toFixed(0)}`);
