// A plugin web site on 127.0.0.1 for the catalogue tests, serving its
// catalogue the way a static web host does: the document made once at the
// start, sent whole with its Content-Length, an ETag, and gzip-compressed
// when the client accepts it. Driven over standard input, reporting on
// standard output, one JSON object a line.
//   node catalogue-site.mjs
// Commands: "catalogue N" (the catalogue, /plugins/catalog.json, lists N
// plugins of about 250 bytes each from now on: ids "com.example.pI", every
// second one a community plugin; none at the start), "quit". Any other
// path is 404. Reports: {"event":"listening","port"} once,
// {"event":"catalogue","entries","bytes","gzipBytes"} for each catalogue
// made, {"event":"served","path","status","encoding","bytes"} for every
// request.
import http from 'node:http';
import readline from 'node:readline';
import zlib from 'node:zlib';
import crypto from 'node:crypto';

const out = (object) => process.stdout.write(JSON.stringify(object) + '\n');

let body = Buffer.from('{"plugins":[]}');
let gzipped = zlib.gzipSync(body);
let etag = '"empty"';

function makeCatalogue(entries) {
  const plugins = [];
  for (let i = 0; i < entries; ++i)
    plugins.push({
      id: `com.example.p${i}`,
      name: `Plugin com.example.p${i}`,
      file: `p${i}.veskplugin`,
      version: '1.0.0',
      sha256: 'a'.repeat(64),
      community: i % 2 === 1,
      description: `Number ${i} of a long list.`,
      permissions: ['network', 'map'],
    });
  body = Buffer.from(JSON.stringify({ plugins }), 'utf8');
  gzipped = zlib.gzipSync(body);
  etag = `"${crypto.createHash('sha256').update(body).digest('hex').slice(0, 16)}"`;
  out({ event: 'catalogue', entries, bytes: body.length, gzipBytes: gzipped.length });
}

const server = http.createServer((request, response) => {
  const path = new URL(request.url, 'http://site').pathname;
  if (request.method !== 'GET' || path !== '/plugins/catalog.json') {
    response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': 9 });
    response.end('not found');
    out({ event: 'served', path, status: 404, encoding: 'identity', bytes: 9 });
    return;
  }
  const gzip = /\bgzip\b/.test(request.headers['accept-encoding'] ?? '');
  const sent = gzip ? gzipped : body;
  const headers = { 'Content-Type': 'application/json', 'Content-Length': sent.length, ETag: etag,
                    'Cache-Control': 'max-age=600', Vary: 'Accept-Encoding' };
  if (gzip) headers['Content-Encoding'] = 'gzip';
  response.writeHead(200, headers);
  response.end(sent);
  out({ event: 'served', path, status: 200, encoding: gzip ? 'gzip' : 'identity', bytes: sent.length });
});

server.listen(0, '127.0.0.1', () => out({ event: 'listening', port: server.address().port }));

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, arg] = line.trim().split(' ');
  if (command === 'catalogue') makeCatalogue(Number(arg));
  else if (command === 'quit') process.exit(0);
});
process.stdin.on('end', () => process.exit(0));
