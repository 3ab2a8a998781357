// Runs the plugin bridge in a node vm context with a host function that
// records every call and answers from a table, then checks what the bridge
// sends and how it turns the answers into values, throws and promises.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
const calls = [];
const answers = {
  'plugin.info': [true, { id: 'x', name: 'X', platform: 'linux', permissions: [] }],
  'timer.start': [true, 7],
  'map.on': [true, 3],
  'items.get': [false, 'no such item'],
  'cot.connected': 'not json at all',
  'map.view': '{"not":"an array"}',
  'storage.get': [true, null],
};
function host(op, args) {
  calls.push({ op, args: JSON.parse(args) });
  const a = answers[op];
  if (a === undefined) return JSON.stringify([true, null]);
  return typeof a === 'string' ? a : JSON.stringify(a);
}
const context = vm.createContext({});
const bridge = vm.runInContext(source, context, { filename: 'vesk-runtime.js' });
bridge(host, context);
const g = context;
const vesk = g.vesk;
const last = (op) => calls.filter((c) => c.op === op).pop().args;

assert.equal(calls[0].op, 'plugin.info');
assert.equal(calls[0].args, null);
assert.ok(Object.isFrozen(vesk) && Object.isFrozen(vesk.plugin) && Object.isFrozen(g.console));
assert.equal(vesk.apiLevel, 5);
assert.equal(vesk.plugin.platform, 'linux');
for (const name of ['__veskDispatch', '__veskSettle', '__veskRelease', '__veskServe']) {
  const d = Object.getOwnPropertyDescriptor(g, name);
  assert.ok(d && !d.enumerable && !d.writable && !d.configurable, name);
}

// Arguments and defaults.
vesk.map.goTo(1, 2);
assert.deepEqual(last('map.goto'), { lat: 1, lon: 2, zoom: null });
vesk.device.open({});
assert.equal(last('device.open').baud, 115200);
assert.equal(last('device.open').port, 0);
vesk.map.addGeoJSON(undefined, '{"type":"FeatureCollection","features":[]}');
assert.equal(last('map.addgeojson').name, 'layer');
assert.deepEqual(last('map.addgeojson').data, { type: 'FeatureCollection', features: [] });
vesk.net.fetch('https://a.example/x');
assert.equal(last('net.fetch').method, 'GET');
assert.equal(last('net.fetch').timeout, 30000);
assert.equal(last('net.fetch').body, null);
assert.equal(last('net.fetch').json, false);
vesk.net.fetch('https://a.example/x', { body: { a: 1 } });
assert.equal(last('net.fetch').body, '{"a":1}');
assert.equal(last('net.fetch').json, true);
vesk.net.fetch('https://a.example/x', { body: 'plain' });
assert.equal(last('net.fetch').json, false);
vesk.device.bleScan();
assert.equal(last('device.bleScan').timeout, 8000);
assert.equal(g.setTimeout(() => {}), 7);
assert.equal(last('timer.start').ms, 0);
assert.equal(last('timer.start').repeat, false);
g.setTimeout(() => {}, 'abc');
assert.equal(last('timer.start').ms, 0);
g.setInterval(() => {}, 25);
assert.equal(last('timer.start').ms, 25);
assert.equal(last('timer.start').repeat, true);
const before = calls.length;
g.clearTimeout(0);
assert.equal(calls.length, before);
g.clearTimeout(7);
assert.deepEqual(last('timer.stop'), { id: 7 });
g.console.log('a', 1, { b: 2 }, undefined);
assert.deepEqual(last('log'), { level: 'info', text: 'a 1 {"b":2} ' });
const err = vm.runInContext("new TypeError('bad')", context);
g.console.error(err);
assert.equal(last('log').level, 'error');
assert.ok(last('log').text.startsWith('TypeError: bad\n'));
vesk.cot.inject('<event/>');
assert.deepEqual(last('cot.inject'), { xml: '<event/>', via: '', relay: true });
vesk.cot.inject('<event/>', { relay: false, via: 'mesh' });
assert.deepEqual(last('cot.inject'), { xml: '<event/>', via: 'mesh', relay: false });
const handle = vesk.map.on('click', () => {});
assert.ok(Object.isFrozen(handle));
handle.off();
handle.off();
assert.equal(calls.filter((c) => c.op === 'map.off').length, 2);
assert.equal(vesk.storage.get('k', 'fallback'), 'fallback');

// Answers.
assert.throws(() => vesk.items.get(42), { message: 'no such item' });
assert.equal(last('items.get').id, '42');
assert.throws(() => vesk.map.view(), { message: 'map.view failed' });
assert.throws(() => vesk.cot.connected());

(async () => {
  // Promises settle only through __veskSettle, once.
  const p = vesk.ui.confirm('Title', 'Text');
  const id = last('ui.confirm').$promise;
  assert.ok(id >= 1);
  g.__veskSettle(id, true, 'true');
  g.__veskSettle(id, false, '"again"');
  assert.equal(await p, true);
  const q = vesk.ui.prompt('T');
  g.__veskSettle(last('ui.prompt').$promise, false, '"went wrong"');
  await assert.rejects(q, { message: 'went wrong' });
  // A promise operation that fails at once rejects instead of throwing.
  answers['map.pick'] = [false, 'picking a point is not available'];
  await assert.rejects(vesk.map.pick(), { message: 'picking a point is not available' });

  // Dispatch calls registered functions with the array's elements.
  const seen = [];
  vesk.items.on((change) => seen.push(change));
  const fnId = last('items.on').fn;
  g.__veskDispatch(fnId, '[{"change":"add"}]');
  assert.equal(JSON.stringify(seen), '[{"change":"add"}]');
  g.__veskRelease(fnId);
  g.__veskDispatch(fnId, '[1]');
  assert.equal(seen.length, 1);

  // Services answer through bus.reply on a later job.
  vesk.bus.provide('sum', (a, b) => a + b);
  g.__veskServe(last('bus.provide').fn, '[2,3]', 11);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(last('bus.reply'), { req: 11, ok: true, value: 5 });
  g.__veskServe(9999, '[]', 12);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(last('bus.reply'), { req: 12, ok: false, value: 'the service has gone' });
  console.log('bridge checks passed');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
