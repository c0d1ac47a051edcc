'use strict';
// The 3D preview of the skin page: one skinview3d viewer per canvas, fed
// only with what changed, since reloading a texture rebuilds it and flickers.
// While paused (another page shown, the window hidden) it draws no frame,
// and a still pose costs nothing either: the viewer's own frame loop runs
// only while something moves (a pose animation, the auto-rotation, a drag
// and its easing out); any other change (a new skin or cape, the zoom, the
// size, the theme, a view turn's steps) draws one frame.

const SkinRender3D = (() => {
  const lib = typeof skinview3d === 'object' && skinview3d ? skinview3d : null;
  if (!lib || typeof lib.SkinViewer !== 'function') return null;

  const VIEW_DEG = { front: 0, side: 90, back: 180 };
  const BASE_ZOOM = 0.72;
  let viewer = null, canvas = null, observer = null, alpha = true;
  let skinKey = '', capeKey = null, animName = '', zoom = null, view = 'front';
  let rotDeg = 0, targetDeg = 0, turnRaf = 0, sizeRaf = 0, lastW = 0, lastH = 0, paused = false;
  let oneRaf = 0, dragging = false, easeTimer = 0, easing = false;

  // Whether the viewer's continuous loop is needed right now.
  function moving() {
    return !!viewer && (animName !== 'static' || !!viewer.autoRotate || dragging || easing);
  }

  // Runs the loop while something moves, else stops it and draws the
  // current state once.
  function sync() {
    if (!viewer) return;
    const loop = !paused && moving();
    viewer.renderPaused = !loop;
    if (!loop) frame();
  }

  // One frame at the next paint, unless the loop draws anyway.
  function frame() {
    if (oneRaf || paused || !viewer || moving()) return;
    oneRaf = requestAnimationFrame(() => {
      oneRaf = 0;
      if (!viewer || paused) return;
      viewer.controls.update();
      viewer.render();
    });
  }

  function themeBackground() {
    if (!viewer) return;
    if (alpha) viewer.background = null;
    else viewer.background = document.body.dataset.theme === 'dark' ? '#1b1519' : '#f7f0ef';
    frame();
  }

  function containerSize() {
    const box = canvas && canvas.parentElement;
    const w = box ? box.clientWidth : 0, h = box ? box.clientHeight : 0;
    return w && h ? { w, h } : { w: 360, h: 460 };
  }

  function applySize() {
    sizeRaf = 0;
    if (!viewer || !canvas) return;
    const box = canvas.parentElement;
    if (!box || box.clientWidth < 8 || box.clientHeight < 8) return;
    const w = box.clientWidth, h = box.clientHeight;
    if (Math.abs(w - lastW) < 1 && Math.abs(h - lastH) < 1) return;
    lastW = w;
    lastH = h;
    viewer.setSize(w, h);
    frame();
  }

  function resize() {
    if (!sizeRaf && !paused) sizeRaf = requestAnimationFrame(applySize);
  }

  function dispose() {
    if (observer) { observer.disconnect(); observer = null; } else window.removeEventListener('resize', resize);
    if (turnRaf) cancelAnimationFrame(turnRaf);
    if (oneRaf) cancelAnimationFrame(oneRaf);
    clearTimeout(easeTimer);
    turnRaf = oneRaf = 0;
    dragging = easing = false;
    if (viewer) { try { viewer.dispose(); } catch { /* already gone */ } }
    viewer = null;
    skinKey = '';
    capeKey = null;
    animName = '';
    zoom = null;
  }

  function create(c) {
    dispose();
    canvas = c;
    const attrs = { alpha: true, depth: true, stencil: false, antialias: true, premultipliedAlpha: true, preserveDrawingBuffer: false, powerPreference: 'default' };
    const gl = c.getContext('webgl2', attrs) || c.getContext('webgl', attrs);
    if (!gl) throw new Error('WebGL unavailable');
    const got = gl.getContextAttributes ? gl.getContextAttributes() : null;
    alpha = !got || !!got.alpha;
    const { w, h } = containerSize();
    // The loop starts stopped; sync() runs it when something moves.
    viewer = new lib.SkinViewer({ canvas: c, width: w, height: h, fov: 50, zoom: BASE_ZOOM, renderPaused: true });
    lastW = w;
    lastH = h;
    const ctl = viewer.controls;
    ctl.enabled = true;
    ctl.enablePan = false;
    ctl.enableZoom = false;
    ctl.enableDamping = true;
    ctl.dampingFactor = 0.12;
    ctl.rotateSpeed = 0.6;
    viewer.autoRotateSpeed = 1.6;
    // A drag runs the loop; after it the damping eases the view out for a
    // moment, then the loop stops again.
    ctl.addEventListener('start', () => { dragging = true; easing = false; clearTimeout(easeTimer); sync(); });
    ctl.addEventListener('end', () => {
      dragging = false;
      easing = true;
      clearTimeout(easeTimer);
      easeTimer = setTimeout(() => { easing = false; sync(); }, 900);
    });
    themeBackground();
    rotDeg = targetDeg = 0;
    const box = c.parentElement;
    if (typeof ResizeObserver === 'function' && box) {
      observer = new ResizeObserver(resize);
      observer.observe(box);
    } else {
      window.addEventListener('resize', resize);
    }
  }

  function turn() {
    turnRaf = 0;
    if (!viewer) return;
    const diff = targetDeg - rotDeg;
    if (Math.abs(diff) < 0.05) rotDeg = targetDeg;
    else rotDeg += diff * 0.18;
    viewer.playerObject.rotation.y = (rotDeg * Math.PI) / 180;
    if (!moving() && !paused) { viewer.controls.update(); viewer.render(); }
    if (rotDeg !== targetDeg && !paused) turnRaf = requestAnimationFrame(turn);
  }

  function modelOf(m) {
    const t = String(m || '').trim().toLowerCase();
    return t === 'slim' ? 'slim' : t === 'classic' ? 'default' : 'auto-detect';
  }

  function draw(c, opts = {}) {
    if (!viewer || canvas !== c) create(c);
    const model = modelOf(opts.model);
    const key = (opts.skin || '') + '|' + model;
    if (key !== skinKey) {
      skinKey = key;
      if (opts.skin) {
        Promise.resolve(viewer.loadSkin(opts.skin, { model })).then(frame, () => { if (skinKey === key) skinKey = ''; });
      }
    }
    const wantCape = opts.capeOn && opts.cape ? opts.cape : '';
    if (wantCape !== capeKey) {
      capeKey = wantCape;
      if (wantCape) Promise.resolve(viewer.loadCape(wantCape)).then(frame, () => {});
      else { viewer.resetCape(); frame(); }
    }
    const anim = ['idle', 'walk', 'run'].includes(opts.anim) ? opts.anim : 'static';
    if (anim !== animName) {
      animName = anim;
      viewer.animation = anim === 'idle' ? new lib.IdleAnimation() : anim === 'walk' ? new lib.WalkingAnimation() : anim === 'run' ? new lib.RunningAnimation() : null;
      sync();
    }
    const z = Number(opts.zoom) || 1;
    if (z !== zoom) {
      zoom = z;
      viewer.zoom = BASE_ZOOM * z;
      frame();
    }
    view = VIEW_DEG[opts.view] !== undefined ? opts.view : 'front';
    if (VIEW_DEG[view] !== targetDeg) {
      targetDeg = VIEW_DEG[view];
      if (!turnRaf && !paused) turnRaf = requestAnimationFrame(turn);
    }
    return true;
  }

  // Stops or restarts every frame of the viewer: its render loop (with the
  // auto-rotation and the pose animation), the view turn and size updates.
  function setPaused(on) {
    const was = paused;
    paused = !!on;
    if (!viewer || was === paused) return;
    if (paused) {
      viewer.renderPaused = true;
      if (turnRaf) cancelAnimationFrame(turnRaf);
      if (sizeRaf) cancelAnimationFrame(sizeRaf);
      if (oneRaf) cancelAnimationFrame(oneRaf);
      turnRaf = sizeRaf = oneRaf = 0;
    } else {
      sync();
      if (rotDeg !== targetDeg && !turnRaf) turnRaf = requestAnimationFrame(turn);
      resize();
    }
  }

  function setAutoRotate(on) {
    if (!viewer) return;
    const was = viewer.autoRotate;
    viewer.autoRotate = !!on;
    if (on && !was) {
      if (turnRaf) cancelAnimationFrame(turnRaf);
      turnRaf = 0;
      rotDeg = targetDeg = 0;
      viewer.playerObject.rotation.y = 0;
    }
    if (!!on !== was) sync();
  }

  function resetView() {
    if (!viewer) return;
    if (turnRaf) cancelAnimationFrame(turnRaf);
    turnRaf = 0;
    rotDeg = targetDeg = 0;
    viewer.playerObject.rotation.y = 0;
    viewer.autoRotate = false;
    viewer.controls.target.set(0, 0, 0);
    viewer.resetCameraPose();
    sync();
  }

  function currentModel() {
    return viewer && viewer.playerObject.skin.modelType === 'slim' ? 'slim' : 'classic';
  }

  function state() {
    if (!viewer) return null;
    const t = viewer.controls.target;
    return {
      view, rotation: rotDeg, target: { x: t.x, y: t.y, z: t.z }, figureRotation: viewer.playerObject.rotation.y,
      azimuth: viewer.controls.getAzimuthalAngle(), autoRotate: !!viewer.autoRotate, zoom: viewer.zoom, anim: animName,
    };
  }

  return { draw, setAutoRotate, setPaused, paused: () => paused, resetView, resize, refreshTheme: themeBackground, currentModel, state };
})();
window.SkinRender3D = SkinRender3D;
