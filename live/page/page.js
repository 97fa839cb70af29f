// The control page of norvakit live: draws each box's loudspeakers as the
// object reports them, a dot per source to drag (mouse, pen or touch) and
// a level meter per outlet. The state arrives as server-sent events; a
// change is one POST of the box's own position message.
'use strict';

const SVG = 'http://www.w3.org/2000/svg';
const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
const statusLine = document.getElementById('status');
const loadLine = document.getElementById('load');
const boxesMain = document.getElementById('boxes');
const views = new Map();  // box number -> its drawing and fields
let meters = [];          // over all boxes' outlets, in order

const HOLD_MS = 1500, FALL_DB_PER_S = 20, FLOOR_DB = -60;

function say(text, bad) {
  statusLine.textContent = text;
  statusLine.classList.toggle('bad', !!bad);
}

function element(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function html(name, attributes, parent, text) {
  const e = document.createElement(name);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  if (parent) parent.appendChild(e);
  return e;
}

const degrees = r => r * 180 / Math.PI;

// A point in the box's own coordinates, as its list message takes it.
function toBox(type, height, [x, y, z]) {
  if (type === 'c') return height ? [x, y, z] : [x, y];
  const flat = Math.hypot(x, y), angle = degrees(Math.atan2(y, x));
  if (type === 's') return [Math.hypot(flat, z), angle, 90 - degrees(Math.atan2(z, flat))];
  return height ? [flat, angle, z] : [flat, angle];
}

function coordinateNames(type, octel) {
  if (type === 'c') return octel ? ['x', 'y', 'z'] : ['x', 'y'];
  if (type === 's') return ['distance', 'azimuth', 'zenith'];
  return octel ? ['distance', 'azimuth', 'z'] : ['distance', 'angle'];
}

const round = v => Math.round(v * 1e3) / 1e3;

// One change in flight per source: a drag sends its latest point when the
// previous change has been answered.
const sending = new Map();
function send(box, source, position) {
  const key = box + '/' + source;
  const slot = sending.get(key) || {busy: false, next: null};
  sending.set(key, slot);
  slot.next = position;
  if (slot.busy) return;
  const go = () => {
    const p = slot.next;
    slot.next = null;
    slot.busy = true;
    fetch('api/position', {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Norvakit-Token': token},
      body: JSON.stringify({box, source, position: p}),
    }).then(r => {
      if (!r.ok) return r.text().then(t => say('refused: ' + t.trim(), true));
    }).catch(() => say('cannot reach norvakit live', true)).finally(() => {
      slot.busy = false;
      if (slot.next) go();
    });
  };
  go();
}

// The ring, its loudspeakers and its sources, redrawn when the layout changes.
function layoutKey(b) {
  return JSON.stringify([b.text, b.coordinates, b.disc, b.speakers, (b.sources || []).length, b.ports]);
}

function build(b) {
  const old = views.get(b.box);
  if (old) old.section.remove();
  const section = html('section', {class: 'box', id: 'box-' + b.box}, null);
  html('h2', {}, section, b.box + ': ' + b.text);
  const ring = html('div', {class: 'ring'}, section);
  const side = html('div', {class: 'side'}, section);
  const speakers = b.speakers || [], sources = b.sources || [];
  let extent = 1;
  for (const [x, y] of speakers.concat(sources)) extent = Math.max(extent, Math.hypot(x, y));
  const R = extent * 1.3;
  const svg = element('svg', {viewBox: `${-R} ${-R} ${2 * R} ${2 * R}`}, ring);
  // The world group is in the object's units, +y up.
  const world = element('g', {class: 'world', transform: 'scale(1,-1)'}, svg);
  const labels = element('g', {class: 'labels'}, svg);
  const unit = R / 1.3;
  const stroke = unit * 0.012;
  const octel = b.class === 'octel~';
  if (octel && speakers.length) {
    // The cube from above: the square its corners make.
    const xs = speakers.map(p => p[0]), ys = speakers.map(p => p[1]);
    const x0 = Math.min(...xs), y0 = Math.min(...ys);
    element('rect', {class: 'edge', x: x0, y: y0, width: Math.max(...xs) - x0, height: Math.max(...ys) - y0,
                     'stroke-width': stroke}, world);
  } else {
    element('circle', {class: 'edge', cx: 0, cy: 0, r: extent, 'stroke-width': stroke}, world);
  }
  if (b.disc > 0) element('circle', {class: 'disc', cx: 0, cy: 0, r: b.disc, 'stroke-width': stroke}, world);
  const size = unit * 0.11;
  const speakerShapes = speakers.map(([x, y, z], k) => {
    // Seen from above: a corner above the listener drawn smaller, inside
    // the one below it.
    const s = z > 0 ? size * 0.6 : size;
    const shape = element('rect', {
      class: 'speaker' + (z > 0 ? ' above' : z < 0 ? ' below' : ''), x: x - s / 2, y: y - s / 2,
      width: s, height: s, 'stroke-width': stroke * 1.5, 'data-outlet': k + 1, 'data-z': z,
    }, world);
    // Labels outside the ring; a corner above has its label inside.
    const r = Math.hypot(x, y) || 1, out = z > 0 ? -size * 1.1 : size * 1.5;
    const label = element('text', {x: x + x / r * out, y: -(y + y / r * out), 'font-size': unit * 0.09}, labels);
    label.textContent = (k + 1) + (octel ? (z > 0 ? '\u2191' : z < 0 ? '\u2193' : '') : '');
    return shape;
  });
  const names = coordinateNames(b.coordinates, octel);
  const fields = html('div', {class: 'fields'}, side);
  const dots = sources.map((p, i) => {
    const dot = element('circle', {class: 'source', r: unit * 0.06, 'stroke-width': stroke, 'data-source': i + 1}, world);
    const label = element('text', {class: 'source-label', 'font-size': unit * 0.07}, labels);
    label.textContent = i + 1;
    const form = html('form', {'data-source': i + 1}, fields);
    html('label', {}, form, i + 1);
    const inputs = names.map(n => html('input', {type: 'number', step: 'any', name: n, title: n, placeholder: n}, form));
    html('button', {type: 'submit'}, form, 'set');
    form.addEventListener('submit', e => {
      e.preventDefault();
      const values = inputs.map(input => Number(input.value));
      if (values.every(Number.isFinite)) send(b.box, i + 1, values);
      // Let the fields follow the object again.
      if (form.contains(document.activeElement)) document.activeElement.blur();
    });
    const d = {dot, label, inputs, point: p, held: false};
    drag(svg, world, d, b, i + 1);
    return d;
  });
  const meterBox = html('div', {class: 'meters'}, side);
  const own = [];
  for (let k = 0; k < b.outlets; ++k) {
    const outlet = b.ports ? b.ports[k] : k + 1;
    const m = html('div', {class: 'meter', 'data-outlet': outlet}, meterBox);
    const bar = html('div', {class: 'bar'}, m);
    const level = html('div', {class: 'level'}, bar);
    const hold = html('div', {class: 'hold'}, bar);
    const db = html('span', {class: 'db'}, m, '-inf');
    html('span', {class: 'name'}, m, outlet);
    own.push({element: m, level, hold, db, speaker: speakerShapes[outlet - 1], holdDb: -Infinity, holdUntil: 0});
  }
  meters.splice(b.first_outlet, own.length, ...own);
  const view = {section, key: layoutKey(b), dots, box: b};
  views.set(b.box, view);
  return view;
}

function place(d, b) {
  const [x, y] = d.point;
  d.dot.setAttribute('cx', x);
  d.dot.setAttribute('cy', y);
  d.label.setAttribute('x', x);
  d.label.setAttribute('y', -y);
  const octel = b.class === 'octel~';
  const values = toBox(b.coordinates, octel, d.point);
  d.inputs.forEach((input, j) => {
    if (document.activeElement !== input) input.value = round(values[j]);
  });
}

function drag(svg, world, d, b, source) {
  const at = e => {
    const m = world.getScreenCTM().inverse();
    const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(m);
    return [p.x, p.y];
  };
  d.dot.addEventListener('pointerdown', e => {
    e.preventDefault();
    d.dot.setPointerCapture(e.pointerId);
    d.held = true;
    d.dot.classList.add('held');
  });
  d.dot.addEventListener('pointermove', e => {
    if (!d.held) return;
    const [x, y] = at(e);
    const view = views.get(b.box);
    d.point = [x, y, d.point[2] || 0];
    place(d, view.box);
    send(b.box, source, toBox(view.box.coordinates, view.box.class === 'octel~', d.point));
  });
  const end = () => {
    d.held = false;
    d.dot.classList.remove('held');
  };
  d.dot.addEventListener('pointerup', end);
  d.dot.addEventListener('pointercancel', end);
}

function showState(state) {
  const seen = new Set();
  for (const b of state.boxes) {
    seen.add(b.box);
    let view = views.get(b.box);
    if (!view || view.key !== layoutKey(b)) {
      view = build(b);
      const next = [...views.keys()].filter(n => n > b.box).sort((p, q) => p - q)[0];
      boxesMain.insertBefore(view.section, next ? views.get(next).section : null);
    }
    view.box = b;
    (b.sources || []).forEach((p, i) => {
      const d = view.dots[i];
      if (!d.held) d.point = p;
      place(d, b);
    });
  }
  for (const [n, view] of views)
    if (!seen.has(n)) view.section.remove(), views.delete(n);
}

function showMeters(levels) {
  const now = performance.now();
  levels.peaks.forEach((peak, k) => {
    const m = meters[k];
    if (!m) return;
    const db = peak > 0 ? 20 * Math.log10(peak) : -Infinity;
    if (db >= m.holdDb) {
      m.holdDb = db;
      m.holdUntil = now + HOLD_MS;
    } else if (now > m.holdUntil) {
      m.holdDb = Math.max(db, m.holdDb - FALL_DB_PER_S * 0.05);
      if (m.holdDb < FLOOR_DB) m.holdDb = db;
    }
    const height = v => Math.max(0, Math.min(1, (v - FLOOR_DB) / -FLOOR_DB)) * 100 + '%';
    m.level.style.height = height(db);
    m.hold.style.bottom = height(m.holdDb);
    m.db.textContent = Number.isFinite(m.holdDb) ? m.holdDb.toFixed(1) : '-inf';
    m.element.classList.toggle('clip', m.holdDb >= 0);
    m.element.dataset.peak = peak;
    // The ring lights each loudspeaker by its level too; a corner above
    // keeps its own colour, so that it stays told apart from the one below.
    if (m.speaker) {
      const lit = Math.max(0, (db - FLOOR_DB) / -FLOOR_DB), above = m.speaker.classList.contains('above');
      m.speaker.style.fillOpacity = above ? 0.5 + 0.5 * lit : 0.15 + 0.85 * lit;
      if (!above) m.speaker.style.fill = 'var(--meter)';
    }
  });
  loadLine.textContent = `DSP ${levels.load.toFixed(1)} %   xruns ${levels.xruns}`;
}

function connect() {
  if (!token) {
    say('no access token: open the address that norvakit live printed at start', true);
    return;
  }
  const events = new EventSource('api/events?token=' + encodeURIComponent(token));
  events.addEventListener('open', () => say('connected'));
  events.addEventListener('state', e => showState(JSON.parse(e.data)));
  events.addEventListener('meters', e => showMeters(JSON.parse(e.data)));
  events.addEventListener('error', () => {
    if (events.readyState === EventSource.CLOSED) {
      // Refused: ask once why, for the status line.
      fetch('api/state?token=' + encodeURIComponent(token))
        .then(r => r.ok ? say('disconnected', true) : r.text().then(t => say('refused: ' + t.trim(), true)))
        .catch(() => say('norvakit live has stopped', true));
    } else {
      say('reconnecting', true);
    }
  });
}

// A new address with another token, pasted into the same tab.
window.addEventListener('hashchange', () => location.reload());
connect();
