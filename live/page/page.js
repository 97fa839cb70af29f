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
const TARGET_PX = 44;      // the least a finger can hit
const METER_PX = 30;       // a meter's least width, gap included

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

function coordinateNames(type, height) {
  if (type === 'c') return height ? ['x', 'y', 'z'] : ['x', 'y'];
  if (type === 's') return ['distance', 'azimuth', 'zenith'];
  return height ? ['distance', 'azimuth', 'z'] : ['distance', 'angle'];
}

const round = v => Math.round(v * 1e3) / 1e3;

// One change in flight per source: a drag sends its latest point when the
// previous change has been answered, so a fast pointer never queues up.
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

// The smallest angle between two loudspeakers seen from the listener, for
// the size of their squares and labels; loudspeakers on one spot (a cube's
// corners seen from above) count once.
function smallestGap(speakers) {
  const angles = [...new Set(speakers.map(([x, y]) => Math.round(Math.atan2(y, x) * 1e6)))]
    .map(a => a / 1e6).sort((p, q) => p - q);
  if (angles.length < 2) return Math.PI;
  let gap = 2 * Math.PI - angles[angles.length - 1] + angles[0];
  for (let k = 1; k < angles.length; ++k) gap = Math.min(gap, angles[k] - angles[k - 1]);
  return gap;
}

// Sizes in the object's units: the ring's radius, a loudspeaker's square,
// its label's font and the radius the labels stand on. Two neighbouring
// labels are a chord apart, and a label's box is at most 1.2 fonts wide
// and high: a font of a chord over 1.8 keeps them apart.
function ringSizes(speakers) {
  let extent = 1;
  for (const [x, y] of speakers) extent = Math.max(extent, Math.hypot(x, y));
  const gap = smallestGap(speakers), chord = r => 2 * r * Math.sin(Math.min(gap, Math.PI / 2) / 2);
  const square = Math.min(0.11 * extent, 0.75 * chord(extent));
  let font = 0.09 * extent, labels = extent;
  for (let i = 0; i < 4; ++i) {
    labels = extent + square / 2 + 0.8 * font;
    font = Math.min(0.09 * extent, chord(labels) / 1.8);
  }
  return {extent, square, font, labels};
}

function build(b) {
  const old = views.get(b.box);
  if (old) old.resize.disconnect(), old.section.remove();
  const section = html('section', {class: 'box', id: 'box-' + b.box}, null);
  html('h2', {}, section, b.box + ': ' + b.text);
  const ring = html('div', {class: 'ring'}, section);
  const side = html('div', {class: 'side'}, section);
  const speakers = b.speakers || [], sources = b.sources || [];
  const octel = b.class === 'octel~';
  const height = octel || speakers.some(p => p[2] !== 0);
  const {extent, square, font, labels: labelRadius} = ringSizes(speakers);
  // Room for the labels all round, and above them a strip for the front mark.
  const frontFont = Math.max(font, 0.075 * extent);
  const R = labelRadius + font, top = R + 1.6 * frontFont;
  const svg = element('svg', {viewBox: `${-R} ${-top} ${2 * R} ${R + top}`, role: 'img',
                              'aria-label': 'box ' + b.box + ' seen from above, front up'}, ring);
  svg.style.aspectRatio = `${2 * R} / ${R + top}`;
  // The world group is in the object's units, +y up.
  const world = element('g', {class: 'world', transform: 'scale(1,-1)'}, svg);
  const labels = element('g', {class: 'labels'}, svg);
  const stroke = extent * 0.012;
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
  // The listener at the centre, facing the front (+y).
  const head = extent * 0.06;
  const listener = element('g', {class: 'listener'}, world);
  element('path', {d: `M ${-head * 0.45} ${head * 0.8} L 0 ${head * 1.6} L ${head * 0.45} ${head * 0.8} Z`}, listener);
  element('circle', {cx: 0, cy: 0, r: head, 'stroke-width': stroke}, listener);
  const front = element('text', {class: 'front', x: 0, y: -(R + 0.7 * frontFont), 'font-size': frontFont}, labels);
  front.textContent = '\u25B2 front';

  const speakerShapes = speakers.map(([x, y, z], k) => {
    // Seen from above: a corner above the listener drawn smaller, inside
    // the one below it. An opaque square under each keeps the ring's line
    // from showing through an unlit loudspeaker.
    const s = z > 0 ? square * 0.6 : square;
    const at = {x: x - s / 2, y: y - s / 2, width: s, height: s};
    element('rect', {class: 'speaker-back', ...at}, world);
    const shape = element('rect', {
      class: 'speaker' + (z > 0 ? ' above' : z < 0 ? ' below' : ''), ...at,
      'stroke-width': stroke * 1.5, 'data-outlet': k + 1, 'data-z': z,
    }, world);
    // Labels outside the ring; a corner above has its label inside.
    const r = Math.hypot(x, y) || 1, out = z > 0 ? -square * 1.1 : labelRadius - r;
    const label = element('text', {class: 'speaker-label', x: x + x / r * out, y: -(y + y / r * out),
                                   'font-size': font, 'data-outlet': k + 1}, labels);
    label.textContent = (k + 1) + (octel ? (z > 0 ? '\u2191' : z < 0 ? '\u2193' : '') : '');
    return shape;
  });

  const names = coordinateNames(b.coordinates, height);
  const fields = html('div', {class: 'fields'}, side);
  const zs = speakers.map(p => Math.abs(p[2]));
  const zRange = Math.max(1, ...zs);
  const dotGroup = element('g', {class: 'sources'}, world);
  const dots = sources.map((p, i) => {
    const n = i + 1;
    const g = element('g', {class: 'source-dot', 'data-source': n}, dotGroup);
    const dot = element('circle', {class: 'source', r: extent * 0.06, 'stroke-width': stroke, 'data-source': n}, g);
    // The target a finger grabs: at least 44 px across, set on resize.
    const grab = element('circle', {class: 'grab', r: extent * 0.1, 'data-source': n}, g);
    const label = element('text', {class: 'source-label', 'font-size': extent * 0.07, 'data-source': n}, labels);
    label.textContent = n;
    const form = html('form', {'data-source': n}, fields);
    const pick = html('button', {type: 'button', class: 'pick', title: 'show source ' + n + ' on top'}, form, n);
    const inputs = names.map(name => {
      const field = html('label', {class: 'field'}, form);
      html('span', {}, field, name);
      return html('input', {type: 'number', step: 'any', name, inputmode: 'decimal'}, field);
    });
    html('button', {type: 'submit'}, form, 'set');
    const d = {n, g, dot, grab, label, form, inputs, point: p, drawn: p, held: false, slider: null};
    if (height) {
      const field = html('label', {class: 'field height'}, form);
      html('span', {}, field, 'height');
      d.slider = html('input', {type: 'range', name: 'height', min: -zRange, max: zRange, step: 0.01}, field);
      d.slider.addEventListener('input', () => {
        const view = views.get(b.box);
        d.point = [d.point[0], d.point[1], Number(d.slider.value)];
        placeAll(view);
        send(b.box, n, toBox(view.box.coordinates, height, d.point));
      });
    }
    form.addEventListener('submit', e => {
      e.preventDefault();
      const values = inputs.map(input => Number(input.value));
      if (values.every(Number.isFinite)) send(b.box, n, values);
      // Let the fields follow the object again.
      if (form.contains(document.activeElement)) document.activeElement.blur();
    });
    pick.addEventListener('click', () => choose(views.get(b.box), d));
    drag(svg, world, d, b, height);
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
  const view = {section, svg, key: layoutKey(b), dots, box: b, height, meterBox, extent, unitsPerPx: 0};
  view.resize = new ResizeObserver(() => fit(view));
  view.resize.observe(svg);
  view.resize.observe(meterBox);
  views.set(b.box, view);
  return view;
}

// Sizes that follow the panel: each grab target 44 px across, the dots
// spread by as much, the meters in rows of equal length.
function fit(view) {
  const width = view.svg.getBoundingClientRect().width;
  if (width > 0) {
    const box = view.svg.viewBox.baseVal;
    view.unitsPerPx = box.width / width;
    const u = view.unitsPerPx, dot = Math.max(view.extent * 0.06, 14 * u);
    for (const d of view.dots) {
      d.grab.setAttribute('r', Math.max(dot, TARGET_PX / 2 * u));
      d.dot.setAttribute('r', dot);
      d.label.setAttribute('font-size', dot * 1.15);
    }
    placeAll(view);
  }
  const n = view.meterBox.children.length, room = view.meterBox.clientWidth;
  if (n && room) {
    const perRow = Math.max(1, Math.floor((room + 4) / METER_PX));
    const rows = Math.ceil(n / perRow), columns = Math.ceil(n / rows);
    view.meterBox.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
    view.meterBox.style.setProperty('--bar', Math.max(48, Math.min(120, 240 / rows)) + 'px');
  }
}

// Where each dot is drawn: at its source, except that sources closer than
// a grab target are set round their middle, a target apart, so that each
// can be taken; a dot held by a pointer stays under it.
function spread(view) {
  const apart = (TARGET_PX + 2) * (view.unitsPerPx || view.extent * 0.01);
  const free = view.dots.filter(d => !d.held);
  const group = new Map(free.map(d => [d, [d]]));
  for (let i = 0; i < free.length; ++i)
    for (let j = i + 1; j < free.length; ++j) {
      const a = group.get(free[i]), b = group.get(free[j]);
      if (a === b) continue;
      const [p, q] = [free[i].point, free[j].point];
      if (Math.hypot(p[0] - q[0], p[1] - q[1]) >= apart) continue;
      for (const d of b) a.push(d), group.set(d, a);
    }
  for (const d of view.dots) d.drawn = d.point;
  for (const members of new Set(group.values())) {
    const k = members.length;
    if (k < 2) continue;
    let cx = members.reduce((s, d) => s + d.point[0], 0) / k, cy = members.reduce((s, d) => s + d.point[1], 0) / k;
    const rho = apart / (2 * Math.sin(Math.PI / k));
    // Sources on the ring (where they start) are spread inside it, clear
    // of the loudspeakers' labels.
    const r = Math.hypot(cx, cy), room = Math.max(0, view.extent - rho);
    if (r > room) cx *= room / r, cy *= room / r;
    members.forEach((d, j) => {
      const a = Math.PI / 2 + 2 * Math.PI * j / k;
      d.drawn = [cx + rho * Math.cos(a), cy + rho * Math.sin(a), d.point[2]];
    });
  }
}

function placeAll(view) {
  spread(view);
  for (const d of view.dots) place(d, view);
}

function place(d, view) {
  const [x, y] = d.drawn;
  for (const c of [d.dot, d.grab]) c.setAttribute('cx', x), c.setAttribute('cy', y);
  d.label.setAttribute('x', x);
  d.label.setAttribute('y', -y);
  const values = toBox(view.box.coordinates, view.height, d.point);
  d.inputs.forEach((input, j) => {
    if (document.activeElement !== input) input.value = round(values[j]);
  });
  if (d.slider && document.activeElement !== d.slider) d.slider.value = d.point[2] || 0;
}

// A source picked in the list: its dot drawn above the others, marked in both.
function choose(view, d) {
  for (const other of view.dots) {
    other.g.classList.toggle('chosen', other === d);
    other.form.classList.toggle('chosen', other === d);
  }
  d.g.parentNode.appendChild(d.g);
}

function drag(svg, world, d, b, height) {
  const at = e => {
    const m = world.getScreenCTM().inverse();
    const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(m);
    return [p.x, p.y];
  };
  d.grab.addEventListener('pointerdown', e => {
    e.preventDefault();
    // Raised first: moving an element in the tree ends its capture.
    choose(views.get(b.box), d);
    d.grab.setPointerCapture(e.pointerId);
    d.held = true;
    d.g.classList.add('held');
  });
  d.grab.addEventListener('pointermove', e => {
    if (!d.held) return;
    const [x, y] = at(e);
    const view = views.get(b.box);
    d.point = [x, y, d.point[2] || 0];
    placeAll(view);
    send(b.box, d.n, toBox(view.box.coordinates, height, d.point));
  });
  const end = () => {
    d.held = false;
    d.g.classList.remove('held');
    const view = views.get(b.box);
    if (view) placeAll(view);
  };
  d.grab.addEventListener('pointerup', end);
  d.grab.addEventListener('pointercancel', end);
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
      fit(view);
    }
    view.box = b;
    (b.sources || []).forEach((p, i) => {
      const d = view.dots[i];
      if (!d.held) d.point = p;
    });
    placeAll(view);
  }
  for (const [n, view] of views)
    if (!seen.has(n)) view.resize.disconnect(), view.section.remove(), views.delete(n);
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
