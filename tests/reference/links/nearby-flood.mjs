// Floods nearby TAK for load tests of the whole program: events of devices
// never heard before, made by @tak-ps/node-cot, as fast as asked, to the
// situation-awareness group over UDP (--udp GROUP:PORT, sent from --from
// ADDRESS) or to a TCP port (--tcp HOST:PORT, one connection at a time,
// each carrying many events). Prints {"event":"done","sent":N} at the end.
//   node nearby-flood.mjs (--udp 239.2.3.1:6969 --from 10.77.0.2 | --tcp HOST:PORT) --rate R --seconds S
import { CoTParser } from '@tak-ps/node-cot';
import dgram from 'node:dgram';
import net from 'node:net';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const rate = Number(option('--rate') ?? 2000);
const seconds = Number(option('--seconds') ?? 10);
const udp = option('--udp');
const tcp = option('--tcp');
const from = option('--from');

const base = CoTParser.to_xml(await CoTParser.from_geojson({
  type: 'Feature', id: 'FLOOD-0',
  properties: { type: 'a-f-G-U-C', how: 'm-g', callsign: 'Flood', time: '2000-01-01T00:00:00.000Z',
                start: '2000-01-01T00:00:00.000Z', stale: '2000-01-01T00:01:00.000Z' },
  geometry: { type: 'Point', coordinates: [7.45, 46.95, 0] },
}));
let next = 0;
function event() {
  const now = Date.now();
  const time = new Date(now).toISOString();
  const n = next++;
  return base.replaceAll('FLOOD-0', `FLOOD-${process.pid}-${n}`).replace('callsign="Flood"', `callsign="Flood ${n}"`)
    .replace('time="2000-01-01T00:00:00.000Z"', `time="${time}"`)
    .replace('start="2000-01-01T00:00:00.000Z"', `start="${time}"`)
    .replace('stale="2000-01-01T00:01:00.000Z"', `stale="${new Date(now + 60000).toISOString()}"`);
}

let sent = 0;
const started = performance.now();
const finish = () => { console.log(JSON.stringify({ event: 'done', sent })); process.exit(0); };

if (udp) {
  const [group, port] = udp.split(':');
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  socket.bind(0, from, () => {
    if (from)
      socket.setMulticastInterface(from);
    socket.setMulticastTTL(1);
    const timer = setInterval(() => {
      if (performance.now() - started >= seconds * 1000) {
        clearInterval(timer);
        setTimeout(finish, 200);
        return;
      }
      for (let i = 0; i < rate / 100; ++i) {
        socket.send(event(), Number(port), group);
        ++sent;
      }
    }, 10);
  });
} else if (tcp) {
  const [host, port] = tcp.split(':');
  const connect = () => {
    if (performance.now() - started >= seconds * 1000) {
      finish();
      return;
    }
    const socket = net.connect(Number(port), host);
    socket.on('error', () => setTimeout(connect, 50));
    socket.on('connect', () => {
      const timer = setInterval(() => {
        if (performance.now() - started >= seconds * 1000) {
          clearInterval(timer);
          socket.end(finish);
          return;
        }
        let chunk = '';
        for (let i = 0; i < rate / 100; ++i) {
          chunk += event();
          ++sent;
        }
        if (!socket.write(chunk))
          ; // the program reads at its own pace; the kernel holds the rest
      }, 10);
      socket.on('close', () => { clearInterval(timer); setTimeout(connect, 50); });
    });
  };
  connect();
}
