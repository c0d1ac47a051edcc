'use strict';
// The seed map page: a deterministic preview of biome areas and structure
// markers for a world seed, computed entirely in the page from value noise,
// so one seed always gives the same picture. It is not the game's own world
// generation. The page shell calls initSeedMap each time the page is shown;
// everything else stays inside this closure, and the pure parts are exposed
// on window.SeedMap for the page's tests.
(function () {
  const HISTORY_KEY = 'velmora.seedmap.history';
  const HISTORY_MAX = 12;
  const SPAN_MIN = 256;
  const SPAN_MAX = 32768;
  const SPAN_START = 4096;
  const CACHE_MAX = 120000;
  const PIN_COLOUR = '#f2a8ad';

  const VERSIONS = ['26.3', '26.2', '1.21.4', '1.21.1', '1.20.6', '1.20.4', '1.19.4', '1.18.2', '1.16.5', '1.12.2', '1.8.9'];

  const BIOMES = {
    deep_ocean: ['深海', 17, 30, 52],
    ocean: ['海洋', 30, 55, 88],
    beach: ['沙滩', 205, 185, 136],
    snow_beach: ['积雪沙滩', 222, 230, 236],
    snowy_peaks: ['积雪山峰', 236, 242, 248],
    mountains: ['山地', 132, 145, 159],
    highlands: ['风袭丘陵', 108, 128, 96],
    taiga: ['针叶林', 57, 99, 85],
    snowy_taiga: ['积雪针叶林', 169, 191, 196],
    snowy_plains: ['雪原', 227, 236, 242],
    swamp: ['沼泽', 74, 96, 69],
    forest: ['森林', 66, 112, 52],
    birch: ['白桦森林', 107, 143, 74],
    dark_forest: ['黑森林', 53, 82, 47],
    jungle: ['丛林', 41, 99, 54],
    savanna: ['热带草原', 168, 163, 79],
    desert: ['沙漠', 216, 196, 139],
    badlands: ['恶地', 176, 106, 69],
    plains: ['平原', 108, 155, 76],
    mushroom: ['蘑菇岛', 138, 127, 160],
    nether_wastes: ['下界荒地', 97, 38, 38],
    soul_sand: ['灵魂沙峡谷', 74, 56, 50],
    crimson: ['绯红森林', 125, 44, 44],
    warped: ['诡异森林', 42, 90, 84],
    basalt: ['玄武岩三角洲', 78, 76, 80],
    the_end: ['末地', 221, 223, 165],
    end_highlands: ['末地高地', 206, 208, 148],
  };
  const WATER = new Set(['deep_ocean', 'ocean']);

  // Structure kinds in drawing order; spacing 0 marks the stronghold rings.
  const STRUCTS = [
    { id: 'village', name: '村庄', colour: '#f0cf72', spacing: 544, since: 0, salt: 11, dim: 'overworld' },
    { id: 'outpost', name: '掠夺者前哨站', colour: '#d9694f', spacing: 544, since: 114, salt: 23, dim: 'overworld' },
    { id: 'temple', name: '沙漠神殿', colour: '#e2a95c', spacing: 544, since: 0, salt: 37, dim: 'overworld' },
    { id: 'jungle_temple', name: '丛林神庙', colour: '#57b06f', spacing: 544, since: 0, salt: 41, dim: 'overworld' },
    { id: 'monument', name: '海底神殿', colour: '#5cb8dc', spacing: 512, since: 0, salt: 53, dim: 'overworld' },
    { id: 'mansion', name: '林地府邸', colour: '#a473dc', spacing: 1280, since: 0, salt: 67, dim: 'overworld' },
    { id: 'ancient_city', name: '远古城市', colour: '#8d9fe0', spacing: 2048, since: 119, salt: 79, dim: 'overworld' },
    { id: 'witch_hut', name: '女巫小屋', colour: '#9f7bd8', spacing: 512, since: 0, salt: 91, dim: 'overworld' },
    { id: 'stronghold', name: '要塞', colour: '#e8e2d0', spacing: 0, since: 0, salt: 83, dim: 'overworld' },
    { id: 'fortress', name: '下界要塞', colour: '#c2543f', spacing: 432, since: 0, salt: 103, dim: 'nether' },
    { id: 'bastion', name: '堡垒遗迹', colour: '#7b6f8f', spacing: 432, since: 116, salt: 107, dim: 'nether' },
    { id: 'end_city', name: '末地城', colour: '#d9d6a8', spacing: 640, since: 0, salt: 113, dim: 'end' },
  ];

  // ------------------------------------------------------------ arithmetic

  // Seed text to the 32-bit unsigned noise seed: decimal integers of any
  // size fold their high half into the low one; other texts take the Java
  // string hash, which is what the game uses for text seeds.
  function noiseSeed(text) {
    let t = String(text === undefined || text === null ? '' : text).trim();
    if (t === '') t = '0';
    if (/^-?[0-9]+$/.test(t)) {
      const v = BigInt(t);
      return Number(BigInt.asUintN(32, v ^ (v >> 32n)));
    }
    let h = 0;
    for (let i = 0; i < t.length; i++) h = (Math.imul(31, h) + t.charCodeAt(i)) | 0;
    return h >>> 0;
  }

  function rand2(x, y, seed) {
    let h = Math.imul(x | 0, 374761393) ^ Math.imul(y | 0, 668265263) ^ Math.imul(seed | 0, 1442695041);
    h = Math.imul(h ^ (h >>> 13), 1274126177);
    h ^= h >>> 16;
    return (h >>> 0) / 4294967295;
  }

  function vnoise(x, y, seed) {
    const xi = Math.floor(x);
    const yi = Math.floor(y);
    const xf = x - xi;
    const yf = y - yi;
    const u = xf * xf * (3 - 2 * xf);
    const v = yf * yf * (3 - 2 * yf);
    const a = rand2(xi, yi, seed);
    const b = rand2(xi + 1, yi, seed);
    const c = rand2(xi, yi + 1, seed);
    const d = rand2(xi + 1, yi + 1, seed);
    return (a * (1 - u) + b * u) * (1 - v) + (c * (1 - u) + d * u) * v;
  }

  function fbm(x, y, seed, octaves) {
    let sum = 0;
    let norm = 0;
    let amp = 0.5;
    let freq = 1;
    for (let i = 0; i < octaves; i++) {
      sum += amp * vnoise(x * freq, y * freq, seed + i * 1013);
      norm += amp;
      amp *= 0.5;
      freq *= 2;
    }
    return sum / norm;
  }

  const gain = (v, g) => Math.min(1, Math.max(0, 0.5 + (v - 0.5) * g));

  function climate(wx, wz, s) {
    const cont = fbm(wx * 0.0012, wz * 0.0012, s + 1, 4);
    const detail = fbm(wx * 0.006, wz * 0.006, s + 2, 3);
    return {
      elev: cont * 0.82 + detail * 0.18,
      detail,
      temp: gain(fbm(wx * 0.0009 + 19.3, wz * 0.0009 - 8.7, s + 3, 3), 1.9),
      hum: gain(fbm(wx * 0.0011 - 6.1, wz * 0.0011 + 12.9, s + 4, 3), 1.75),
      rare: fbm(wx * 0.002 + 61.7, wz * 0.002 - 44.2, s + 5, 2),
    };
  }

  function overworldBiome({ elev, temp, hum, rare }) {
    if (elev < 0.47) {
      if (elev < 0.38 && rare > 0.96) return 'mushroom';
      return elev < 0.38 ? 'deep_ocean' : 'ocean';
    }
    if (elev < 0.492) return temp < 0.25 ? 'snow_beach' : 'beach';
    if (elev > 0.725) return temp < 0.32 ? 'snowy_peaks' : 'mountains';
    if (elev > 0.635) return temp < 0.3 ? 'taiga' : temp > 0.68 ? 'savanna' : 'highlands';
    if (temp < 0.22) return hum > 0.45 ? 'snowy_taiga' : 'snowy_plains';
    if (temp < 0.4) return hum > 0.6 ? 'swamp' : hum > 0.42 ? 'taiga' : 'plains';
    if (temp < 0.6) return hum > 0.6 ? 'dark_forest' : hum > 0.4 ? 'forest' : 'birch';
    if (temp < 0.75) return hum < 0.32 ? 'savanna' : hum > 0.62 ? 'jungle' : 'forest';
    return hum < 0.28 ? 'badlands' : hum < 0.55 ? 'desert' : 'jungle';
  }

  function netherBiome({ elev, hum }) {
    const n = elev * 0.7 + hum * 0.3;
    if (n < 0.32) return 'soul_sand';
    if (n < 0.45) return 'nether_wastes';
    if (n < 0.6) return 'crimson';
    if (n < 0.74) return 'warped';
    return 'basalt';
  }

  function biomeFor(dim, c) {
    if (dim === 'nether') return netherBiome(c);
    if (dim === 'end') return c.detail > 0.52 ? 'end_highlands' : 'the_end';
    return overworldBiome(c);
  }

  function versionNumber(text) {
    const parts = String(text || '').split('.').map((p) => (/^[0-9]+$/.test(p) ? Number(p) : 0));
    if ((parts[0] || 0) >= 2) return 300;
    return 100 + (parts[1] || 0);
  }

  // Round halves to even, for the colour channels.
  function roundEven(v) {
    const f = Math.floor(v);
    const d = v - f;
    if (d > 0.5) return f + 1;
    if (d < 0.5) return f;
    return f % 2 === 0 ? f : f + 1;
  }
  const channel = (v) => Math.min(255, Math.max(0, roundEven(v)));

  // ------------------------------------------------------------ page state

  const SM = {
    seedText: '1234567890123',
    noise: 0,
    version: '1.21.4',
    versionNum: versionNumber('1.21.4'),
    edition: 'java',
    dim: 'overworld',
    span: SPAN_START,
    cx: 0,
    cz: 0,
    pin: null,
    hover: null,
    layers: { shade: true, biome: true, structures: true },
    active: ['village', 'outpost', 'temple', 'jungle_temple', 'monument', 'mansion', 'ancient_city', 'stronghold'],
    markers: [],
    w: 320,
    h: 220,
    started: false,
    versionsFilled: false,
    resizeBound: false,
    frame: 0,
    drag: null,
    pointer: null,
    draws: 0,
  };
  SM.noise = noiseSeed(SM.seedText);

  // Biome and climate per 16 x 16 column. The first point asked within a
  // column fixes the entry for the whole column.
  const cache = new Map();

  function sample(wx, wz) {
    const key = SM.noise + '|' + SM.dim + '|' + ((wx | 0) >> 4) + '|' + ((wz | 0) >> 4);
    let e = cache.get(key);
    if (e) return e;
    if (cache.size > CACHE_MAX) cache.clear();
    const c = climate(wx, wz, SM.noise);
    e = { biome: biomeFor(SM.dim, c), detail: c.detail, elev: c.elev, temp: c.temp, hum: c.hum };
    cache.set(key, e);
    return e;
  }

  const biomeAt = (wx, wz) => sample(wx, wz).biome;
  const biomeName = (id) => (BIOMES[id] ? BIOMES[id][0] : id);

  // Markers inside the rectangle, in kind order, then region column and row
  // (strongholds by ring and index). They depend only on the seed, the
  // dimension, the version and the active kinds, never on earlier views.
  function placeStructures(wx0, wz0, wx1, wz1) {
    const out = [];
    const seed = SM.noise;
    const inside = (x, z) => x >= wx0 && x <= wx1 && z >= wz0 && z <= wz1;
    for (const k of STRUCTS) {
      if (k.dim !== SM.dim || !SM.active.includes(k.id) || k.since > SM.versionNum) continue;
      const push = (x, z) => out.push({ id: k.id, name: k.name, colour: k.colour, x, z });
      if (k.spacing === 0) {
        for (let ring = 0; ring < 3; ring++) {
          const R = 1408 + 3072 * ring;
          const n = 3 + 3 * ring;
          for (let i = 0; i < n; i++) {
            const angle = (2 * Math.PI * i) / n + rand2(ring, i, seed + 5) * 0.7;
            const radius = R + (rand2(i, ring, seed + 9) - 0.5) * 900;
            const x = Math.round((Math.cos(angle) * radius) / 16) * 16;
            const z = Math.round((Math.sin(angle) * radius) / 16) * 16;
            if (inside(x, z)) push(x, z);
          }
        }
        continue;
      }
      const sp = k.spacing;
      const t = k.salt;
      const r1 = Math.ceil(wx1 / sp) + 1;
      const c0 = Math.floor(wz0 / sp) - 1;
      const c1 = Math.ceil(wz1 / sp) + 1;
      for (let r = Math.floor(wx0 / sp) - 1; r <= r1; r++) {
        for (let c = c0; c <= c1; c++) {
          if (rand2(r, c, seed + t) < 0.34) continue;
          const hx = rand2(r + 7, c - 3, seed + t + 5);
          const hz = rand2(c - 5, r + 9, seed + t + 11);
          const x = Math.round((r * sp + hx * sp) / 16) * 16;
          const z = Math.round((c * sp + hz * sp) / 16) * 16;
          if (inside(x, z)) push(x, z);
        }
      }
    }
    return out;
  }

  // ------------------------------------------------------------ view

  function view() {
    const spanX = SM.span;
    const spanZ = (SM.span * SM.h) / SM.w;
    return { spanX, spanZ, x0: SM.cx - spanX / 2, x1: SM.cx + spanX / 2, z0: SM.cz - spanZ / 2, z1: SM.cz + spanZ / 2 };
  }

  function worldToScreen(wx, wz) {
    const v = view();
    return [((wx - v.x0) / v.spanX) * SM.w, ((wz - v.z0) / v.spanZ) * SM.h];
  }

  function screenToWorld(sx, sy) {
    const v = view();
    return [Math.round(v.x0 + (sx / SM.w) * v.spanX), Math.round(v.z0 + (sy / SM.h) * v.spanZ)];
  }

  const clampSpan = (s) => Math.min(SPAN_MAX, Math.max(SPAN_MIN, Math.round(s)));

  function zoom(factor) {
    SM.span = clampSpan(SM.span * factor);
    requestDraw();
  }

  // Zooms keeping the world point under the screen point in place.
  function zoomAt(factor, sx, sy) {
    const v = view();
    const wx = v.x0 + (sx / SM.w) * v.spanX;
    const wz = v.z0 + (sy / SM.h) * v.spanZ;
    SM.span = clampSpan(SM.span * factor);
    const n = view();
    SM.cx = wx - (sx / SM.w - 0.5) * n.spanX;
    SM.cz = wz - (sy / SM.h - 0.5) * n.spanZ;
    requestDraw();
  }

  // ------------------------------------------------------------ drawing

  const el = (id) => document.getElementById(id);
  let canvas = null;
  let grid = null;

  function requestDraw() {
    if (SM.frame || !canvas) return;
    SM.frame = requestAnimationFrame(() => drawNow());
  }

  function drawNow() {
    if (SM.frame) cancelAnimationFrame(SM.frame);
    SM.frame = 0;
    if (!canvas) return;
    const W = SM.w;
    const H = SM.h;
    const dpr = window.devicePixelRatio || 1;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const v = view();

    const cols = Math.min(300, Math.max(90, Math.round(W / 4)));
    const rows = Math.max(50, Math.round((cols * H) / W));
    if (!grid) grid = document.createElement('canvas');
    grid.width = cols;
    grid.height = rows;
    const gctx = grid.getContext('2d');
    const img = gctx.createImageData(cols, rows);
    const px = img.data;
    for (let j = 0; j < rows; j++) {
      const wz = v.z0 + ((j + 0.5) * v.spanZ) / rows;
      for (let i = 0; i < cols; i++) {
        const wx = v.x0 + ((i + 0.5) * v.spanX) / cols;
        const s = sample(wx, wz);
        const [, r, g, b] = BIOMES[s.biome];
        const o = (j * cols + i) * 4;
        if (SM.layers.biome) {
          const shade = SM.layers.shade ? 0.88 + s.detail * 0.26 : 1;
          px[o] = channel(r * shade);
          px[o + 1] = channel(g * shade);
          px[o + 2] = channel(b * shade);
        } else {
          const grey = channel((0.3 * r + 0.59 * g + 0.11 * b) * (0.75 + s.detail * 0.5));
          px[o] = grey;
          px[o + 1] = grey;
          px[o + 2] = grey;
        }
        px[o + 3] = 255;
      }
    }
    gctx.putImageData(img, 0, 0);
    ctx.clearRect(0, 0, W, H);
    ctx.imageSmoothingEnabled = true;
    ctx.drawImage(grid, 0, 0, W, H);

    const [ox, oy] = worldToScreen(0, 0);
    if (ox >= -20 && ox <= W + 20 && oy >= -20 && oy <= H + 20) {
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.moveTo(ox - 7, oy);
      ctx.lineTo(ox + 7, oy);
      ctx.moveTo(ox, oy - 7);
      ctx.lineTo(ox, oy + 7);
      ctx.stroke();
      ctx.fillStyle = '#fff';
      ctx.font = '11px sans-serif';
      ctx.textBaseline = 'top';
      ctx.fillText('0,0', ox + 9, oy + 3);
    }

    SM.markers = SM.layers.structures ? placeStructures(v.x0 - 64, v.z0 - 64, v.x1 + 64, v.z1 + 64) : [];
    if (SM.hover && !SM.markers.some((m) => sameMarker(m, SM.hover))) SM.hover = null;
    let hovered = null;
    for (const m of SM.markers) {
      const [sx, sy] = worldToScreen(m.x, m.z);
      if (sx < -14 || sx > W + 14 || sy < -14 || sy > H + 14) continue;
      const on = SM.hover && sameMarker(m, SM.hover);
      if (on) hovered = [m, sx, sy];
      ctx.beginPath();
      ctx.arc(sx, sy, on ? 6 : 4.2, 0, Math.PI * 2);
      ctx.fillStyle = m.colour;
      ctx.fill();
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = 'rgba(12, 10, 14, 0.85)';
      ctx.stroke();
    }
    if (hovered) drawHoverLabel(ctx, ...hovered, W);

    if (SM.pin) {
      const [sx, sy] = worldToScreen(SM.pin.x, SM.pin.z);
      ctx.beginPath();
      ctx.arc(sx, sy, 5.5, 0, Math.PI * 2);
      ctx.fillStyle = PIN_COLOUR;
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = '#fff';
      ctx.stroke();
    }

    SM.draws++;
    // The pointer's point while it rests over the map, else the centre.
    if (SM.pointer && !SM.drag) showPointer(...SM.pointer);
    else showReadout('X ' + Math.round(SM.cx) + '  Z ' + Math.round(SM.cz));
    const per = SM.span / W;
    const scale = el('smScale');
    if (scale) scale.textContent = '1px = ' + (per < 2 ? per.toFixed(2) : per.toFixed(1)) + ' 方块';
  }

  function drawHoverLabel(ctx, m, sx, sy, W) {
    ctx.beginPath();
    ctx.arc(sx, sy, 10.5, 0, Math.PI * 2);
    ctx.lineWidth = 2;
    ctx.strokeStyle = m.colour;
    ctx.stroke();
    const text = m.name + ' ' + m.x + ', ' + m.z;
    ctx.font = '12px sans-serif';
    ctx.textBaseline = 'middle';
    const bw = ctx.measureText(text).width + 14;
    const bh = 22;
    let bx = sx + 13;
    let by = sy - 13 - bh;
    if (bx + bw > W) bx = sx - 13 - bw;
    if (by < 0) by = sy + 13;
    ctx.beginPath();
    if (ctx.roundRect) ctx.roundRect(bx, by, bw, bh, 6);
    else ctx.rect(bx, by, bw, bh);
    ctx.fillStyle = 'rgba(20, 16, 22, 0.88)';
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = m.colour;
    ctx.stroke();
    ctx.fillStyle = '#fff';
    ctx.fillText(text, bx + 7, by + bh / 2);
  }

  const sameMarker = (a, b) => a.id === b.id && a.x === b.x && a.z === b.z;

  function showPointer(sx, sy) {
    const [wx, wz] = screenToWorld(sx, sy);
    showReadout('X ' + wx + '  Z ' + wz + ' · ' + biomeName(biomeAt(wx, wz)));
  }

  function showReadout(text) {
    const r = el('smReadout');
    if (r) r.textContent = text;
  }

  // ------------------------------------------------------------ sizing

  function sizeCanvas() {
    if (!canvas) return;
    const box = canvas.parentElement;
    const W = Math.max(320, Math.round(box ? box.clientWidth : 0));
    const H = Math.max(220, Math.round(box ? box.clientHeight : 0));
    const dpr = window.devicePixelRatio || 1;
    SM.w = W;
    SM.h = H;
    canvas.style.width = W + 'px';
    canvas.style.height = H + 'px';
    canvas.width = Math.round(W * dpr);
    canvas.height = Math.round(H * dpr);
  }

  function onResize() {
    if (!canvas || !canvas.isConnected) return;
    sizeCanvas();
    requestDraw();
  }

  // ------------------------------------------------------------ pointer

  function canvasPoint(ev) {
    const r = canvas.getBoundingClientRect();
    return [ev.clientX - r.left, ev.clientY - r.top];
  }

  function markerNear(wx, wz) {
    const reach = SM.span / 60;
    return SM.markers.find((m) => Math.abs(m.x - wx) <= reach && Math.abs(m.z - wz) <= reach) || null;
  }

  function bindCanvas() {
    canvas.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      SM.drag = { x: ev.clientX, y: ev.clientY, cx: SM.cx, cz: SM.cz, moved: false };
    });
    window.addEventListener('pointerup', () => {
      if (SM.drag) setTimeout(() => { SM.drag = null; }, 0);
    });
    window.addEventListener('pointermove', (ev) => {
      const d = SM.drag;
      if (!d || !(ev.buttons & 1)) return;
      const dx = ev.clientX - d.x;
      const dy = ev.clientY - d.y;
      if (Math.abs(dx) > 3 || Math.abs(dy) > 3) d.moved = true;
      const v = view();
      SM.cx = Math.round(d.cx - (dx / SM.w) * v.spanX);
      SM.cz = Math.round(d.cz - (dy / SM.h) * v.spanZ);
      requestDraw();
    });
    canvas.addEventListener('pointermove', (ev) => {
      const [sx, sy] = canvasPoint(ev);
      SM.pointer = [sx, sy];
      const [wx, wz] = screenToWorld(sx, sy);
      const m = markerNear(wx, wz);
      const changed = (m === null) !== (SM.hover === null) || (m && !sameMarker(m, SM.hover));
      SM.hover = m;
      if (changed) requestDraw();
      showPointer(sx, sy);
    });
    canvas.addEventListener('pointerleave', () => {
      SM.pointer = null;
      if (SM.hover) {
        SM.hover = null;
        requestDraw();
      } else {
        showReadout('X ' + Math.round(SM.cx) + '  Z ' + Math.round(SM.cz));
      }
    });
    canvas.addEventListener('click', (ev) => {
      // The end of a drag is no click.
      if (SM.drag && SM.drag.moved) return;
      let x;
      let z;
      if (SM.hover) {
        x = SM.hover.x;
        z = SM.hover.z;
      } else {
        [x, z] = screenToWorld(...canvasPoint(ev));
      }
      SM.pin = { x, z };
      setXZ(x, z);
      requestDraw();
    });
    canvas.addEventListener('wheel', (ev) => {
      ev.preventDefault();
      if (!ev.deltaY) return;
      const [sx, sy] = canvasPoint(ev);
      zoomAt(ev.deltaY > 0 ? 1.25 : 0.8, sx, sy);
    }, { passive: false });
  }

  // ------------------------------------------------------------ seeds and history

  function readHistory() {
    try {
      const v = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
      return Array.isArray(v) ? v.filter((s) => typeof s === 'string') : [];
    } catch {
      return [];
    }
  }

  function addHistory(text) {
    const list = [text, ...readHistory().filter((s) => s !== text)].slice(0, HISTORY_MAX);
    try { localStorage.setItem(HISTORY_KEY, JSON.stringify(list)); } catch { /* storage full or off: the count still shows */ }
    showHistoryCount(list.length);
  }

  function showHistoryCount(n) {
    const c = el('smHistCount');
    if (c) c.textContent = String(n === undefined ? readHistory().length : n);
  }

  function applySeed(text) {
    let t = String(text === undefined || text === null ? '' : text).trim();
    if (t === '') t = '0';
    SM.seedText = t;
    SM.noise = noiseSeed(t);
    cache.clear();
    SM.span = SPAN_START;
    SM.cx = 0;
    SM.cz = 0;
    SM.pin = null;
    SM.hover = null;
    addHistory(t);
    requestDraw();
  }

  function applySeedField() {
    const f = el('smSeed');
    applySeed(f ? f.value : SM.seedText);
    setXZ(0, 0);
  }

  function useSeed(text) {
    const f = el('smSeed');
    if (f) f.value = text;
    applySeedField();
  }

  function setXZ(x, z) {
    const fx = el('smX');
    const fz = el('smZ');
    if (fx) fx.value = String(x);
    if (fz) fz.value = String(z);
  }

  function fieldNumber(id) {
    const f = el(id);
    const n = f ? Number(String(f.value).trim()) : 0;
    return Number.isFinite(n) ? n : 0;
  }

  // ------------------------------------------------------------ controls

  function goTo() {
    const x = fieldNumber('smX');
    const z = fieldNumber('smZ');
    SM.cx = x;
    SM.cz = z;
    SM.pin = { x, z };
    requestDraw();
  }

  async function copyTP() {
    const cmd = '/tp @s ' + Math.round(SM.cx) + ' ~ ' + Math.round(SM.cz);
    let ok = false;
    try { ok = typeof copyText === 'function' ? await copyText(cmd) : false; } catch { ok = false; }
    toast(ok ? '已复制 ' + cmd : cmd);
  }

  // A rough spawn: the first land point on a spiral around the origin.
  function findSpawn() {
    let x = 0;
    let z = 0;
    for (let r = 0; r <= 95; r++) {
      const a = r * 0.7;
      const px = Math.round(Math.cos(a) * r * 48);
      const pz = Math.round(Math.sin(a) * r * 48);
      if (!WATER.has(biomeAt(px, pz))) {
        x = px;
        z = pz;
        break;
      }
    }
    return { x, z };
  }

  function gotoSpawn() {
    const p = findSpawn();
    SM.cx = p.x;
    SM.cz = p.z;
    SM.pin = p;
    setXZ(p.x, p.z);
    requestDraw();
  }

  function randomSeed() {
    const t = String(Math.floor(Math.random() * 1e12) - 5e11);
    useSeed(t);
  }

  function pickList(items) {
    return '<div class="sm-picks">' + items.map((it, i) =>
      '<button class="sm-pick" data-i="' + i + '"><b>' + esc(it.title) + '</b><span class="hint">' + esc(it.sub) + '</span></button>').join('') + '</div>';
  }

  function bindPicks(body, fn) {
    body.querySelectorAll('.sm-pick').forEach((b) => {
      b.onclick = () => fn(Number(b.dataset.i));
    });
  }

  function showHistory() {
    const list = readHistory();
    if (!list.length) {
      toast('还没有历史种子');
      return;
    }
    const body = openModal('历史种子', pickList(list.map((s) => ({ title: s, sub: '点一下就用这个种子' }))), '');
    bindPicks(body, (i) => {
      useSeed(list[i]);
      closeModal();
    });
  }

  async function importWorlds() {
    let worlds;
    try {
      const r = await api('/seedmap/worlds');
      worlds = Array.isArray(r && r.worlds) ? r.worlds : [];
    } catch (e) {
      toast((e && e.message) || '读取存档失败', 'err');
      return;
    }
    if (!worlds.length) {
      toast('没有找到存档（.minecraft/saves 是空的）');
      return;
    }
    const str = (v) => (v === undefined || v === null ? '' : String(v));
    const items = worlds.map((w) => ({
      title: str(w.name),
      sub: '种子 ' + str(w.seed) + (str(w.version) ? ' · ' + str(w.version) : ''),
    }));
    const body = openModal('导入存档种子', pickList(items), '');
    bindPicks(body, (i) => {
      useSeed(str(worlds[i].seed));
      closeModal();
    });
  }

  function fillVersions() {
    const sel = el('smVersion');
    if (!sel || SM.versionsFilled) return;
    sel.innerHTML = VERSIONS.map((v) => '<option value="' + v + '">' + v + '</option>').join('');
    sel.value = SM.version;
    SM.versionsFilled = true;
  }

  function setDimension(dim) {
    SM.dim = dim;
    cache.clear();
    SM.active = STRUCTS.filter((k) => k.dim === dim).slice(0, 6).map((k) => k.id);
    SM.hover = null;
    buildStructList();
    requestDraw();
  }

  function buildStructList() {
    const box = el('smStructList');
    const pick = el('smStructPick');
    const kinds = STRUCTS.filter((k) => k.dim === SM.dim);
    if (box) {
      box.innerHTML = kinds.filter((k) => SM.active.includes(k.id)).map((k) =>
        '<div class="sm-struct" data-id="' + k.id + '"><i style="background:' + k.colour + '"></i><span>' + k.name +
        '</span><button class="sm-x" data-id="' + k.id + '" title="移除">×</button></div>').join('');
      box.querySelectorAll('.sm-x').forEach((b) => {
        b.onclick = () => {
          SM.active = SM.active.filter((id) => id !== b.dataset.id);
          buildStructList();
          requestDraw();
        };
      });
    }
    if (pick) {
      pick.innerHTML = '<option value="">选择结构…</option>' + kinds.filter((k) => !SM.active.includes(k.id))
        .map((k) => '<option value="' + k.id + '">' + k.name + '</option>').join('');
    }
  }

  function addStruct() {
    const pick = el('smStructPick');
    const id = pick ? pick.value : '';
    if (!id) {
      toast('先在上面选一个结构');
      return;
    }
    if (!SM.active.includes(id)) SM.active.push(id);
    buildStructList();
    requestDraw();
  }

  function bindControls() {
    const on = (id, ev, fn) => {
      const e = el(id);
      if (e) e.addEventListener(ev, fn);
    };
    on('smSeed', 'keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      applySeedField();
    });
    on('smRandom', 'click', randomSeed);
    on('smHistory', 'click', showHistory);
    on('smImport', 'click', importWorlds);
    on('smGo', 'click', goTo);
    on('smTP', 'click', copyTP);
    on('smSpawn', 'click', gotoSpawn);
    on('smRefresh', 'click', applySeedField);
    on('smZoomIn', 'click', () => zoom(0.7));
    on('smZoomOut', 'click', () => zoom(1.45));
    on('smVersion', 'change', (ev) => {
      SM.version = ev.target.value;
      SM.versionNum = versionNumber(SM.version);
      requestDraw();
    });
    on('smEdition', 'change', (ev) => {
      SM.edition = ev.target.value === 'bedrock' ? 'bedrock' : 'java';
      if (SM.edition === 'bedrock') toast('基岩版种子的群系分布与 Java 版不同，这里只做近似');
    });
    on('smDim', 'change', (ev) => setDimension(ev.target.value));
    const layer = (id, key) => on(id, 'change', (ev) => {
      SM.layers[key] = !!ev.target.checked;
      requestDraw();
    });
    layer('smLayerShade', 'shade');
    layer('smLayerBiome', 'biome');
    layer('smLayerStruct', 'structures');
    on('smStructAdd', 'click', addStruct);
  }

  function initSeedMap() {
    canvas = el('smCanvas');
    if (!canvas) return;
    fillVersions();
    if (!SM.started) {
      SM.started = true;
      SM.noise = noiseSeed(SM.seedText);
      bindCanvas();
      showHistoryCount();
      buildStructList();
    }
    sizeCanvas();
    if (!SM.resizeBound) {
      SM.resizeBound = true;
      window.addEventListener('resize', onResize);
    }
    requestDraw();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindControls);
  else bindControls();

  window.initSeedMap = initSeedMap;
  window.SeedMap = {
    state: SM,
    STRUCTS,
    BIOMES,
    noiseSeed,
    rand2,
    versionNumber,
    biomeAt,
    biomeName,
    placeStructures,
    findSpawn,
    applySeed,
    drawNow,
    view,
    worldToScreen,
    screenToWorld,
    cacheSize: () => cache.size,
  };
})();
