// The reference side of the frame benchmark: node-mavlink splits, checks and
// decodes every frame of a capture file, several times over, and prints the
// time per frame.
//
//   node bench-parse.cjs CAPTURE
//
// Output: {"nsPerFrame": n, "frames": count}
'use strict';
const fs = require('fs');
const m = require('node-mavlink');

const REGISTRY = { ...m.minimal.REGISTRY, ...m.common.REGISTRY };
const capture = fs.readFileSync(process.argv[2]);

function once() {
  return new Promise((resolve) => {
    let frames = 0;
    let sink = 0;
    const splitter = new m.MavLinkPacketSplitter();
    const parser = splitter.pipe(new m.MavLinkPacketParser());
    parser.on('data', (packet) => {
      const clazz = REGISTRY[packet.header.msgid];
      if (clazz) sink += Object.keys(packet.protocol.data(packet.payload, clazz)).length;
      ++frames;
    });
    parser.on('end', () => resolve({ frames, sink }));
    for (let i = 0; i < capture.length; i += 4096) splitter.write(capture.subarray(i, i + 4096));
    splitter.end();
  });
}

(async () => {
  await once(); // warm-up
  let frames = 0;
  const start = process.hrtime.bigint();
  for (let r = 0; r < 5; ++r) frames += (await once()).frames;
  const ns = Number(process.hrtime.bigint() - start);
  console.log(JSON.stringify({ nsPerFrame: ns / frames, frames }));
})();
