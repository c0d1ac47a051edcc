// Draws the interface's own pictures (logo, team card, default skin, the
// built-in instance icons) as PNG files. Run by hand after changing a
// drawing: node ui/.tools/draw-images.mjs
// The folder starts with a dot, so the embedded interface leaves it out.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// ---- PNG writer (8-bit RGBA, no interlace)
const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(w, h, rgba) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- a small canvas with anti-aliased shapes (4x4 supersampling)
class Canvas {
  constructor(w, h) { this.w = w; this.h = h; this.px = new Float64Array(w * h * 4); }
  // inside(x, y) -> bool in pixel units; color(x, y) -> [r, g, b, a]
  fill(inside, color) {
    const n = 4;
    for (let y = 0; y < this.h; y++) {
      for (let x = 0; x < this.w; x++) {
        let hits = 0;
        for (let sy = 0; sy < n; sy++) for (let sx = 0; sx < n; sx++) if (inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n)) hits++;
        if (!hits) continue;
        const [r, g, b, a = 1] = typeof color === 'function' ? color(x + 0.5, y + 0.5) : color;
        this.blend(x, y, r, g, b, a * hits / (n * n));
      }
    }
  }
  blend(x, y, r, g, b, a) {
    const i = (y * this.w + x) * 4, p = this.px;
    const da = p[i + 3], oa = a + da * (1 - a);
    if (oa <= 0) return;
    p[i] = (r * a + p[i] * da * (1 - a)) / oa;
    p[i + 1] = (g * a + p[i + 1] * da * (1 - a)) / oa;
    p[i + 2] = (b * a + p[i + 2] * da * (1 - a)) / oa;
    p[i + 3] = oa;
  }
  rect(x0, y0, x1, y1, c) {
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) this.blend(x, y, ...c, 1);
  }
  buffer() {
    const out = Buffer.alloc(this.w * this.h * 4);
    for (let i = 0; i < this.px.length; i++) out[i] = Math.round(Math.max(0, Math.min(1, i % 4 === 3 ? this.px[i] : this.px[i] / 255)) * 255);
    // colours are kept 0..255, alpha 0..1
    for (let i = 0; i < this.px.length; i += 4) {
      out[i] = Math.round(Math.max(0, Math.min(255, this.px[i])));
      out[i + 1] = Math.round(Math.max(0, Math.min(255, this.px[i + 1])));
      out[i + 2] = Math.round(Math.max(0, Math.min(255, this.px[i + 2])));
    }
    return out;
  }
}
const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const roundRect = (x0, y0, x1, y1, r) => (x, y) => {
  const cx = Math.max(x0 + r, Math.min(x1 - r, x)), cy = Math.max(y0 + r, Math.min(y1 - r, y));
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
};
const circle = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, r0, r1) => (x, y) => { const d = (x - cx) ** 2 + (y - cy) ** 2; return d <= r1 * r1 && d >= r0 * r0; };
// A leaf: the overlap of two discs.
const leaf = (ax, ay, bx, by, bulge) => {
  const mx = (ax + bx) / 2, my = (ay + by) / 2, dx = bx - ax, dy = by - ay, len = Math.hypot(dx, dy);
  const nx = -dy / len, ny = dx / len, half = len / 2, r = (half * half + bulge * bulge) / (2 * bulge), off = r - bulge;
  const c1 = circle(mx + nx * off, my + ny * off, r), c2 = circle(mx - nx * off, my - ny * off, r);
  return (x, y) => c1(x, y) && c2(x, y);
};
const segment = (ax, ay, bx, by, w) => (x, y) => {
  const dx = bx - ax, dy = by - ay, t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (w / 2) ** 2;
};

function write(rel, canvas) {
  const file = path.join(ui, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, png(canvas.w, canvas.h, canvas.buffer()));
  console.log('wrote', rel);
}

// ---- the logo: a halved pomelo on a rose tile
function drawLogo(size) {
  const c = new Canvas(size, size), s = size / 256;
  const rose = hex('#f2a8ad'), clay = hex('#c8566a');
  c.fill(roundRect(8 * s, 8 * s, 248 * s, 248 * s, 56 * s), (x, y) => mix(rose, clay, (x + y) / (2 * size)));
  c.fill(circle(128 * s, 140 * s, 78 * s), [255, 247, 232]);
  c.fill(circle(128 * s, 140 * s, 66 * s), [255, 205, 150]);
  for (let k = 0; k < 8; k++) {
    const a = (k / 8) * Math.PI * 2 + Math.PI / 8;
    c.fill(segment(128 * s, 140 * s, (128 + Math.cos(a) * 66) * s, (140 + Math.sin(a) * 66) * s, 6 * s), [255, 247, 232]);
  }
  c.fill(circle(128 * s, 140 * s, 10 * s), [255, 247, 232]);
  c.fill(leaf(132 * s, 66 * s, 196 * s, 34 * s, 20 * s), hex('#6fd3b0'));
  c.fill(segment(126 * s, 70 * s, 140 * s, 56 * s, 8 * s), hex('#3f8f6f'));
  return c;
}

// ---- the team card: three blocky friends
function drawTeam(size) {
  const c = new Canvas(size, size), s = size / 192;
  c.fill(roundRect(0, 0, size, size, 36 * s), (x, y) => mix(hex('#3a2a35'), hex('#6a3b4a'), y / size));
  c.fill(circle(150 * s, 40 * s, 18 * s), [255, 220, 170, 0.9]);
  const friend = (cx, top, w, skin, hair, shirt) => {
    c.fill(roundRect((cx - w) * s, (top + w * 2.1) * s, (cx + w) * s, 192 * s, 10 * s), hex(shirt));
    c.fill(roundRect((cx - w * 0.8) * s, top * s, (cx + w * 0.8) * s, (top + w * 1.6) * s, 6 * s), hex(skin));
    c.fill(roundRect((cx - w * 0.8) * s, top * s, (cx + w * 0.8) * s, (top + w * 0.45) * s, 4 * s), hex(hair));
    c.fill(roundRect((cx - w * 0.45) * s, (top + w * 0.8) * s, (cx - w * 0.2) * s, (top + w * 1.05) * s, 1.5 * s), [40, 30, 40]);
    c.fill(roundRect((cx + w * 0.2) * s, (top + w * 0.8) * s, (cx + w * 0.45) * s, (top + w * 1.05) * s, 1.5 * s), [40, 30, 40]);
  };
  friend(52, 78, 26, '#f1c7a5', '#5b3a2e', '#6ab7f0');
  friend(140, 78, 26, '#e9b48f', '#2e2430', '#8fd18a');
  friend(96, 64, 30, '#f6d2b4', '#c8566a', '#f2a8ad');
  return c;
}

// ---- the default skin (64 x 64, classic arms), our own simple character
function drawSkin() {
  const c = new Canvas(64, 64);
  const skin = hex('#e8b894'), skinDark = hex('#d49f7b'), hair = hex('#4a3226'), shirt = hex('#4f9fd8'), shirtDark = hex('#3d82b5');
  const pants = hex('#3b3f6b'), shoe = hex('#3a3a3a'), eye = hex('#2b5fa8'), white = [250, 250, 250], mouth = hex('#a86a58');
  // head: top, bottom, right, front, left, back (8 x 8 each)
  c.rect(8, 0, 16, 8, hair); c.rect(16, 0, 24, 8, skinDark);
  c.rect(0, 8, 8, 16, skin); c.rect(8, 8, 16, 16, skin); c.rect(16, 8, 24, 16, skin); c.rect(24, 8, 32, 16, hair);
  c.rect(0, 8, 8, 11, hair); c.rect(16, 8, 24, 11, hair);
  // face
  c.rect(8, 8, 16, 10, hair); c.rect(8, 10, 9, 11, hair); c.rect(15, 10, 16, 11, hair);
  c.rect(9, 12, 10, 13, white); c.rect(10, 12, 11, 13, eye); c.rect(13, 12, 14, 13, eye); c.rect(14, 12, 15, 13, white);
  c.rect(11, 13, 13, 14, skinDark); c.rect(10, 14, 14, 15, mouth);
  // body
  c.rect(20, 16, 28, 20, shirtDark); c.rect(28, 16, 36, 20, shirtDark);
  c.rect(16, 20, 20, 32, shirt); c.rect(20, 20, 28, 32, shirt); c.rect(28, 20, 32, 32, shirt); c.rect(32, 20, 40, 32, shirtDark);
  // right arm and right leg
  c.rect(44, 16, 52, 20, skin); c.rect(40, 20, 56, 32, skin); c.rect(40, 20, 56, 24, shirt);
  c.rect(4, 16, 12, 20, pants); c.rect(0, 20, 16, 32, pants); c.rect(0, 30, 16, 32, shoe);
  // left arm and left leg (their own areas in the 64 x 64 layout)
  c.rect(36, 48, 44, 52, skin); c.rect(32, 52, 48, 64, skin); c.rect(32, 52, 48, 56, shirt);
  c.rect(20, 48, 28, 52, pants); c.rect(16, 52, 32, 64, pants); c.rect(16, 62, 32, 64, shoe);
  return c;
}

// ---- the built-in instance icons: a small block seen from above, 64 x 64.
// Each face is a 16 x 16 grid of texels; a block gives the colour of texel
// (u, v) of its top, left (front) and right faces.
const ICON = 64;
// A repeatable noise in 0..1 for a texel and a seed.
function hash(u, v, seed) {
  let h = (u * 374761393 + v * 668265263 + seed * 2147483647) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}
const pick = (colors, t) => colors[Math.min(colors.length - 1, Math.floor(t * colors.length))];
const speckle = (colors, seed) => (u, v) => pick(colors, hash(u, v, seed));
const edge = (u, v) => u === 0 || v === 0 || u === 15 || v === 15;
// A framed metal or gem block: a darker rim, a light corner, noise inside.
const framed = (rim, body, light, seed) => (u, v) => {
  if (edge(u, v)) return rim;
  if ((u === 1 || v === 1) && u + v < 12) return light;
  return pick(body, hash(u, v, seed));
};
const planks = (colors, dark, seed) => (u, v) => {
  if (v % 4 === 3) return dark;
  const board = Math.floor(v / 4);
  if ((u + board * 5) % 16 === 0) return dark;
  return pick(colors, hash(Math.floor(u / 2), v, seed + board));
};
const rings = (colors) => (u, v) => {
  const d = Math.max(Math.abs(u - 7.5), Math.abs(v - 7.5));
  return colors[Math.floor(d / 2) % colors.length];
};
const carved = (base, hole) => (u, v) => {
  const eye = v >= 4 && v <= 6 && ((u >= 3 && u <= 5) || (u >= 10 && u <= 12));
  const nose = v === 8 && u >= 7 && u <= 8;
  const mouth = (v === 10 && u >= 3 && u <= 12) || (v === 11 && u >= 4 && u <= 11 && u % 3 !== 0);
  return eye || nose || mouth ? hole : base(u, v);
};
const pumpkinSide = (u, v) => (u % 4 === 0 ? hex('#b8600e') : pick([hex('#e0801a'), hex('#e88c22'), hex('#d9781a')], hash(u, v, 41)));
const pumpkinTop = (u, v) => {
  if (u >= 7 && u <= 8 && v >= 6 && v <= 9) return hex('#6b4a1f');
  return Math.max(Math.abs(u - 7.5), Math.abs(v - 7.5)) > 6.5 ? hex('#c8701a') : pick([hex('#d9801e'), hex('#e48c26')], hash(u, v, 43));
};
const bark = (u, v) => pick(u % 3 === 0 ? [hex('#4a3520'), hex('#533b23')] : [hex('#6b4e2e'), hex('#755634'), hex('#5f4428')], hash(u, Math.floor(v / 3), 61));
const oakTop = (u, v) => {
  const d = Math.max(Math.abs(u - 7.5), Math.abs(v - 7.5));
  if (d > 6.5) return bark(u, v);
  return Math.floor(d) % 2 ? hex('#b38a55') : hex('#c9a26a');
};
const books = (u, v) => {
  if (v < 2 || v > 13 || v === 7 || v === 8) return v === 7 || v === 8 ? hex('#7a5a32') : hex('#a47d4a');
  const palette = [hex('#8c2f2f'), hex('#2f5a8c'), hex('#3f7a3a'), hex('#8c6f2f'), hex('#5a3a7a'), hex('#2f7a73')];
  const shelf = v < 7 ? 0 : 1;
  const book = Math.floor((u + shelf * 2) / 2);
  const c = palette[(book * 7 + shelf * 3) % palette.length];
  return (u + shelf * 2) % 2 === 1 && hash(book, shelf, 71) > 0.6 ? mix(c, [0, 0, 0], 0.35) : c;
};
const command = (u, v) => {
  if (edge(u, v)) return hex('#6e4a2e');
  if (u >= 4 && u <= 11 && v >= 4 && v <= 11) {
    if (u === 4 || u === 11 || v === 4 || v === 11) return hex('#9aa0a6');
    return (u + v) % 4 === 0 ? hex('#d6d9dc') : hex('#b8bcc0');
  }
  return pick([hex('#c87a3c'), hex('#d08545'), hex('#bd7236')], hash(u, v, 81));
};
const glow = (u, v) => pick([hex('#f7d77a'), hex('#f0c050'), hex('#fbe69a'), hex('#c88a30'), hex('#e8b040')], hash(u, v, 91));
const sponge = (u, v) => {
  const hole = hash(Math.floor(u / 2), Math.floor(v / 2), 101) > 0.78;
  return hole ? hex('#a89a2e') : pick([hex('#d8cd4c'), hex('#cfc343'), hex('#e0d65a')], hash(u, v, 103));
};
const grassTop = speckle([hex('#5f9e3a'), hex('#6cae42'), hex('#57913a'), hex('#74b84a')], 1);
const dirt = speckle([hex('#8a5d3b'), hex('#7a5133'), hex('#966a45'), hex('#6e4a2e')], 2);
const grassSide = (u, v) => (v < 3 || (v === 3 && hash(u, 0, 3) > 0.45) ? grassTop(u, v) : dirt(u, v));

const BLOCKS = {
  草方块: { top: grassTop, side: grassSide },
  钻石块: { all: framed(hex('#2aa8a0'), [hex('#6fe6dc'), hex('#8cf0e6'), hex('#5fd8cf')], hex('#e6fffc'), 11) },
  黄金块: { all: framed(hex('#c8961e'), [hex('#f8d84a'), hex('#fbe36a'), hex('#f0cc3a')], hex('#fff8c8'), 12) },
  铁块: { all: framed(hex('#a8a8a8'), [hex('#dcdcdc'), hex('#e6e6e6'), hex('#d0d0d0')], hex('#ffffff'), 13) },
  红石块: { all: framed(hex('#8a1208'), [hex('#c8200e'), hex('#b01a0c'), hex('#e03a22')], hex('#ff7a5a'), 14) },
  绿宝石块: { all: framed(hex('#1a8a3e'), [hex('#3ed66a'), hex('#52e07c'), hex('#2fc25a')], hex('#c8ffd8'), 15) },
  青金石块: { all: framed(hex('#1a3a8a'), [hex('#2a5ac8'), hex('#3468d8'), hex('#1f4cb0'), hex('#6a8ee8')], hex('#a8c0ff'), 16) },
  下合金块: { all: framed(hex('#2a2426'), [hex('#4a4244'), hex('#443c3e'), hex('#524a4a')], hex('#6e6466'), 17) },
  石英块: { all: framed(hex('#d6cfc6'), [hex('#eee9e2'), hex('#f2eee8'), hex('#e8e2da')], hex('#ffffff'), 18) },
  基岩: { all: speckle([hex('#2e2e2e'), hex('#565656'), hex('#7a7a7a'), hex('#3e3e3e'), hex('#9a9a9a')], 19) },
  黑曜石: { all: speckle([hex('#140e1e'), hex('#1e1430'), hex('#2a1c44'), hex('#0e0a16'), hex('#3c2a5e')], 20) },
  南瓜: { top: pumpkinTop, side: pumpkinSide },
  南瓜灯: { top: pumpkinTop, left: carved(pumpkinSide, hex('#ffd24a')), right: pumpkinSide },
  蜂蜜块: { all: framed(hex('#d8861a'), [hex('#f4b02e'), hex('#f8bc3e'), hex('#eea424')], hex('#ffe08a'), 21) },
  海绵: { all: sponge },
  萤火石: { all: glow },
  书架: { top: planks([hex('#b8905a'), hex('#a8824e')], hex('#7a5a32'), 31), side: books },
  命令方块: { all: command },
  标靶: { top: speckle([hex('#e8dcc0'), hex('#dccfb0')], 51), side: rings([hex('#f2ece6'), hex('#c8302a'), hex('#f2ece6'), hex('#c8302a')]) },
  樱花木: { all: planks([hex('#f0c8c8'), hex('#e8b8bc'), hex('#f4d2d0')], hex('#c88c96'), 33) },
  橡木原木: { top: oakTop, side: bark },
};

function drawIcon(block) {
  const c = new Canvas(ICON, ICON);
  const top = block.top || block.all, left = block.left || block.side || block.all, right = block.right || block.side || block.all;
  // Corners of the block: L(eft), T(op), R(ight), C(entre front), then 30 down.
  const L = [5, 18], T = [32, 4.5], R = [59, 18], C = [32, 31.5], H = 28;
  // A face spanned from origin o by axes a (u) and b (v); the texel under a point.
  const face = (o, a, b, texel, shade) => {
    const det = a[0] * b[1] - a[1] * b[0];
    const uv = (x, y) => {
      const dx = x - o[0], dy = y - o[1];
      return [(dx * b[1] - dy * b[0]) / det, (a[0] * dy - a[1] * dx) / det];
    };
    c.fill((x, y) => { const [u, v] = uv(x, y); return u >= 0 && u < 1 && v >= 0 && v < 1; }, (x, y) => {
      const [u, v] = uv(x, y);
      const col = texel(Math.min(15, Math.floor(u * 16)), Math.min(15, Math.floor(v * 16)));
      return col.map((ch) => ch * shade);
    });
  };
  face(L, [T[0] - L[0], T[1] - L[1]], [C[0] - L[0], C[1] - L[1]], top, 1);
  face(L, [C[0] - L[0], C[1] - L[1]], [0, H], left, 0.82);
  face(C, [R[0] - C[0], R[1] - C[1]], [0, H], right, 0.64);
  return c;
}

write('assets/img/logo.png', drawLogo(256));
write('assets/team/team.png', drawTeam(192));
write('assets/skins/official/steve-classic.png', drawSkin());
for (const [name, block] of Object.entries(BLOCKS)) write('assets/icons/' + name + '.png', drawIcon(block));
