// The script side of the plugin API. Evaluated once per plugin start as a
// function of (host function, global object); everything a plugin does to
// the program goes through the host function as an operation name and a
// JSON text, and comes back as the JSON text [true, value] or [false, text].
(function (host, g) {
  'use strict';

  const functions = new Map();
  let nextFunction = 0;
  const pending = new Map();
  let nextPromise = 0;

  function call(op, args) {
    const reply = host(op, JSON.stringify(args === undefined ? null : args));
    const parsed = (typeof reply === 'string' && reply.length > 0) ? JSON.parse(reply) : [true, null];
    if (!Array.isArray(parsed)) throw new Error(op + ' failed');
    if (parsed[0] !== true) throw new Error(String(parsed[1]));
    return parsed[1];
  }

  function fn(f) {
    if (typeof f !== 'function') return null;
    nextFunction += 1;
    functions.set(nextFunction, f);
    return nextFunction;
  }

  function wire(o) {
    if (o === undefined || o === null) return {};
    if (typeof o !== 'object') return o;
    const out = Array.isArray(o) ? [] : {};
    for (const key of Object.keys(o)) {
      const v = o[key];
      out[key] = typeof v === 'function' ? { $fn: fn(v) } : v;
    }
    return out;
  }

  function promise(op, args) {
    return new Promise((resolve, reject) => {
      nextPromise += 1;
      const id = nextPromise;
      pending.set(id, { resolve, reject });
      const sent = Object.assign({}, args === undefined ? {} : args, { $promise: id });
      try {
        call(op, sent);
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  function logText(values) {
    return values.map((v) => {
      if (typeof v === 'string') return v;
      if (v instanceof Error) return String(v) + (v.stack ? '\n' + v.stack : '');
      try {
        const json = JSON.stringify(v);
        return json === undefined ? '' : json;
      } catch (e) {
        try { return String(v); } catch (e2) { return ''; }
      }
    }).join(' ');
  }

  function logAt(level) {
    return (...values) => call('log', { level, text: logText(values) });
  }

  function text(v, fallback) {
    return v === undefined || v === null ? fallback : String(v);
  }

  function number(v, fallback) {
    const n = Number(v);
    return n === 0 || Number.isNaN(n) ? fallback : n;
  }

  function handle(offOp, id) {
    return Object.freeze({ off() { if (id) call(offOp, { id }); } });
  }

  function define(name, value) {
    Object.defineProperty(g, name, { value, enumerable: false, writable: false, configurable: false });
  }

  define('__veskDispatch', (id, json) => {
    const f = functions.get(id);
    if (!f) return;
    const args = JSON.parse(json);
    const result = Array.isArray(args) ? f(...args) : f(args);
    if (result && typeof result.then === 'function') {
      result.then(undefined, (reason) => call('log', { level: 'error', text: logText([reason]) }));
    }
  });

  define('__veskSettle', (id, ok, json) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    const value = JSON.parse(json);
    if (ok) entry.resolve(value);
    else entry.reject(value instanceof Error ? value : new Error(String(value)));
  });

  define('__veskRelease', (id) => { functions.delete(id); });

  define('__veskServe', (id, argsJson, req) => {
    Promise.resolve().then(() => {
      const f = functions.get(id);
      if (!f) throw new Error('the service has gone');
      const args = JSON.parse(argsJson);
      return f(...(Array.isArray(args) ? args : [args]));
    }).then(
      (value) => call('bus.reply', { req, ok: true, value: value === undefined ? null : value }),
      (reason) => call('bus.reply', { req, ok: false, value: reason instanceof Error ? reason.message : String(reason) }));
  });

  g.console = Object.freeze({
    log: logAt('info'), info: logAt('info'), debug: logAt('info'), warn: logAt('warn'), error: logAt('error'),
  });

  function startTimer(repeat) {
    return (f, ms, ...extra) => {
      const id = fn(() => { if (typeof f === 'function') f(...extra); });
      return call('timer.start', { fn: id, ms: number(ms, 0), repeat });
    };
  }
  function stopTimer(id) { if (id) call('timer.stop', { id: Number(id) }); }
  g.setTimeout = startTimer(false);
  g.setInterval = startTimer(true);
  g.clearTimeout = stopTimer;
  g.clearInterval = stopTimer;

  function eventObject(kinds, openOp, args, extra) {
    const listeners = {};
    for (const k of kinds) listeners[k] = [];
    const self = {};
    // The host calls it with the event's name and its value.
    const onEvent = (type, value) => {
      if (typeof type !== 'string' || !Object.prototype.hasOwnProperty.call(listeners, type)) return;
      for (const cb of listeners[type].slice()) cb(value);
    };
    const id = call(openOp, Object.assign({}, args, { fn: fn(onEvent) }));
    Object.assign(self, extra(id), {
      on(type, cb) {
        if (listeners[type] && typeof cb === 'function') listeners[type].push(cb);
        return frozen;
      },
    });
    const frozen = Object.freeze(self);
    return frozen;
  }

  const plugin = Object.freeze(call('plugin.info', null));

  const vesk = {
    apiLevel: 5,
    plugin,
    log: Object.freeze({ info: logAt('info'), warn: logAt('warn'), error: logAt('error') }),
    self: () => call('self', null),
    device: Object.freeze({
      kinds: () => call('device.kinds', null),
      serialPorts: () => promise('device.serialPorts', {}),
      bleScan: (o) => promise('device.bleScan', { service: text(o && o.service, ''), timeout: number(o && o.timeout, 8000) }),
      open: (o) => {
        o = o || {};
        return eventObject(['open', 'data', 'close', 'error'], 'device.open', {
          kind: text(o.kind, ''), id: text(o.id, ''), baud: number(o.baud, 115200), host: text(o.host, ''),
          port: number(o.port, 0), service: text(o.service, ''),
        }, (id) => ({
          id,
          write: (data, characteristic) => call('device.write', {
            id, data: text(data, ''), characteristic: characteristic === undefined ? null : String(characteristic) }),
          read: (characteristic) => promise('device.read', { id, characteristic: text(characteristic, '') }),
          subscribe: (characteristic) => promise('device.subscribe', { id, characteristic: text(characteristic, '') }),
          close: () => call('device.close', { id }),
        }));
      },
    }),
    ui: Object.freeze({
      button: (o) => {
        o = o || {};
        const id = call('ui.button', { label: text(o.label, ''), icon: text(o.icon, ''), tooltip: text(o.tooltip, ''), fn: fn(o.onClick) });
        const set = (prop, value) => call('button.set', { id, prop, value });
        return Object.freeze({
          setEnabled: (v) => set('enabled', v !== false),
          setLabel: (v) => set('label', String(v)),
          setTooltip: (v) => set('tooltip', String(v)),
          setChecked: (v) => set('checked', v === true),
          remove: () => set('remove', true),
        });
      },
      pane: (o) => {
        o = o || {};
        const id = call('ui.pane', { title: text(o.title, ''), icon: text(o.icon, 'extension') });
        const pane = { id };
        // Every method but get answers the pane, so that calls chain.
        const chain = (op, args) => { call(op, Object.assign({ pane: id }, args)); return frozen; };
        const add = (kind, rowId, options) => chain('pane.add', { kind, id: text(rowId, ''), options });
        pane.heading = (t) => add('heading', '', { text: text(t, '') });
        pane.hint = (t) => add('hint', '', { text: text(t, '') });
        pane.separator = () => add('separator', '', {});
        pane.label = (rowId, caption, value) => add('label', rowId, { caption: text(caption, ''), value: text(value, '') });
        for (const kind of ['text', 'number', 'select', 'check', 'button', 'list', 'progress', 'image']) {
          pane[kind] = (rowId, options) => add(kind, rowId, wire(options || {}));
        }
        Object.assign(pane, {
          set: (rowId, value) => chain('pane.set', { id: text(rowId, ''), value: value === undefined ? null : value }),
          get: (rowId) => call('pane.get', { pane: id, id: text(rowId, '') }),
          enable: (rowId, on) => chain('pane.flag', { id: text(rowId, ''), flag: 'enabled', on: on !== false }),
          visible: (rowId, on) => chain('pane.flag', { id: text(rowId, ''), flag: 'visible', on: on !== false }),
          setTitle: (title) => chain('pane.title', { title: text(title, '') }),
          clear: () => chain('pane.clear', {}),
          show: () => chain('pane.show', {}),
        });
        const frozen = Object.freeze(pane);
        return frozen;
      },
      menu: (o) => {
        o = o || {};
        return handle('ui.menu.off', call('ui.menu', { label: text(o.label, ''), icon: text(o.icon, ''), fn: fn(o.onSelect) }));
      },
      notify: (t) => call('ui.notify', { text: String(t) }),
      openUrl: (u) => call('ui.openUrl', { url: String(u) }),
      playVideo: (u, o) => call('ui.playVideo', { url: String(u), title: text(o && o.title, '') }),
      alert: (title, t) => call('ui.alert', { title: text(title, ''), text: text(t, '') }),
      confirm: (title, t) => promise('ui.confirm', { title: text(title, ''), text: text(t, '') }),
      prompt: (title, t, value) => promise('ui.prompt', { title: text(title, ''), text: text(t, ''), value: value === undefined ? '' : String(value) }),
    }),
    map: Object.freeze({
      points: (layer, pts) => call('map.points', { layer: text(layer, ''), points: pts || [] }),
      lines: (layer, ls, style) => call('map.lines', { layer: text(layer, ''), lines: ls || [], style: style || {} }),
      geojson: (layer, data, style) => call('map.geojson', {
        layer: text(layer, ''), data: typeof data === 'string' ? JSON.parse(data) : (data === undefined ? null : data), style: style || {} }),
      tiles: (layer, o) => call('map.tiles', Object.assign({ layer: text(layer, '') }, o || {})),
      clear: (layer) => call('map.clear', { layer: text(layer, '') }),
      goTo: (lat, lon, zoom) => call('map.goto', { lat: Number(lat), lon: Number(lon), zoom: zoom === undefined ? null : Number(zoom) }),
      view: () => call('map.view', null),
      on: (event, cb) => handle('map.off', call('map.on', { event: String(event), fn: fn(cb) })),
      pick: (prompt) => promise('map.pick', { prompt: text(prompt, '') }),
      elevation: (pts) => promise('map.elevation', { points: pts || [] }),
      addPoint: (lat, lon, name) => call('map.addpoint', { lat: Number(lat), lon: Number(lon), name: text(name, '') }),
      addGeoJSON: (name, gj) => call('map.addgeojson', {
        name: text(name, 'layer'), data: typeof gj === 'string' ? JSON.parse(gj) : (gj === undefined ? null : gj) }),
      metric: () => call('map.metric', null),
    }),
    items: Object.freeze({
      list: () => call('items.list', null),
      get: (id) => call('items.get', { id: String(id) }),
      add: (item) => call('items.add', { item: item || {} }),
      update: (id, patch) => call('items.update', { id: String(id), patch: patch || {} }),
      remove: (id) => call('items.remove', { id: String(id) }),
      on: (cb) => handle('items.off', call('items.on', { fn: fn(cb) })),
    }),
    cot: Object.freeze({
      send: (xml) => call('cot.send', { xml: String(xml) }),
      on: (cb) => handle('cot.off', call('cot.on', { fn: fn(cb) })),
      connected: () => call('cot.connected', null),
      marker: (o) => call('cot.marker', o || {}),
      inject: (xml, o) => call('cot.inject', {
        xml: String(xml), via: o && o.via !== undefined ? String(o.via) : '', relay: !(o && o.relay === false) }),
      outgoing: (cb) => handle('cot.outgoing.off', call('cot.outgoing', { fn: fn(cb) })),
      link: (o) => call('cot.link', { name: text(o && o.name, ''), connected: !!(o && o.connected === true), detail: text(o && o.detail, '') }),
    }),
    net: Object.freeze({
      fetch: (url, o) => {
        o = o || {};
        const raw = o.body;
        const isText = raw === undefined || raw === null || typeof raw === 'string';
        const body = raw === undefined || raw === null ? null : (typeof raw === 'string' ? raw : JSON.stringify(raw));
        return promise('net.fetch', {
          url: String(url), method: o.method || 'GET', headers: o.headers || {}, body, json: !isText,
          timeout: o.timeout || 30000, binary: o.binary === true,
        }).then((answer) => {
          const response = Object.assign({}, answer, {
            ok: answer && answer.status >= 200 && answer.status <= 299,
            json() { return JSON.parse(this.text); },
          });
          return Object.freeze(response);
        });
      },
      socket: (url, o) => eventObject(['open', 'message', 'close', 'error'], 'net.socket', {
        url: String(url), protocols: o && Array.isArray(o.protocols) ? o.protocols.map(String) : [],
      }, (id) => ({
        send: (data) => call('socket.send', { id, text: typeof data === 'string' ? data : JSON.stringify(data) }),
        close: () => call('socket.close', { id }),
      })),
    }),
    storage: Object.freeze({
      get: (key, fallback) => {
        const answer = call('storage.get', { key: String(key) });
        return answer === null ? fallback : JSON.parse(answer);
      },
      set: (key, v) => call('storage.set', { key: String(key), value: JSON.stringify(v === undefined ? null : v) }),
      remove: (key) => call('storage.remove', { key: String(key) }),
      keys: () => call('storage.keys', null),
    }),
    files: Object.freeze({
      read: (name) => call('files.read', { name: String(name) }),
      write: (name, t) => call('files.write', { name: String(name), text: String(t) }),
      list: () => call('files.list', null),
      open: (o) => promise('files.open', o || {}),
      save: (o) => promise('files.save', o || {}),
    }),
    location: Object.freeze({
      current: () => call('location.current', null),
      watch: (cb) => handle('location.off', call('location.watch', { fn: fn(cb) })),
    }),
    bus: Object.freeze({
      emit: (topic, data) => call('bus.emit', { topic: String(topic), data: data === undefined ? null : data }),
      on: (topic, cb) => handle('bus.off', call('bus.on', { topic: String(topic), fn: fn(cb) })),
      provide: (name, f) => call('bus.provide', { name: String(name), fn: fn(f) }),
      call: (name, ...args) => promise('bus.call', { name: String(name), args }),
      services: () => call('bus.services', null),
    }),
  };
  g.vesk = Object.freeze(vesk);
})
