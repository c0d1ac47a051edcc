'use strict';
// The skin page and its 2D player renderer. SkinRender draws a flat figure
// from a skin texture on a canvas: the fallback where the web view has no
// WebGL, and always the renderer of the small library tiles.

const SkinRender = (() => {
  const images = new Map();

  // One image per address for the page's life; a failed load is kept too,
  // as null, so a broken address is not asked again on every frame.
  function load(src) {
    if (!src) return Promise.resolve(null);
    if (images.has(src)) return images.get(src);
    const p = new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth > 0 ? img : null);
      img.onerror = () => resolve(null);
      img.src = src;
    });
    images.set(src, p);
    return p;
  }

  const REST_TILT = 0.02 * Math.PI;

  function poseAt(anim, time) {
    const t = Number(time) || 0;
    const p = { legL: 0, legR: 0, armL: 0, armR: 0, liftL: 0, liftR: 0, bob: 0, headBob: 0, lean: 0, tiltL: REST_TILT, tiltR: -REST_TILT };
    if (anim === 'idle') {
      const w = 1.5 * t;
      p.armL = 0.04 * Math.sin(w);
      p.armR = 0.04 * Math.sin(w);
      p.bob = 0.05 * Math.sin(w);
      p.headBob = 0.03 * Math.sin(w);
      p.tiltL += 0.018 * Math.sin(w);
      p.tiltR -= 0.018 * Math.sin(w);
    } else if (anim === 'walk' || anim === 'run') {
      const run = anim === 'run';
      const w = (run ? 12 : 6) * t;
      const leg = run ? 1.0 : 0.55, arm = run ? 1.15 : 0.45, lift = run ? 2.0 : 1.1;
      p.legL = leg * Math.sin(w);
      p.legR = leg * Math.sin(w + Math.PI);
      p.armL = arm * Math.sin(w + Math.PI);
      p.armR = arm * Math.sin(w);
      p.liftL = lift * Math.max(0, Math.sin(w));
      p.liftR = lift * Math.max(0, Math.sin(w + Math.PI));
      p.bob = (run ? 0.42 : 0.1) * Math.sin(2 * w);
      p.headBob = (run ? 0.1 : 0.04) * Math.sin(2 * w);
      if (run) {
        p.lean = 0.05;
        p.tiltL += 0.05;
        p.tiltR -= 0.05;
      }
    }
    return p;
  }

  // Each row: kind, side, base rect [x, y, w, h], place [x, y], overlay [x, y], pivot [x, y].
  function partsOf(view, slim) {
    const A = slim ? 3 : 4, X = slim ? 1 : 0;
    if (view === 'side') {
      return [
        // Seen from the right, the left leg is behind the right one: it is
        // drawn first, showing its inner side.
        ['leg', 'l', [16, 52, 4, 12], [6, 20], [0, 52], [8, 20]],
        ['leg', 'r', [0, 20, 4, 12], [6, 20], [0, 36], [8, 20]],
        ['body', '', [16, 20, 4, 12], [6, 8], [16, 36], null],
        ['arm', 'r', [40, 20, 4, 12], [6, 8], [40, 36], [8, 8]],
        ['head', '', [0, 8, 8, 8], [4, 0], [32, 8], null],
      ];
    }
    const front = [
      ['arm', 'r', [44, 20, A, 12], [X, 8], [44, 36], [X + A / 2, 8]],
      ['leg', 'r', [4, 20, 4, 12], [4, 20], [4, 36], [6, 20]],
      ['leg', 'l', [20, 52, 4, 12], [8, 20], [4, 52], [10, 20]],
      ['body', '', [20, 20, 8, 12], [4, 8], [20, 36], null],
      ['arm', 'l', [36, 52, A, 12], [12, 8], [52, 52], [12 + A / 2, 8]],
      ['head', '', [8, 8, 8, 8], [4, 0], [40, 8], null],
    ];
    if (view !== 'back') return front;
    // From behind, each part shows the face that lies this far to the right
    // of its front one in the texture (past the front and the inner side: a
    // slim arm's faces are 3 wide, so 3 + 4), and left and right trade
    // names; the limbs keep their spots, so each arm and leg is drawn where
    // its other one was: the player's right side is now on the right.
    const BACK_SHIFT = { arm: A + 4, leg: 8, body: 12, head: 16 };
    const other = (side) => (side === 'l' ? 'r' : side === 'r' ? 'l' : side);
    return front.map(([kind, side, base, place, over, pivot]) => {
      const d = BACK_SHIFT[kind];
      const spot = kind === 'arm' || kind === 'leg' ? front.find((r) => r[0] === kind && r[1] === other(side)) : null;
      return [kind, other(side), [base[0] + d, base[1], base[2], base[3]], spot ? spot[3] : place, [over[0] + d, over[1]], spot ? spot[5] : pivot];
    });
  }

  // The old 64×32 layout has no left limbs and no overlays below the head.
  // The game reads such a skin as a square one whose left leg and arm are
  // its right ones mirrored face by face, with an opaque base layer and,
  // when the hat layer has no see-through pixel, no hat; the figure is drawn
  // from that square texture, so the back of a left limb shows its back.
  const LEGACY_COPIES = [
    [4, 16, 16, 32, 4, 4], [8, 16, 16, 32, 4, 4], [0, 20, 24, 32, 4, 12], [4, 20, 16, 32, 4, 12],
    [8, 20, 8, 32, 4, 12], [12, 20, 16, 32, 4, 12], [44, 16, -8, 32, 4, 4], [48, 16, -8, 32, 4, 4],
    [40, 20, 0, 32, 4, 12], [44, 20, -8, 32, 4, 12], [48, 20, -16, 32, 4, 12], [52, 20, -8, 32, 4, 12],
  ];
  const squared = new WeakMap();
  function texW(img) { return img.naturalWidth || img.width; }
  function texH(img) { return img.naturalHeight || img.height; }
  function squareTexture(img) {
    const w = texW(img), h = texH(img);
    if (w !== 2 * h || w % 64) return img;
    if (squared.has(img)) return squared.get(img);
    const u = w / 64;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = w;
    const g = c.getContext('2d');
    g.imageSmoothingEnabled = false;
    g.drawImage(img, 0, 0);
    for (const [x, y, dx, dy, cw, ch] of LEGACY_COPIES) {
      g.save();
      g.translate((x + dx + cw) * u, (y + dy) * u);
      g.scale(-1, 1);
      g.drawImage(img, x * u, y * u, cw * u, ch * u, 0, 0, cw * u, ch * u);
      g.restore();
    }
    try {
      const d = g.getImageData(0, 0, w, w);
      const px = d.data;
      const setAlpha = (x0, y0, x1, y1, a) => {
        for (let y = y0 * u; y < y1 * u; y++) for (let x = x0 * u; x < x1 * u; x++) px[(y * w + x) * 4 + 3] = a;
      };
      setAlpha(0, 0, 32, 16, 255);
      let clear = false;
      for (let y = 0; y < 32 * u && !clear; y++) for (let x = 32 * u; x < 64 * u && !clear; x++) clear = px[(y * w + x) * 4 + 3] < 128;
      if (!clear) setAlpha(32, 0, 64, 16, 0);
      setAlpha(0, 16, 64, 32, 255);
      setAlpha(16, 48, 48, 64, 255);
      g.putImageData(d, 0, 0);
    } catch (e) {
      // A picture from another origin cannot be read back; its layout is
      // right all the same.
    }
    squared.set(img, c);
    return c;
  }

  function blit(ctx, img, unit, r, dx, dy, dw, dh) {
    const sx = r.x * unit, sy = r.y * unit, sw = r.w * unit, sh = r.h * unit;
    if (sx < 0 || sy < 0 || sx + sw > texW(img) || sy + sh > texH(img)) return;
    ctx.drawImage(img, sx, sy, sw, sh, dx, dy, dw, dh);
  }

  async function draw(canvas, opts = {}) {
    const o = { skin: '', cape: '', view: 'front', zoom: 1, slim: false, capeOn: false, pad: 0.8, anim: 'static', time: 0, ...opts };
    const ctx = canvas.getContext('2d');
    const seq = (canvas.__skinSeq = (canvas.__skinSeq || 0) + 1);
    const [picture, capeImg] = await Promise.all([load(o.skin), o.capeOn ? load(o.cape) : Promise.resolve(null)]);
    // A later call owns the canvas now.
    if (canvas.__skinSeq !== seq) return false;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = false;
    if (!picture) return false;
    const img = squareTexture(picture);
    const W = canvas.width, H = canvas.height;
    const s = Math.min((W * 0.66) / 16, (H * o.pad) / 32) * (Number(o.zoom) || 1);
    const left = W / 2 - 8 * s, top = H / 2 - 16 * s;
    const unit = texW(img) / 64;
    const pose = poseAt(o.anim, o.time);
    const side = o.view === 'side';
    const armGain = side ? 1 : 0.34, legGain = side ? 1 : 0.15;

    ctx.save();
    ctx.translate(0, pose.bob * s);
    if (pose.lean) {
      ctx.translate(W / 2, top + 32 * s);
      ctx.rotate(pose.lean);
      ctx.translate(-W / 2, -(top + 32 * s));
    }
    for (const [kind, sideKey, base, place, over, pivot] of partsOf(o.view, !!o.slim)) {
      const w = base[2], h = base[3];
      let angle = 0, lift = 0;
      if (kind === 'arm') angle = (sideKey === 'l' ? pose.armL : pose.armR) * armGain + (sideKey === 'l' ? pose.tiltL : pose.tiltR);
      if (kind === 'leg') {
        angle = (sideKey === 'l' ? pose.legL : pose.legR) * legGain;
        if (!side) lift = sideKey === 'l' ? pose.liftL : pose.liftR;
      }
      if (kind === 'head') lift = pose.headBob;
      ctx.save();
      if (lift) ctx.translate(0, -lift * s);
      if (pivot && angle) {
        const px = left + pivot[0] * s, py = top + pivot[1] * s;
        ctx.translate(px, py);
        ctx.rotate(angle);
        ctx.translate(-px, -py);
      }
      const dx = left + place[0] * s, dy = top + place[1] * s;
      blit(ctx, img, unit, { x: base[0], y: base[1], w, h }, dx, dy, w * s, h * s);
      blit(ctx, img, unit, { x: over[0], y: over[1], w, h }, dx, dy, w * s, h * s);
      ctx.restore();
    }
    if (o.capeOn && capeImg && o.view === 'back') {
      const cu = capeImg.naturalWidth / 64;
      ctx.drawImage(capeImg, 1 * cu, 1 * cu, 10 * cu, 16 * cu, left + 3 * s, top + 7.6 * s, 10 * s, 16.4 * s);
    }
    ctx.restore();
    return true;
  }

  async function drawHead(canvas, src) {
    const img = await load(src);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = false;
    if (!img) return false;
    const u = img.naturalWidth / 64;
    ctx.drawImage(img, 8 * u, 8 * u, 8 * u, 8 * u, 0, 0, canvas.width, canvas.height);
    if (40 * u + 8 * u <= img.naturalWidth) ctx.drawImage(img, 40 * u, 8 * u, 8 * u, 8 * u, 0, 0, canvas.width, canvas.height);
    return true;
  }

  return { draw, drawHead, load, poseAt, partsOf, squareTexture };
})();
window.SkinRender = SkinRender;

// ---------------------------------------------------------------- the page

const OFFICIAL_DIR = 'assets/skins/official/';
const OFFICIAL_SKINS = [
  { id: 'steve', name: 'Steve', model: 'classic' },
  { id: 'alex', name: 'Alex', model: 'slim' },
  { id: 'ari', name: 'Ari', model: 'classic' },
  { id: 'efe', name: 'Efe', model: 'slim' },
  { id: 'kai', name: 'Kai', model: 'slim' },
  { id: 'makena', name: 'Makena', model: 'classic' },
  { id: 'noor', name: 'Noor', model: 'classic' },
  { id: 'sunny', name: 'Sunny', model: 'slim' },
  { id: 'zuri', name: 'Zuri', model: 'slim' },
];

function officialVariants(id) {
  return { classic: OFFICIAL_DIR + id + '-classic.png', slim: OFFICIAL_DIR + id + '-slim.png' };
}

const SKIN = {
  view: 'front', anim: 'static', zoom: 1,
  base: OFFICIAL_DIR + 'steve-classic.png', src: OFFICIAL_DIR + 'steve-classic.png',
  variants: null, detected: null, model: 'classic',
  cape: '', capeOn: false, capeID: '', capes: [],
  t0: 0, raf: 0, spin: false, spinTimer: 0, inited: false, webgl: null, preparing: null, prepared: null,
  cooldown: 0, cooldownTimer: 0, bound: {},
};
let MY_SKINS = [];

function normModel(m) { return String(m || '').toLowerCase() === 'slim' ? 'slim' : 'classic'; }
function modelLabel(m) { return normModel(m) === 'slim' ? '纤细 3px' : '经典 4px'; }

function skinAccount() {
  const cfg = (S.boot && S.boot.config) || {};
  const list = Array.isArray(cfg.accounts) ? cfg.accounts : [];
  return list.find((a) => a && a.id === cfg.currentAccount) || null;
}

function skinErr(e, fallback) { return (e && e.message) || fallback; }

function setSkin(sel = {}) {
  if (sel.base) SKIN.base = sel.base;
  SKIN.variants = sel.variants || null;
  SKIN.detected = sel.detected ? normModel(sel.detected) : null;
  SKIN.model = normModel(sel.model);
  $$('#skinModels [data-model]').forEach((b) => b.classList.toggle('on', b.dataset.model === SKIN.model));
  refreshSkinSrc();
}

function refreshSkinSrc() {
  if (SKIN.variants && SKIN.variants[SKIN.model]) SKIN.src = SKIN.variants[SKIN.model];
  else if (SKIN.detected && SKIN.detected !== SKIN.model) SKIN.src = '/api/skin/variant?model=' + SKIN.model + '&src=' + encodeURIComponent(SKIN.base);
  else SKIN.src = SKIN.base;
  syncSkinModelChip();
  $$('.skin-tile').forEach((t) => t.classList.toggle('on', t.dataset.src === SKIN.base));
  drawSkin();
}

function syncSkinModelChip() {
  const chip = $('#skinModelChip');
  if (chip) chip.textContent = modelLabel(SKIN.model);
}

// Whether to try the 3D preview. A test context would cost a WebGL context
// of its own; a web view that has the API but gives no context is found out
// on the preview's own canvas, and the page falls back to the flat figure.
function hasWebGL() {
  if (SKIN.webgl === null) SKIN.webgl = typeof WebGLRenderingContext === 'function' || typeof WebGL2RenderingContext === 'function';
  return SKIN.webgl;
}

function skinPageShown() { return S.page === 'skin'; }
// The preview draws only while its page is shown in a visible window.
function skinPreviewVisible() { return skinPageShown() && document.visibilityState !== 'hidden'; }

// Stops the preview's frames (another page, a hidden window) or, when it is
// visible again, starts them and draws once more.
function pauseSkinPreview(paused) {
  const v3d = typeof SkinRender3D === 'object' && SkinRender3D ? SkinRender3D : null;
  if (paused) {
    if (SKIN.raf) { cancelAnimationFrame(SKIN.raf); SKIN.raf = 0; }
    if (v3d) v3d.setPaused(true);
    return;
  }
  if (!skinPreviewVisible()) return;
  if (v3d) v3d.setPaused(false);
  if (SKIN.inited) drawSkin();
}
document.addEventListener('visibilitychange', () => pauseSkinPreview(document.visibilityState === 'hidden'));

function drawSkin() {
  const canvas = $('#skinCanvas');
  if (!canvas) return;
  if (SKIN.raf) { cancelAnimationFrame(SKIN.raf); SKIN.raf = 0; }
  const v3d = typeof SkinRender3D === 'object' && SkinRender3D ? SkinRender3D : null;
  if (hasWebGL() && v3d) {
    if (!v3d.drawsOn(canvas) && SKIN.prepared !== canvas) {
      // The driver and the viewer come in steps of their own, apart from
      // the click that opened the page; the stage stays empty meanwhile.
      if (!SKIN.preparing) {
        SKIN.preparing = v3d.prepare(canvas).then((ok) => {
          SKIN.preparing = null;
          if (ok) SKIN.prepared = canvas;
          else SKIN.webgl = false;
          if (SKIN.inited && skinPageShown()) drawSkin();
        });
      }
      return;
    }
    try {
      v3d.setPaused(!skinPreviewVisible());
      v3d.draw(canvas, { skin: SKIN.src, view: SKIN.view, zoom: SKIN.zoom, cape: SKIN.cape, capeOn: SKIN.capeOn, anim: SKIN.anim, model: SKIN.model });
      canvas.dataset.mode = '3d';
      v3d.setAutoRotate(SKIN.spin);
      return;
    } catch {
      SKIN.webgl = false;
    }
  }
  if (canvas.dataset.mode === '3d') {
    // A canvas that held a WebGL context cannot give a 2D one: swap it.
    const fresh = document.createElement('canvas');
    fresh.id = 'skinCanvas';
    canvas.replaceWith(fresh);
    sizeSkinCanvas();
    return drawSkin();
  }
  canvas.dataset.mode = '2d';
  const frame = () => {
    SKIN.raf = 0;
    const c = $('#skinCanvas');
    if (!c) return;
    SkinRender.draw(c, {
      skin: SKIN.src, view: SKIN.view, zoom: SKIN.zoom, slim: SKIN.model === 'slim', cape: SKIN.cape, capeOn: SKIN.capeOn,
      anim: SKIN.anim, time: (performance.now() - SKIN.t0) / 1000,
    });
    if (SKIN.anim !== 'static' && skinPreviewVisible()) SKIN.raf = requestAnimationFrame(frame);
  };
  frame();
}

function sizeSkinCanvas() {
  const canvas = $('#skinCanvas');
  if (!canvas) return;
  if (canvas.dataset.mode === '3d') {
    if (typeof SkinRender3D === 'object' && SkinRender3D) SkinRender3D.resize();
    return;
  }
  const box = $('#skinStage');
  const dpr = window.devicePixelRatio || 1;
  let w = 300, h = 420;
  if (box) {
    w = Math.max(220, box.clientWidth);
    h = Math.max(260, box.clientHeight);
  }
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
}

function setSkinZoom(v) {
  const n = Math.min(150, Math.max(60, Math.round(Number(v) || 100)));
  const slider = $('#skinZoom');
  if (slider) slider.value = String(n);
  SKIN.zoom = n / 100;
  drawSkin();
}

const SPIN_VIEWS = ['front', 'side', 'back', 'side'];
function setSkinSpin(on) {
  SKIN.spin = !!on;
  const btn = $('#skinSpin');
  if (btn) {
    btn.textContent = SKIN.spin ? '停止旋转' : '自动旋转';
    btn.classList.toggle('on', SKIN.spin);
  }
  clearInterval(SKIN.spinTimer);
  SKIN.spinTimer = 0;
  const canvas = $('#skinCanvas');
  // The 3D figure (or the one still being built, which takes SKIN.spin
  // when it is drawn) turns itself.
  if (canvas && canvas.dataset.mode !== '2d' && hasWebGL() && typeof SkinRender3D === 'object' && SkinRender3D) {
    SkinRender3D.setAutoRotate(SKIN.spin);
    return;
  }
  if (!SKIN.spin) return;
  let i = Math.max(0, SPIN_VIEWS.indexOf(SKIN.view));
  SKIN.spinTimer = setInterval(() => {
    if (!skinPageShown()) { setSkinSpin(false); return; }
    i = (i + 1) % SPIN_VIEWS.length;
    SKIN.view = SPIN_VIEWS[i];
    markSkinView();
    drawSkin();
  }, 1600);
}

function markSkinView() {
  $$('#skinViews [data-view]').forEach((b) => b.classList.toggle('on', b.dataset.view === SKIN.view));
}

// A tile: the plain picture first, replaced by a drawn figure once it loads.
function skinTileHTML(src, name, model, extra) {
  return '<div class="skin-tile" data-src="' + esc(src) + '">' +
    '<div class="skin-fig"><img src="' + esc(src) + '" alt=""></div>' +
    nameHTML(name, 'div', 'skin-name') + '<div class="skin-model">' + esc(modelLabel(model)) + '</div>' + (extra || '') + '</div>';
}

function paintThumbs(root) {
  $$('.skin-tile', root).forEach((tile) => {
    const fig = $('.skin-fig', tile);
    if (!fig || $('canvas', fig)) return;
    const c = document.createElement('canvas');
    c.width = 76;
    c.height = 104;
    SkinRender.draw(c, { skin: tile.dataset.src, view: 'front', anim: 'static', zoom: 1, pad: 0.94, slim: tile.dataset.model === 'slim' })
      .then((ok) => { if (ok) fig.replaceChildren(c); })
      .catch(() => {});
  });
}

function buildBuiltinSkins() {
  const box = $('#skinOfficial');
  if (!box) return;
  box.innerHTML = OFFICIAL_SKINS.map((o) => skinTileHTML(officialVariants(o.id)[o.model], o.name, o.model)).join('');
  $$('.skin-tile', box).forEach((tile, i) => {
    const o = OFFICIAL_SKINS[i];
    tile.dataset.model = o.model;
    tile.onclick = () => setSkin({ base: officialVariants(o.id)[o.model], variants: officialVariants(o.id), model: o.model });
  });
  paintThumbs(box);
}

async function loadMySkins() {
  try {
    const r = await api('/skins');
    MY_SKINS = (Array.isArray(r.skins) ? r.skins : []).map((s) => ({ name: s.name, src: s.src, model: normModel(s.model) }));
    renderMySkins();
  } catch {
    /* the list stays as it was */
  }
}

function renderMySkins() {
  const box = $('#skinMine');
  if (!box) return;
  if (!MY_SKINS.length) {
    box.innerHTML = '<div class="skin-empty"><b>还没有保存的皮肤</b><p>点下面「上传皮肤」导入本地 PNG，或按玩家名从正版账号获取</p></div>';
    return;
  }
  box.innerHTML = MY_SKINS.map((s) => skinTileHTML(s.src, s.name, s.model,
    '<button class="skin-del" title="删除这个皮肤"><svg><use href="#i-trash"/></svg></button>')).join('');
  $$('.skin-tile', box).forEach((tile, i) => {
    const s = MY_SKINS[i];
    tile.dataset.model = s.model;
    tile.classList.toggle('on', s.src === SKIN.base);
    tile.onclick = () => setSkin({ base: s.src, model: s.model, detected: s.model });
    $('.skin-del', tile).onclick = (ev) => { ev.stopPropagation(); deleteMySkin(s); };
  });
  paintThumbs(box);
}

async function deleteMySkin(s) {
  const ok = await confirmBox('删除皮肤', '把皮肤「' + s.name + '」删掉？会移到回收站，还能捞回来。');
  if (!ok) return;
  closeModal();
  try {
    // The address the list gave names the file as stored (x.PNG stays x.PNG).
    const path = String(s.src || '').startsWith('/api/skins/') ? s.src.slice('/api'.length) : '/skins/' + encodeURIComponent(s.name) + '.png';
    await api(path, { method: 'DELETE' });
    MY_SKINS = MY_SKINS.filter((x) => x !== s);
    renderMySkins();
    toast('已删除', 'ok');
  } catch (e) {
    toast(skinErr(e, '删除失败'), 'err');
  }
}

function addMySkin(entry, unique) {
  if (unique && MY_SKINS.some((s) => s.src === entry.src)) return;
  MY_SKINS.unshift(entry);
}

// A skin just uploaded, downloaded or fetched: saved first in the list and shown.
function showNewSkin(name, src, model, unique) {
  const m = normModel(model);
  addMySkin({ name, src, model: m }, unique);
  showSkinLib('mine');
  setSkin({ base: src, model: m, detected: m });
  renderMySkins();
}

function showSkinLib(tab) {
  $$('#skinLibTabs [data-lib]').forEach((b) => b.classList.toggle('on', b.dataset.lib === tab));
  const mine = tab !== 'official';
  $('#skinMine').hidden = !mine;
  $('#skinOfficial').hidden = mine;
  $('#skinLibHint').textContent = mine ? '支持 64×32 / 64×64 / 高清皮肤，上传后自动保存到本地' : '官方默认皮肤，点一下即可预览（角标是它官方默认的模型）';
}

function applyAccountSkin() {
  const acc = skinAccount();
  const hint = $('#skinHint'), chip = $('#skinSrcChip');
  if (!acc) {
    if (hint) hint.textContent = '还没有账号，先到「账号」页添加一个';
    return;
  }
  const name = acc.name || '';
  const web = /^https?:\/\//i.test(acc.skinURL || '');
  if (acc.kind === 'microsoft') {
    hint.textContent = '正版账号 ' + name + ' · 可预览披风与已上传皮肤';
    chip.textContent = '微软皮肤';
  } else if (acc.kind === 'thirdparty') {
    hint.textContent = '第三方账号 ' + name + ' · 皮肤由皮肤站提供' + (web ? '' : '（还没拿到皮肤，点「获取本账号皮肤」）');
    chip.textContent = '皮肤站皮肤';
  } else {
    hint.textContent = '离线账号 ' + name + ' · 可用内置皮肤与本地皮肤，应用后单机可见';
    chip.textContent = '本地皮肤';
  }
  if (web) {
    const m = normModel(acc.skinModel);
    setSkin({ base: '/api/skin/remote?u=' + encodeURIComponent(acc.skinURL), model: m, detected: m });
  } else if (acc.kind !== 'microsoft' && acc.kind !== 'thirdparty') {
    const id = normModel(acc.skinModel) === 'slim' ? 'alex' : 'steve';
    const m = normModel(acc.skinModel);
    setSkin({ base: officialVariants(id)[m], variants: officialVariants(id), model: m });
  }
  if (acc.kind === 'microsoft') {
    $('#capeNone').hidden = true;
    $('#capeBody').hidden = false;
    loadMojangCapes();
  } else {
    $('#capeNone').hidden = false;
    $('#capeBody').hidden = true;
    SKIN.cape = '';
    SKIN.capeOn = false;
    SKIN.capeID = '';
    SKIN.capes = [];
    $('#capeChip').textContent = '不可用';
  }
}

function capeProxy(url) { return url ? '/api/skin/remote?u=' + encodeURIComponent(url) : ''; }
function capeName(c, fallback) { return (c && (c.name || c.alias)) || fallback; }

async function loadMojangCapes() {
  const acc = skinAccount();
  if (!acc || acc.kind !== 'microsoft') return;
  try {
    const r = await api('/skin/capes');
    const capes = Array.isArray(r.capes) ? r.capes : [];
    SKIN.capes = capes;
    const chosen = capes.find((c) => c.id === r.activeId) || capes.find((c) => c.active) || capes[0] || null;
    SKIN.capeID = chosen ? chosen.id || '' : '';
    SKIN.cape = chosen ? capeProxy(chosen.url) : '';
    SKIN.capeOn = !!(chosen && (chosen.active || chosen.id === r.activeId));
    renderCapeControls();
  } catch (e) {
    if (acc.capeURL && !SKIN.cape) {
      SKIN.cape = capeProxy(acc.capeURL);
      SKIN.capeOn = !!acc.capeOn;
    }
    renderCapeControls();
    const msg = skinErr(e, '').split('\\n')[0].slice(0, 80);
    $('#capeStatus').textContent = '披风同步失败，使用上次缓存：' + msg;
  }
  drawSkin();
}

function renderCapeControls() {
  const sel = $('#capeSelect'), btn = $('#capeToggle'), status = $('#capeStatus'), chip = $('#capeChip');
  if (!sel) return;
  const capes = SKIN.capes;
  if (!capes.length) {
    sel.innerHTML = '<option value="">暂无可用披风</option>';
    sel.disabled = true;
  } else {
    sel.innerHTML = capes.map((c) => '<option value="' + esc(c.id) + '"' + (c.id === SKIN.capeID ? ' selected' : '') + '>' + esc(capeName(c, 'Minecraft 披风')) + '</option>').join('');
    sel.disabled = false;
  }
  btn.textContent = SKIN.capeOn ? '隐藏披风' : '显示披风';
  btn.disabled = !capes.length || !SKIN.cape;
  chip.textContent = capes.length ? '已同步' : '不可用';
  const cur = capes.find((c) => c.id === SKIN.capeID);
  if (!capes.length) status.textContent = '该账号当前没有可用披风';
  else if (SKIN.capeOn) status.textContent = '正在显示：' + capeName(cur, '披风') + '（切到背面查看）';
  else status.textContent = '已和 Mojang 同步，点击「显示披风」预览';
}

function bindCapeControls() {
  $('#capeSelect').onchange = (ev) => {
    const c = SKIN.capes.find((x) => x.id === ev.target.value);
    if (!c) return;
    SKIN.capeID = c.id;
    SKIN.cape = capeProxy(c.url);
    SKIN.capeOn = true;
    renderCapeControls();
    drawSkin();
  };
  $('#capeToggle').onclick = () => {
    SKIN.capeOn = !SKIN.capeOn;
    renderCapeControls();
    drawSkin();
  };
}

function syncUploadButtons() {
  const btn = $('#skinUploadMojang'), hint = $('#skinCooldownHint');
  if (!btn) return;
  if (SKIN.cooldown > 0) {
    btn.disabled = true;
    btn.textContent = '冷却中 ' + SKIN.cooldown + 's';
    hint.textContent = '刚上传过，等倒计时结束再传（防止被 Mojang 限流）';
    return;
  }
  hint.textContent = '';
  const acc = skinAccount();
  const ms = !!acc && acc.kind === 'microsoft';
  btn.disabled = !ms;
  btn.textContent = ms ? '上传到 Mojang 服务器' : '需要正版账号';
}

function startSkinCooldown(sec) {
  clearInterval(SKIN.cooldownTimer);
  SKIN.cooldownTimer = 0;
  SKIN.cooldown = Math.max(0, Math.round(Number(sec) || 0));
  syncUploadButtons();
  if (SKIN.cooldown <= 0) return;
  SKIN.cooldownTimer = setInterval(() => {
    SKIN.cooldown = Math.max(0, SKIN.cooldown - 1);
    if (SKIN.cooldown === 0) { clearInterval(SKIN.cooldownTimer); SKIN.cooldownTimer = 0; }
    syncUploadButtons();
  }, 1000);
}

async function refreshSkinCooldown() {
  try {
    const r = await api('/skin/cooldown');
    startSkinCooldown(r.remaining);
  } catch {
    syncUploadButtons();
  }
}

function bindUploadMojang() {
  const btn = $('#skinUploadMojang');
  btn.onclick = async () => {
    if (SKIN.cooldown > 0) { toast('冷却中，还有 ' + SKIN.cooldown + ' 秒', 'err'); return; }
    btn.disabled = true;
    btn.textContent = '上传中…';
    const capeId = SKIN.capeID || '';
    try {
      const r = await api('/skin/mojang', { body: { src: SKIN.base, model: SKIN.model, capeId } });
      if (r.capeWarning) toast('皮肤已上传，但披风切换失败：' + r.capeWarning, 'err');
      else toast(capeId ? '皮肤和披风已同步到 Mojang 服务器' : '皮肤已上传到 Mojang 服务器', 'ok');
      loadMojangCapes();
      startSkinCooldown(r.cooldown === undefined || r.cooldown === null ? 60 : r.cooldown);
    } catch (e) {
      const msg = skinErr(e, '上传失败');
      toast(msg, 'err');
      const m = /等 (\d+) 秒/.exec(msg);
      if (m) startSkinCooldown(Number(m[1]));
      else syncUploadButtons();
    }
  };
}

function readDataURL(file) {
  return new Promise((resolve, reject) => {
    const fr = new FileReader();
    fr.onload = () => resolve(String(fr.result));
    fr.onerror = () => reject(new Error('读取文件失败'));
    fr.readAsDataURL(file);
  });
}

function bindSkinUpload() {
  const input = $('#skinFile');
  $('#skinUploadBtn').onclick = () => input.click();
  input.onchange = async () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    if (!/png$/i.test(file.name) && file.type !== 'image/png') { toast('请选择 PNG 皮肤图片', 'err'); return; }
    let data;
    try {
      data = await readDataURL(file);
    } catch {
      toast('读取文件失败', 'err');
      return;
    }
    try {
      const r = await api('/skin/upload', { body: { name: file.name.replace(/\.png$/i, ''), data } });
      showNewSkin(r.name, r.src, r.model);
      toast('皮肤已上传', 'ok');
    } catch (e) {
      toast(skinErr(e, '上传失败'), 'err');
    }
  };
}

function bindSkinDownload() {
  $('#skinDownloadBtn').onclick = () => {
    const body = openModal('下载正版玩家皮肤',
      '<label class="field-label">玩家 ID</label><input class="field wide" id="skinLookupName" placeholder="Notch" autocomplete="off" spellcheck="false">' +
      '<p class="hint">输入正版玩家名（不是邮箱），会把他的皮肤下载到本地并立即预览。</p><p class="skin-lookup-msg" id="skinLookupMsg"></p>',
      '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="go">下载</button>');
    const field = $('#skinLookupName'), msg = $('#skinLookupMsg');
    const run = async () => {
      const name = field.value.trim();
      if (!name) { toast('请输入玩家 ID', 'err'); return; }
      msg.style.color = '';
      msg.textContent = '查询中…';
      try {
        const r = await api('/skin/lookup?username=' + encodeURIComponent(name), { method: 'POST' });
        if (!modalAlive(body)) return;
        showNewSkin(r.username, r.skin, r.model);
        closeModal();
        toast('已下载 ' + r.username + ' 的皮肤', 'ok');
      } catch (e) {
        if (!modalAlive(body)) return;
        msg.style.color = 'var(--bad, #d33)';
        msg.textContent = '失败：' + skinErr(e, '');
      }
    };
    $('#modalFoot [data-act=no]').onclick = () => closeModal();
    $('#modalFoot [data-act=go]').onclick = run;
    field.onkeydown = (ev) => { if (ev.key === 'Enter') run(); };
    field.focus();
  };
}

function syncSkinMineButton() {
  const btn = $('#skinMineBtn');
  if (!btn || btn.dataset.busy) return;
  const acc = skinAccount();
  const ok = !!acc && acc.kind !== 'offline';
  btn.disabled = !ok;
  btn.title = ok ? '把当前账号的皮肤下载到本地' : '离线账号没有云端皮肤';
}

function bindSkinMine() {
  const btn = $('#skinMineBtn');
  btn.onclick = async () => {
    const acc = skinAccount();
    if (!acc) { toast('还没有账号，先到「账号」页添加一个', 'err'); return; }
    if (acc.kind === 'offline') { toast('离线账号没有云端皮肤，可以直接上传本地皮肤', 'err'); return; }
    const label = btn.textContent;
    btn.dataset.busy = '1';
    btn.disabled = true;
    btn.textContent = '获取中…';
    try {
      const r = await api('/skin/mine', { method: 'POST' });
      showNewSkin(r.name, r.src, r.model, true);
      refresh().catch(() => {});
      toast('已保存到已保存皮肤', 'ok');
    } catch (e) {
      toast(skinErr(e, '获取失败'), 'err');
    } finally {
      delete btn.dataset.busy;
      btn.textContent = label;
      syncSkinMineButton();
    }
  };
}

function bindApplySkin() {
  $('#skinApplyBtn').onclick = () => {
    const list = (Array.isArray(S.boot && S.boot.instances) ? S.boot.instances : []).filter((i) => i && i.edition !== 'bedrock');
    if (!list.length) { toast('还没有 Java 版实例，先去「版本实例」建一个', 'err'); return; }
    const rows = list.map((i) => '<label class="skin-inst"><input type="checkbox" value="' + esc(i.id) + '" checked>' +
      nameHTML(i.name || i.id, 'span', 'skin-inst-name') + '<span class="skin-inst-ver">' + esc(i.gameVersion || '') + '</span></label>').join('');
    const body = openModal('应用到实例',
      '<p>皮肤会做成一个资源包放进实例目录并自动勾上。</p><p class="hint">离线 / 第三方账号进「单人游戏」就能看到这个皮肤了。</p>' +
      '<div class="skin-inst-tools"><button class="btn ghost small" data-act="all">全选</button><button class="btn ghost small" data-act="none">全不选</button></div>' +
      '<div class="skin-inst-list">' + rows + '</div>',
      '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="apply">应用</button>');
    const boxes = () => $$('.skin-inst input', body);
    $('[data-act=all]', body).onclick = () => boxes().forEach((b) => { b.checked = true; });
    $('[data-act=none]', body).onclick = () => boxes().forEach((b) => { b.checked = false; });
    $('#modalFoot [data-act=no]').onclick = () => closeModal();
    $('#modalFoot [data-act=apply]').onclick = async () => {
      const ids = boxes().filter((b) => b.checked).map((b) => b.value);
      if (!ids.length) { toast('至少选一个实例', 'err'); return; }
      try {
        const r = await api('/skin/apply', { body: { src: SKIN.base, model: SKIN.model, instances: ids } });
        if (modalAlive(body)) closeModal();
        toast('已应用到 ' + (Array.isArray(r.applied) ? r.applied.length : 0) + ' 个实例', 'ok');
      } catch (e) {
        toast(skinErr(e, '应用失败'), 'err');
      }
    };
  };
}

function skinSetupOnce() {
  SKIN.t0 = performance.now();
  sizeSkinCanvas();
  buildBuiltinSkins();
  $$('#skinViews [data-view]').forEach((b) => {
    b.onclick = () => { SKIN.view = b.dataset.view; markSkinView(); drawSkin(); };
  });
  $$('#skinPoses [data-anim]').forEach((b) => {
    b.onclick = () => {
      SKIN.anim = b.dataset.anim;
      SKIN.t0 = performance.now();
      $$('#skinPoses [data-anim]').forEach((x) => x.classList.toggle('on', x === b));
      drawSkin();
    };
  });
  $$('#skinModels [data-model]').forEach((b) => {
    b.onclick = () => { SKIN.model = normModel(b.dataset.model); $$('#skinModels [data-model]').forEach((x) => x.classList.toggle('on', x === b)); refreshSkinSrc(); };
  });
  $('#skinZoom').oninput = (ev) => setSkinZoom(ev.target.value);
  $('#skinZoomOut').onclick = () => setSkinZoom(Math.round(SKIN.zoom * 100) - 25);
  $('#skinZoomIn').onclick = () => setSkinZoom(Math.round(SKIN.zoom * 100) + 25);
  $('#skinSpin').onclick = () => setSkinSpin(!SKIN.spin);
  $('#skinReset').onclick = () => {
    SKIN.view = 'front';
    markSkinView();
    setSkinSpin(false);
    if (typeof SkinRender3D === 'object' && SkinRender3D && $('#skinCanvas').dataset.mode === '3d') SkinRender3D.resetView();
    setSkinZoom(100);
  };
  $$('#skinLibTabs [data-lib]').forEach((b) => { b.onclick = () => showSkinLib(b.dataset.lib); });
  window.addEventListener('resize', () => { sizeSkinCanvas(); drawSkin(); });
  showSkinLib('mine');
  SKIN.inited = true;
}

function bindOnce(key, fn) {
  if (SKIN.bound[key]) return;
  SKIN.bound[key] = true;
  fn();
}

function initSkinPage() {
  if (!$('#skinCanvas') || typeof SkinRender !== 'object') return;
  if (!SKIN.inited) skinSetupOnce();
  bindOnce('upload', bindSkinUpload);
  bindOnce('download', bindSkinDownload);
  bindOnce('mine', bindSkinMine);
  bindOnce('mojang', bindUploadMojang);
  bindOnce('apply', bindApplySkin);
  bindOnce('cape', bindCapeControls);
  syncUploadButtons();
  syncSkinMineButton();
  applyAccountSkin();
  renderMySkins();
  refreshSkinCooldown();
  loadMySkins();
  drawSkin();
}

// Once the first screen is up and the page idle, the 3D driver is fetched,
// so that opening the skin page does not wait for it.
window.addEventListener('load', () => {
  const fetchDriver = () => { if (hasWebGL() && typeof SkinRender3D === 'object' && SkinRender3D) SkinRender3D.load(); };
  setTimeout(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(fetchDriver, { timeout: 10000 });
    else fetchDriver();
  }, 1500);
});

if (typeof addTexts === 'function') {
  addTexts([
    ['正面', 'Front', '正面'],
    ['背面', 'Back', '背面'],
    ['侧面', 'Side', '側面'],
    ['静止', 'Still', '静止'],
    ['闲置', 'Idle', '待機'],
    ['行走', 'Walk', '歩行'],
    ['奔跑', 'Run', '走る'],
    ['自动旋转', 'Auto-rotate', '自動回転'],
    ['停止旋转', 'Stop rotating', '回転を止める'],
    ['重置视角', 'Reset view', '視点をリセット'],
    ['已保存皮肤', 'Saved skins', '保存したスキン'],
    ['官方皮肤', 'Official skins', '公式スキン'],
    ['上传皮肤', 'Upload skin', 'スキンをアップロード'],
    ['按玩家名获取', 'Get by player name', 'プレイヤー名で取得'],
    ['获取本账号皮肤', "Get this account's skin", 'このアカウントのスキンを取得'],
    ['获取中…', 'Fetching…', '取得中…'],
    ['披风', 'Cape', 'マント'],
    ['应用', 'Apply', '適用'],
    ['经典 4px', 'Classic 4px', 'クラシック 4px'],
    ['纤细 3px', 'Slim 3px', 'スリム 3px'],
    ['微软皮肤', 'Microsoft skin', 'Microsoft スキン'],
    ['皮肤站皮肤', 'Skin-site skin', 'スキンサイトのスキン'],
    ['本地皮肤', 'Local skin', 'ローカルスキン'],
    ['上传到 Mojang 服务器', 'Upload to Mojang', 'Mojang にアップロード'],
    ['需要正版账号', 'Needs a Microsoft account', 'Microsoft アカウントが必要'],
    ['上传中…', 'Uploading…', 'アップロード中…'],
    ['应用到实例', 'Apply to instances', 'インスタンスに適用'],
    ['刚上传过，等倒计时结束再传（防止被 Mojang 限流）', 'Just uploaded; wait for the countdown (Mojang rate-limits uploads)', 'アップロード直後です。カウントダウン終了までお待ちください（Mojang の制限対策）'],
    ['离线 / 第三方账号没有披风', 'Offline and third-party accounts have no capes', 'オフライン／外部アカウントにはマントがありません'],
    ['已同步', 'Synced', '同期済み'],
    ['不可用', 'Unavailable', '利用不可'],
    ['暂无可用披风', 'No capes available', '使えるマントがありません'],
    ['隐藏披风', 'Hide cape', 'マントを隠す'],
    ['显示披风', 'Show cape', 'マントを表示'],
    ['该账号当前没有可用披风', 'This account has no capes', 'このアカウントには使えるマントがありません'],
    ['已和 Mojang 同步，点击「显示披风」预览', 'Synced with Mojang; click "Show cape" to preview', 'Mojang と同期しました。「マントを表示」でプレビュー'],
    ['还没有账号，先到「账号」页添加一个', 'No account yet; add one on the Accounts page', 'アカウントがありません。「アカウント」ページで追加してください'],
    ['还没有保存的皮肤', 'No saved skins yet', '保存したスキンはまだありません'],
    ['点下面「上传皮肤」导入本地 PNG，或按玩家名从正版账号获取', 'Use "Upload skin" below to import a PNG, or get a player\'s skin by name', '下の「スキンをアップロード」で PNG を取り込むか、プレイヤー名で取得できます'],
    ['删除这个皮肤', 'Delete this skin', 'このスキンを削除'],
    ['删除皮肤', 'Delete skin', 'スキンを削除'],
    ['已删除', 'Deleted', '削除しました'],
    ['删除失败', 'Delete failed', '削除に失敗しました'],
    ['支持 64×32 / 64×64 / 高清皮肤，上传后自动保存到本地', '64×32, 64×64 and HD skins; uploads are saved locally', '64×32・64×64・HD スキンに対応。アップロードするとローカルに保存されます'],
    ['官方默认皮肤，点一下即可预览（角标是它官方默认的模型）', 'Official default skins; click to preview (the label is its default model)', '公式の既定スキン。クリックでプレビュー（ラベルは既定のモデル）'],
    ['请选择 PNG 皮肤图片', 'Choose a PNG skin image', 'PNG のスキン画像を選んでください'],
    ['读取文件失败', 'Could not read the file', 'ファイルを読み込めませんでした'],
    ['皮肤已上传', 'Skin uploaded', 'スキンをアップロードしました'],
    ['上传失败', 'Upload failed', 'アップロードに失敗しました'],
    ['下载正版玩家皮肤', "Download a player's skin", 'プレイヤーのスキンをダウンロード'],
    ['玩家 ID', 'Player name', 'プレイヤー名'],
    ['请输入玩家 ID', 'Enter a player name', 'プレイヤー名を入力してください'],
    ['查询中…', 'Looking up…', '検索中…'],
    ['输入正版玩家名（不是邮箱），会把他的皮肤下载到本地并立即预览。', 'Enter a Java player name (not an e-mail); the skin is saved locally and previewed.', 'Java 版のプレイヤー名（メールではなく）を入力すると、スキンを保存してすぐプレビューします。'],
    ['把当前账号的皮肤下载到本地', "Save the current account's skin locally", '現在のアカウントのスキンをローカルに保存'],
    ['离线账号没有云端皮肤', 'Offline accounts have no online skin', 'オフラインアカウントにはオンラインのスキンがありません'],
    ['离线账号没有云端皮肤，可以直接上传本地皮肤', 'Offline accounts have no online skin; upload a local one instead', 'オフラインアカウントにはオンラインのスキンがありません。ローカルのスキンをアップロードしてください'],
    ['已保存到已保存皮肤', 'Saved to Saved skins', '保存したスキンに追加しました'],
    ['获取失败', 'Fetch failed', '取得に失敗しました'],
    ['皮肤已上传到 Mojang 服务器', 'Skin uploaded to Mojang', 'スキンを Mojang にアップロードしました'],
    ['皮肤和披风已同步到 Mojang 服务器', 'Skin and cape synced to Mojang', 'スキンとマントを Mojang に同期しました'],
    ['还没有 Java 版实例，先去「版本实例」建一个', 'No Java instances yet; create one under Versions', 'Java 版のインスタンスがありません。「バージョン」で作成してください'],
    ['皮肤会做成一个资源包放进实例目录并自动勾上。', 'The skin becomes a resource pack placed in the instance and switched on.', 'スキンはリソースパックになり、インスタンスに入れて有効化されます。'],
    ['离线 / 第三方账号进「单人游戏」就能看到这个皮肤了。', 'Offline and third-party accounts see it in Singleplayer.', 'オフライン／外部アカウントは「シングルプレイ」で見られます。'],
    ['全选', 'Select all', 'すべて選択'],
    ['全不选', 'Select none', 'すべて解除'],
    ['至少选一个实例', 'Choose at least one instance', 'インスタンスを一つ以上選んでください'],
    ['应用失败', 'Apply failed', '適用に失敗しました'],
  ]);
}
