// A misbehaving Team Sync relay on 127.0.0.1 for the flood tests: every
// connection that joins is sent, on command, a stream of messages as fast
// as the socket takes them. Driven over standard input, reporting on
// standard output, one JSON object a line.
//   node sync-flood.mjs
// Commands: "members COUNT" ("pos" reports of COUNT peer ids never heard
// before), "chat COUNT" (COUNT chat lines of one member), "items COUNT"
// (markers with COUNT new ids), "areas" (one polygon of three corners),
// "counts" (what the connections sent, by message type), "quit".
// Messages follow the envelope {"t", "d", "f", "s"} with the session code
// the connection joined with.
import { WebSocketServer, WebSocket } from 'ws';
import http from 'node:http';
import readline from 'node:readline';

const out = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const server = http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 16 * 1024 * 1024 });
const sessions = new Map(); // ws -> code
const heard = {};

server.on('upgrade', (request, socket, head) => {
  const url = new URL(request.url, 'http://relay');
  const code = url.searchParams.get('s') ?? '';
  wss.handleUpgrade(request, socket, head, (ws) => {
    sessions.set(ws, code);
    out({ event: 'open', s: code });
    ws.on('message', (data) => {
      try {
        const type = JSON.parse(Buffer.from(data).toString('utf8')).t;
        heard[type] = (heard[type] ?? 0) + 1;
      } catch {
        heard.unreadable = (heard.unreadable ?? 0) + 1;
      }
    });
    ws.on('close', () => { sessions.delete(ws); out({ event: 'close' }); });
    ws.on('error', () => {});
  });
});

let serial = 0;
function message(kind, i, code) {
  const now = Date.now();
  if (kind === 'members') {
    const peer = `dflood${(serial++).toString(16)}`;
    return { t: 'pos', f: peer, s: code,
             d: { lat: 47 + (i % 1000) / 1e4, lng: 8 + (i % 997) / 1e4, ts: now, name: `Flood ${i}`, role: 'Member' } };
  }
  if (kind === 'chat')
    return { t: 'chat', f: 'dchatter1', s: code,
             d: { id: `dchatter1:${serial++}`, type: 'text', content: `line ${i}`, name: 'Chatter', ts: now } };
  if (kind === 'items')
    return { t: 'obj', f: 'ditems001', s: code,
             d: { id: `fi${(serial++).toString(36)}`, type: 'marker', name: `Item ${i}`,
                  latlng: { lat: 47 + (i % 1000) / 1e4, lng: 8 } } };
  return { t: 'obj', f: 'dareas001', s: code,
           d: { id: 'area1', type: 'polygon', name: 'Search area',
                latlngs: [{ lat: 47, lng: 8 }, { lat: 47.01, lng: 8 }, { lat: 47.01, lng: 8.01 }] } };
}

// Sends in slices so that the socket's own back-pressure paces the stream.
function flood(kind, count) {
  let sent = 0;
  const step = () => {
    const end = Math.min(count, sent + 500);
    for (; sent < end; ++sent)
      for (const [ws, code] of sessions)
        if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message(kind, sent, code)));
    if (sent < count) {
      const waiting = [...sessions.keys()].some((ws) => ws.bufferedAmount > 4 * 1024 * 1024);
      setTimeout(step, waiting ? 5 : 0);
    } else {
      out({ event: 'flooded', kind, count });
    }
  };
  step();
}

server.listen(0, '127.0.0.1', () => out({ event: 'listening', port: server.address().port }));

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  const [command, first] = line.trim().split(' ');
  if (command === 'members' || command === 'chat' || command === 'items') flood(command, Number(first));
  else if (command === 'areas') flood('areas', 1);
  else if (command === 'counts') out({ event: 'counts', heard });
  else if (command === 'quit') process.exit(0);
});
input.on('close', () => process.exit(0));
