// Encodes Cursor-on-Target XML events (one a line on standard input) as TAK
// protocol version 1 messages with @tak-ps/node-cot; prints each message as
// hexadecimal, or "error" when the library refuses the event.
import { CoTParser } from '@tak-ps/node-cot';
import readline from 'node:readline';

const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  try {
    const proto = await CoTParser.to_proto(CoTParser.from_xml(line));
    process.stdout.write(Buffer.from(proto).toString('hex') + '\n');
  } catch (error) {
    process.stdout.write('error\n');
  }
}
