// A TAK server's relay on 127.0.0.1 with a crowd behind it, for load tests
// of the whole program: once a client joins, `contacts` devices report
// their positions, `rate` events a second in all, for `seconds` seconds,
// each event made by @tak-ps/node-cot. With --fresh every event comes from
// a uid never heard before (a flood of new devices). One JSON object a line
// on standard output: "listening" (port), "open", "report" for every
// position report the client sends (t in ms since the first open), "done"
// (events sent) when the crowd stops; "quit" on standard input ends it.
//   node tak-crowd.mjs --contacts N --rate R --seconds S [--fresh]
import { WebSocketServer } from 'ws';
import { CoTParser } from '@tak-ps/node-cot';
import http from 'node:http';
import readline from 'node:readline';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const contacts = option('--contacts', 500);
const rate = option('--rate', 500);
const seconds = option('--seconds', 20);
const fresh = args.includes('--fresh');
const out = (object) => process.stdout.write(JSON.stringify(object) + '\n');

// One device's event as node-cot writes it; only the times and the
// position change between reports, so the text is made once per device
// and its times and point are put in for each report.
const templates = new Map();
async function template(i) {
  let t = templates.get(i);
  if (t)
    return t;
  const cot = await CoTParser.from_geojson({
    type: 'Feature',
    id: `CROWD-${i}`,
    properties: {
      type: 'a-f-G-U-C', how: 'm-g', callsign: `Crowd ${i}`,
      time: '2000-01-01T00:00:00.000Z', start: '2000-01-01T00:00:00.000Z', stale: '2000-01-01T00:01:00.000Z',
      group: { name: 'Cyan', role: 'Team Member' },
    },
    geometry: { type: 'Point', coordinates: [-120.5, 40.5, 0] },
  });
  t = CoTParser.to_xml(cot);
  if (!fresh)
    templates.set(i, t);
  return t;
}

async function event(i, now) {
  const base = await template(i);
  const time = new Date(now).toISOString();
  const stale = new Date(now + 60000).toISOString();
  const lat = (40 + (i % 100) * 0.001 + Math.sin(now / 10000) * 0.0005).toFixed(6);
  const lon = (-120 + Math.floor(i / 100) * 0.001).toFixed(6);
  return base.replace('time="2000-01-01T00:00:00.000Z"', `time="${time}"`)
    .replace('start="2000-01-01T00:00:00.000Z"', `start="${time}"`)
    .replace('stale="2000-01-01T00:01:00.000Z"', `stale="${stale}"`)
    .replace(/lat="[^"]*" lon="[^"]*"/, `lat="${lat}" lon="${lon}"`);
}

const server = http.createServer();
const wss = new WebSocketServer({ server, maxPayload: 16 * 1024 * 1024 });
let started = 0;
let sent = 0;
let next = 0;
const clients = new Set();

function startCrowd() {
  started = performance.now();
  const tickMs = 50;
  let owed = 0;
  const timer = setInterval(async () => {
    const elapsed = performance.now() - started;
    if (elapsed >= seconds * 1000) {
      clearInterval(timer);
      out({ event: 'done', sent, t: elapsed });
      return;
    }
    owed += rate * tickMs / 1000;
    const now = Date.now();
    while (owed >= 1) {
      owed -= 1;
      const i = fresh ? contacts + next : next % contacts;
      ++next;
      const text = await event(i, now);
      for (const ws of clients)
        ws.send(text);
      ++sent;
    }
  }, tickMs);
}

wss.on('connection', (ws) => {
  clients.add(ws);
  out({ event: 'open', t: started ? performance.now() - started : 0 });
  if (!started)
    startCrowd();
  ws.on('message', (data) => {
    try {
      const cot = CoTParser.from_xml(Buffer.from(data).toString('utf8'));
      if (cot.raw.event._attributes.type.startsWith('a-f-G'))
        out({ event: 'report', t: performance.now() - started, uid: cot.raw.event._attributes.uid });
    } catch (error) {
      out({ event: 'unreadable' });
    }
  });
  ws.on('close', () => { clients.delete(ws); out({ event: 'close', t: performance.now() - started }); });
  ws.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => out({ event: 'listening', port: server.address().port }));
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line.trim() === 'quit')
    process.exit(0);
});
