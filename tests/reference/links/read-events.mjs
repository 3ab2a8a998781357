// Reads Cursor-on-Target XML events with @tak-ps/node-cot, one event a line
// on standard input; prints one JSON line each: {"ok":true,"raw":…} with the
// library's parsed tree, or {"ok":false,"error":…}.
import { CoTParser } from '@tak-ps/node-cot';
import readline from 'node:readline';

const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  try {
    const cot = CoTParser.from_xml(line);
    process.stdout.write(JSON.stringify({ ok: true, raw: cot.raw }) + '\n');
  } catch (error) {
    process.stdout.write(JSON.stringify({ ok: false, error: String(error.message ?? error) }) + '\n');
  }
}
