// A WebSocket server on 127.0.0.1 for the link tests, driven over standard
// input and reporting on standard output, one JSON object a line.
//   node ws-peer.mjs [--cert FILE --key FILE]
// Commands: "text BASE64", "binary BASE64" (to every client), "rawtext
// BASE64" (the bytes in a text frame as they are, UTF-8 or not), "repeat N
// BASE64" (the text N times at once, a flood), "drop"
// (cut every client), "reject" / "accept" (answer later handshakes with
// 503 or accept them), "quit".
import { WebSocketServer } from 'ws';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import readline from 'node:readline';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = (object) => process.stdout.write(JSON.stringify(object) + '\n');

const cert = option('--cert');
const server = cert
  ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(option('--key')) })
  : http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 256 * 1024 * 1024 });
const clients = new Set();
let accepting = true;

server.on('upgrade', (request, socket, head) => {
  out({ event: 'attempt', t: performance.now(), authorization: request.headers.authorization ?? null,
        accepted: accepting });
  if (!accepting) {
    socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(request, socket, head, (ws) => {
    clients.add(ws);
    out({ event: 'open', t: performance.now() });
    ws.on('message', (data, isBinary) => out({ event: 'message', data: Buffer.from(data).toString('base64'),
                                               binary: isBinary, t: performance.now() }));
    ws.on('close', () => { clients.delete(ws); out({ event: 'close', t: performance.now() }); });
    ws.on('error', () => {});
  });
});
server.on('tlsClientError', (error) => out({ event: 'tlsError', message: String(error.message) }));

server.listen(0, '127.0.0.1', () => out({ event: 'listening', port: server.address().port }));

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  const [command, argument] = line.trim().split(' ');
  if (command === 'text' || command === 'binary') {
    const data = Buffer.from(argument ?? '', 'base64');
    for (const ws of clients)
      ws.send(command === 'text' ? data.toString('utf8') : data, { binary: command === 'binary' });
    out({ event: 'sent', clients: clients.size });
  } else if (command === 'rawtext') {
    const data = Buffer.from(argument ?? '', 'base64');
    for (const ws of clients)
      ws.send(data, { binary: false });
    out({ event: 'sent', clients: clients.size });
  } else if (command === 'repeat') {
    const [, count, text] = line.trim().split(' ');
    const data = Buffer.from(text ?? '', 'base64').toString('utf8');
    for (const ws of clients)
      for (let i = 0; i < Number(count); ++i)
        ws.send(data);
    out({ event: 'sent', clients: clients.size, count: Number(count) });
  } else if (command === 'drop') {
    for (const ws of clients)
      ws.terminate();
    out({ event: 'dropped', t: performance.now() });
  } else if (command === 'reject' || command === 'accept') {
    accepting = command === 'accept';
    out({ event: command });
  } else if (command === 'quit') {
    process.exit(0);
  }
});
input.on('close', () => process.exit(0));
