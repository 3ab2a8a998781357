// The coordinate text reader written out with the documented regular
// expressions, run by JavaScript's own regular-expression engine. The geo
// tests compare the program's hand-written scanners against it, one JSON
// string a line in, one JSON array a line out: the normalised text, then
// null or [lat, lon, format, lonFirst].
'use strict';
const fs = require('fs');

const SPACE = ' \t\n\r\f\v';
function trimSpace(s) {
  let b = 0, e = s.length;
  while (b < e && SPACE.includes(s[b])) b++;
  while (e > b && SPACE.includes(s[e - 1])) e--;
  return s.slice(b, e);
}
function splitOnPattern(s, re) {
  const segments = [];
  let last = 0;
  const g = new RegExp(re.source, re.flags.includes('g') ? re.flags : re.flags + 'g');
  let m;
  while ((m = g.exec(s)) !== null) {
    if (m[0].length === 0) { g.lastIndex++; continue; }
    segments.push(s.slice(last, m.index));
    last = m.index + m[0].length;
  }
  if (segments.length === 0 || last < s.length) segments.push(s.slice(last));
  return segments;
}
const degreeSignToSpace = (s) => s.split('\u00B0').join(' ');
const hasDmsMarks = (s) => /[\u00B0'"]/.test(s);

function normalise(text) {
  let s = text;
  const typo = [['\u2212', '-'], ['\u2012', '-'], ['\u2013', '-'], ['\u2014', '-'], ['\u2015', '-'],
    ['\u2032', "'"], ['\u2019', "'"], ['\u02BC', "'"], ['\u00B4', "'"],
    ['\u2033', '"'], ['\u201D', '"'], ['\u3003', '"'], ['\u00BA', '\u00B0'], ['\u02DA', '\u00B0']];
  for (const [from, to] of typo) s = s.split(from).join(to);
  s = trimSpace(s);
  const m = /^\((.*)\)$|^\[(.*)\]$|^\{(.*)\}$/.exec(s);
  if (m) s = trimSpace(m[1] !== undefined ? m[1] : m[2] !== undefined ? m[2] : m[3]);
  s = s.replace(/\b(?:lat|latitude|lon|lng|long|longitude)\b\s*[:=]?\s*(?=[-+.\d])/gi, '');
  s = s.replace(/[;|/\\]/g, ',');
  s = s.replace(/[\s,;.]+$/g, '');
  s = s.replace(/^[\s,;]+/g, '');
  s = s.replace(/\s+/g, ' ');
  s = s.replace(/\s*,\s*/g, ', ');
  return trimSpace(s);
}

function decimalComponent(segment) {
  const t = degreeSignToSpace(trimSpace(segment));
  const m = /^(?:([NSEW])\s*)?([+-]?\d+(?:\.\d+)?)\s*([NSEW])?$/i.exec(t);
  if (!m || (m[1] && m[3])) return null;
  let v = Number(m[2]);
  if (!Number.isFinite(v)) return null;
  const letter = (m[1] || m[3] || '').toUpperCase();
  if (letter === 'S' || letter === 'W') v = -Math.abs(v);
  else if (letter === 'N' || letter === 'E') v = Math.abs(v);
  return { v, letter };
}

function decimalPair(n) {
  let c = n.replace(/\b([NSEW])\s+(?=[-+.\d])/gi, '$1').replace(/(\d)\s+([NSEW])\b/gi, '$1$2');
  const segments = c.includes(',') ? c.split(',') : splitOnPattern(c, /\s+/);
  if (segments.length !== 2) return null;
  const a = decimalComponent(segments[0]), b = decimalComponent(segments[1]);
  if (!a || !b) return null;
  let lat, lon, lonFirst = false;
  if (a.letter === 'E' || a.letter === 'W' || b.letter === 'N' || b.letter === 'S') { lat = b.v; lon = a.v; }
  else if (Math.abs(a.v) <= 90) { lat = a.v; lon = b.v; }
  else if (Math.abs(a.v) <= 180 && Math.abs(b.v) <= 90) { lat = b.v; lon = a.v; lonFirst = true; }
  else { lat = a.v; lon = b.v; }
  if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return [lat, lon, 'DECIMAL', lonFirst];
}

// Transverse Mercator inverse series (USGS Professional Paper 1395).
function utmToLatLon(zone, northern, easting, northing) {
  const a = 6378137, e2 = 0.0066943799901413, ep2 = e2 / (1 - e2), k0 = 0.9996;
  const rad = (d) => d * 3.141592653589793 / 180, deg = (r) => r * 180 / 3.141592653589793;
  const y = northern ? northing : northing - 10000000;
  const M = y / k0;
  const mu = M / (a * (1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256));
  const e1 = (1 - Math.sqrt(1 - e2)) / (1 + Math.sqrt(1 - e2));
  const p1 = mu + (3 * e1 / 2 - 27 * e1 ** 3 / 32) * Math.sin(2 * mu) + (21 * e1 ** 2 / 16 - 55 * e1 ** 4 / 32) * Math.sin(4 * mu)
    + (151 * e1 ** 3 / 96) * Math.sin(6 * mu);
  const C1 = ep2 * Math.cos(p1) ** 2, T1 = Math.tan(p1) ** 2;
  const den = 1 - e2 * Math.sin(p1) ** 2;
  const N1 = a / Math.sqrt(den), R1 = a * (1 - e2) / Math.pow(den, 1.5);
  const D = (easting - 500000) / (N1 * k0);
  const phi = p1 - (N1 * Math.tan(p1) / R1) * (D * D / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * ep2) * D ** 4 / 24
    + (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * ep2 - 3 * C1 * C1) * D ** 6 / 720);
  const lam = rad(6 * zone - 183) + (D - (1 + 2 * T1 + C1) * D ** 3 / 6
    + (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * ep2 + 24 * T1 * T1) * D ** 5 / 120) / Math.cos(p1);
  return [deg(phi), deg(lam)];
}
function fromUtm(zone, northern, e, n, format) {
  const [lat, lon] = utmToLatLon(zone, northern, e, n);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return [lat, lon, format, false];
}

const LOWEST = { C: 1100000, D: 2000000, E: 2800000, F: 3700000, G: 4600000, H: 5500000, J: 6400000, K: 7300000,
  L: 8200000, M: 9100000, N: 0, P: 800000, Q: 1500000, R: 2400000, S: 3500000, T: 4400000, U: 5300000,
  V: 6200000, W: 7000000, X: 7900000 };

function mgrs(n) {
  const s = trimSpace(n).replace(/[a-z]/g, (c) => c.toUpperCase()).replace(/\s+/g, '');
  const m = /^(\d{1,2})([C-HJ-NP-X])([A-HJ-NP-Z])([A-HJ-NP-V])(\d*)$/.exec(s);
  if (!m) return null;
  const zone = parseInt(m[1], 10);
  if (zone < 1 || zone > 60) return null;
  const digits = m[5];
  if (digits.length % 2 || digits.length > 10) return null;
  const k = digits.length / 2;
  let ew = 0, nw = 0;
  if (k >= 1) { const p = 10 ** (5 - k); ew = Number(digits.slice(0, k)) * p; nw = Number(digits.slice(k)) * p; }
  const set = ['ABCDEFGH', 'JKLMNPQR', 'STUVWXYZ'][(zone - 1) % 3];
  const c = set.indexOf(m[3]);
  if (c < 0) return null;
  const r = 'ABCDEFGHJKLMNPQRSTUV'.indexOf(m[4]);
  const easting = (c + 1) * 100000 + ew;
  let northing = (zone % 2 === 1 ? r : (r + 15) % 20) * 100000 + nw;
  while (LOWEST[m[2]] > northing) northing += 2000000;
  return fromUtm(zone, m[2] >= 'N', easting, northing, 'MGRS');
}

function bandOf(lat) {
  if (!(lat >= -80 && lat < 84)) return 'Z';
  return 'CDEFGHJKLMNPQRSTUVWX'[Math.min(19, Math.floor((lat + 80) / 8))];
}

function utm(n) {
  const m = /^\s*(\d{1,2})\s*([C-HJ-NP-X])?\s+(\d{3,7})\s*m?E?\s+(\d{3,8})\s*m?N?\s*$/i.exec(n);
  if (!m) return null;
  const zone = parseInt(m[1], 10);
  if (zone < 1 || zone > 60) return null;
  const band = m[2] ? m[2].toUpperCase() : '';
  const e = Number(m[3]), no = Number(m[4]);
  let northern = !band || band > 'M';
  // Band S, unless the position would then lie outside it: the southern
  // hemisphere (the program's reading of "S").
  if (band === 'S' && bandOf(utmToLatLon(zone, true, e, no)[0]) !== 'S') northern = false;
  return fromUtm(zone, northern, e, no, 'UTM');
}

function dmsComponent(segment) {
  const t = degreeSignToSpace(segment);
  const m = /(-?\d+(?:\.\d+)?)[\s:]+(?:(\d+(?:\.\d+)?)['\s:]*)?(?:(\d+(?:\.\d+)?)["\s]*)?\s*([NSEW])?/i.exec(t);
  if (!m) return null;
  const d = Number(m[1]), mi = m[2] !== undefined ? Number(m[2]) : 0, s = m[3] !== undefined ? Number(m[3]) : 0;
  let v = Math.abs(d) + mi / 60 + s / 3600;
  if (m[1].startsWith('-')) v = -v;
  const letter = (m[4] || '').toUpperCase();
  if (letter === 'S' || letter === 'W') v = -Math.abs(v);
  else if (letter === 'N' || letter === 'E') v = Math.abs(v);
  return { v, letter };
}

function dmsPair(n) {
  const p = degreeSignToSpace(n);
  let segments = splitOnPattern(p, /\s*,\s*/);
  if (segments.length !== 2) {
    let m = /^(.*?[NSns])\s+(.*[EWew].*)$/.exec(p);
    if (!m) m = /^([-\d][\d'":.\s]*?[NSns]?)\s+([-\d][\d'":.\s]*[EWew]?)$/.exec(trimSpace(p));
    if (!m) return null;
    segments = [m[1], m[2]];
  }
  const a = dmsComponent(segments[0]), b = dmsComponent(segments[1]);
  if (!a || !b) return null;
  let lat, lon;
  if (a.letter === 'E' || a.letter === 'W' || b.letter === 'N' || b.letter === 'S') { lat = b.v; lon = a.v; }
  else { lat = a.v; lon = b.v; }
  if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  if (Number.isInteger(a.v) && Number.isInteger(b.v) && !hasDmsMarks(n)) return null;
  return [lat, lon, 'DMS', false];
}

function parse(text) {
  if (Buffer.byteLength(text, 'utf8') > 256) return [text, null];
  const n = normalise(text);
  if (!n) return [n, null];
  return [n, decimalPair(n) || mgrs(n) || utm(n) || dmsPair(n)];
}

const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (!line) continue;
  const [n, r] = parse(JSON.parse(line));
  out.push(JSON.stringify([n, r]));
}
process.stdout.write(out.join('\n') + '\n');
