// Reads one NMEA sentence per input line (a JSON string) with nmea-simple
// and writes one JSON object per line: the sentence's values in the units
// the program's own reader uses, or {"error": …} when nmea-simple refuses it.
'use strict';
const fs = require('fs');
const nmea = require('nmea-simple');

function timeOfDay(date) {
  return date.getUTCHours() * 3600 + date.getUTCMinutes() * 60 + date.getUTCSeconds() +
      date.getUTCMilliseconds() / 1000;
}

const ggaQualities = ['none', 'fix', 'delta', 'pps', 'rtk', 'frtk', 'estimated', 'manual', 'simulation'];
const gsaFixes = {unknown: 0, none: 1, '2D': 2, '3D': 3};

function answer(line) {
  let p;
  try {
    p = nmea.parseNmeaSentence(JSON.parse(line));
  } catch (e) {
    return {error: String(e.message || e)};
  }
  switch (p.sentenceId) {
    case 'GGA':
      return {type: 'GGA', talker: p.talkerId, time: timeOfDay(p.time), latitude: p.latitude,
              longitude: p.longitude, quality: ggaQualities.indexOf(p.fixType), satellites: p.satellitesInView,
              hdop: p.horizontalDilution, altitude: p.altitudeMeters, geoid: p.geoidalSeperation};
    case 'RMC':
      return {type: 'RMC', talker: p.talkerId, time: timeOfDay(p.datetime), active: p.status === 'valid',
              latitude: p.latitude, longitude: p.longitude, knots: p.speedKnots, course: p.trackTrue,
              year: p.datetime.getUTCFullYear(), month: p.datetime.getUTCMonth() + 1, day: p.datetime.getUTCDate(),
              variation: p.variation};
    case 'GSA':
      return {type: 'GSA', talker: p.talkerId, automatic: p.selectionMode === 'automatic',
              fix: gsaFixes[p.fixMode], satellites: p.satellites, pdop: p.PDOP, hdop: p.HDOP, vdop: p.VDOP};
    case 'GSV':
      return {type: 'GSV', talker: p.talkerId, messages: p.numberOfMessages, number: p.messageNumber,
              inView: p.satellitesInView,
              satellites: p.satellites.map(s => [s.prnNumber, s.elevationDegrees, s.azimuthTrue, s.SNRdB])};
    case 'VTG':
      return {type: 'VTG', talker: p.talkerId, courseTrue: p.trackTrue, courseMagnetic: p.trackMagnetic,
              knots: p.speedKnots, kmh: p.speedKmph};
    default:
      return {type: p.sentenceId || 'other'};
  }
}

const lines = fs.readFileSync(0, 'utf8').split('\n').filter(l => l.length > 0);
process.stdout.write(lines.map(l => JSON.stringify(answer(l))).join('\n') + '\n');
