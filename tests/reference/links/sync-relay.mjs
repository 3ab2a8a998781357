// A Team Sync relay on 127.0.0.1 for the tests: every text a connection
// sends goes to the other connections that joined with the same session
// code (the query item "s"). It also plays scripted members: ws clients of
// its own that join a session, speak and report what they hear. Driven
// over standard input, reporting on standard output, one JSON object a line.
//   node sync-relay.mjs
// Commands: "drop" (cut every connection), "pause" / "resume" (refuse
// handshakes with 503 and hold back forwarding, then go on), "member NAME
// CODE" (a scripted member joins session CODE), "say NAME BASE64" (that
// member sends the text), "leave NAME", "quit".
import { WebSocketServer, WebSocket } from 'ws';
import http from 'node:http';
import readline from 'node:readline';

const out = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const server = http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
const sessions = new Map(); // ws -> code
let paused = false;
let nextId = 1;

server.on('upgrade', (request, socket, head) => {
  const url = new URL(request.url, 'http://relay');
  const code = url.searchParams.get('s') ?? '';
  out({ event: 'attempt', url: request.url, s: code, accepted: !paused, t: performance.now() });
  if (paused) {
    socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(request, socket, head, (ws) => {
    const id = nextId++;
    sessions.set(ws, code);
    out({ event: 'open', id, s: code, path: url.pathname, t: performance.now() });
    ws.on('message', (data, isBinary) => {
      const text = Buffer.from(data).toString('utf8');
      out({ event: 'message', id, s: code, binary: isBinary, data: Buffer.from(data).toString('base64'),
            t: performance.now() });
      if (paused) return;
      for (const [other, otherCode] of sessions)
        if (other !== ws && otherCode === code && other.readyState === WebSocket.OPEN) other.send(text);
    });
    ws.on('close', () => { sessions.delete(ws); out({ event: 'close', id, t: performance.now() }); });
    ws.on('error', () => {});
  });
});

const members = new Map(); // name -> ws client
function addMember(name, code) {
  const port = server.address().port;
  const ws = new WebSocket(`ws://127.0.0.1:${port}/?s=${encodeURIComponent(code)}`);
  members.set(name, ws);
  ws.on('open', () => out({ event: 'memberOpen', name }));
  ws.on('message', (data) => out({ event: 'heard', name, text: Buffer.from(data).toString('utf8'),
                                   t: performance.now() }));
  ws.on('close', () => out({ event: 'memberClose', name }));
  ws.on('error', () => {});
}

server.listen(0, '127.0.0.1', () => out({ event: 'listening', port: server.address().port }));

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  const [command, first, second] = line.trim().split(' ');
  if (command === 'drop') {
    for (const ws of sessions.keys()) ws.terminate();
    out({ event: 'dropped', t: performance.now() });
  } else if (command === 'pause' || command === 'resume') {
    paused = command === 'pause';
    out({ event: command });
  } else if (command === 'member') {
    addMember(first, second ?? '');
  } else if (command === 'say') {
    const ws = members.get(first);
    if (ws) ws.send(Buffer.from(second ?? '', 'base64').toString('utf8'));
    out({ event: 'said', name: first });
  } else if (command === 'leave') {
    members.get(first)?.close();
    members.delete(first);
  } else if (command === 'quit') {
    process.exit(0);
  }
});
input.on('close', () => process.exit(0));
