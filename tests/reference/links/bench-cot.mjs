// Events parsed per second by @tak-ps/node-cot on a corpus of XML events
// (one a line in the file given): XML with from_xml, TAK protocol with
// from_proto on the same events encoded by to_proto. Prints two lines,
// "xml N" and "proto N", events per second.
import { CoTParser } from '@tak-ps/node-cot';
import fs from 'node:fs';

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const protos = [];
for (const line of lines)
  protos.push(await CoTParser.to_proto(CoTParser.from_xml(line)));

async function rate(work) {
  let count = 0;
  const start = performance.now();
  while (performance.now() - start < 2000) {
    await work();
    count += lines.length;
  }
  return count / ((performance.now() - start) / 1000);
}

const xml = await rate(async () => { for (const line of lines) CoTParser.from_xml(line); });
const proto = await rate(async () => { for (const p of protos) await CoTParser.from_proto(p); });
console.log(`xml ${xml.toFixed(0)}`);
console.log(`proto ${proto.toFixed(0)}`);
