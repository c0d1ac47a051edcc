'use strict';
// The 3D preview of the skin page: one skinview3d viewer per canvas, fed
// only with what changed, since reloading a texture rebuilds it and flickers.
// While paused (another page shown, the window hidden) it draws no frame,
// and a still pose costs nothing either: the viewer's own frame loop runs
// only while something moves (a pose animation, the auto-rotation, a drag
// and its easing out); any other change (a new skin or cape, the zoom, the
// size, the theme, a view turn's steps) draws one frame.
//
// The 3D driver (half a megabyte of script) is not part of the start: it is
// fetched when the skin page first asks for it, or once the first screen is
// up and the page idle. Its first frame builds the figure's shader programs,
// a long piece of work where the GPU is emulated, so they are built one at a
// time in tasks of their own before the first visible frame, and the skin
// pictures are decoded off the page's thread.

const SkinRender3D = (() => {
  let lib = null, loading = null;
  const VERSION = (() => {
    try { return new URL(document.currentScript.src).search; } catch { return ''; }
  })();
  const driver = () => (typeof skinview3d === 'object' && skinview3d && typeof skinview3d.SkinViewer === 'function' ? skinview3d : null);

  // Lets the page paint and take input before the next step.
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Resolves true once the driver is there, false when it cannot be loaded
  // (a later call tries again).
  function load() {
    if (lib || (lib = driver())) return Promise.resolve(true);
    if (!loading) {
      loading = new Promise((resolve) => {
        const s = document.createElement('script');
        s.src = 'vendor/skinview3d.bundle.js' + VERSION;
        s.async = true;
        s.onload = () => { lib = driver(); if (!lib) loading = null; nextTask().then(() => resolve(!!lib)); };
        s.onerror = () => { s.remove(); loading = null; resolve(false); };
        document.head.appendChild(s);
      });
    }
    return loading;
  }

  const ATTRS = { alpha: true, depth: true, stencil: false, antialias: false, premultipliedAlpha: true, preserveDrawingBuffer: false, powerPreference: 'default' };
  // The canvas's own WebGL context (the viewer takes the same one later),
  // or null where the web view has none.
  function contextOf(c) {
    try { return c.getContext('webgl2', ATTRS) || c.getContext('webgl', ATTRS); } catch { return null; }
  }

  // Resolves true when canvas c can show the 3D figure: it has a WebGL
  // context and the driver is loaded. Each step is a task of its own, apart
  // from the click that opened the page, and a canvas without WebGL costs no
  // download of the driver.
  function prepare(c) {
    return nextTask().then(() => (contextOf(c) ? load().then((ok) => nextTask().then(() => ok)) : false));
  }

  // The picture at src, decoded by the browser's own decoder threads
  // (createImageBitmap on its bytes), else an image decoded before use.
  function decoded(src) {
    const viaImage = () => new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => (typeof img.decode === 'function' ? img.decode().catch(() => {}) : Promise.resolve()).then(() => resolve(img));
      img.onerror = () => reject(new Error('image failed to load'));
      img.src = src;
    });
    if (typeof createImageBitmap !== 'function' || typeof fetch !== 'function') return viaImage();
    return fetch(src)
      .then((r) => { if (!r.ok) throw new Error('HTTP ' + r.status); return r.blob(); })
      .then((b) => createImageBitmap(b))
      .catch(() => viaImage());
  }

  const VIEW_DEG = { front: 0, side: 90, back: 180 };
  const BASE_ZOOM = 0.72;
  let viewer = null, canvas = null, observer = null, alpha = true;
  let skinKey = '', capeKey = null, animName = '', zoom = null, view = 'front';
  let rotDeg = 0, targetDeg = 0, turnRaf = 0, sizeRaf = 0, lastW = 0, lastH = 0, paused = false;
  let oneRaf = 0, dragging = false, easeTimer = 0, easing = false;
  // ready: the programs are built and frames may be drawn; generation
  // tells a warm-up or a picture that arrives late whether its viewer is
  // still the current one.
  let ready = false, generation = 0, warming = false, firstSkin = null;

  // Whether the viewer's continuous loop is needed right now.
  function moving() {
    return !!viewer && (animName !== 'static' || !!viewer.autoRotate || dragging || easing);
  }

  // Runs the loop while something moves, else stops it and draws the
  // current state once.
  function sync() {
    if (!viewer) return;
    const loop = ready && !paused && moving();
    viewer.renderPaused = !loop;
    if (!loop) frame();
  }

  // One frame at the next paint, unless the loop draws anyway.
  function frame() {
    if (oneRaf || paused || !viewer || !ready || moving()) return;
    oneRaf = requestAnimationFrame(() => {
      oneRaf = 0;
      if (!viewer || paused || !ready) return;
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
    ready = warming = false;
    firstSkin = null;
    generation++;
    skinKey = '';
    capeKey = null;
    animName = '';
    zoom = null;
  }

  function create(c) {
    dispose();
    canvas = c;
    // No multisampling: the scene is drawn into a target and smoothed by
    // the antialiasing pass, so the canvas's own samples would only cost.
    const gl = contextOf(c);
    if (!gl) throw new Error('WebGL unavailable');
    const got = gl.getContextAttributes ? gl.getContextAttributes() : null;
    alpha = !got || !!got.alpha;
    const { w, h } = containerSize();
    // The loop starts stopped; sync() runs it when something moves.
    viewer = new lib.SkinViewer({ canvas: c, width: w, height: h, fov: 50, zoom: BASE_ZOOM, renderPaused: true });
    ready = false;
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

  // three.js sides; a transparent two-sided material is drawn in two
  // passes, back faces then front faces, each with a program of its own.
  const FRONT = 0, BACK = 1, DOUBLE = 2;

  function shown(o) {
    for (let n = o; n; n = n.parent) if (!n.visible) return false;
    return true;
  }

  // Resolves once the GPU has done what was asked of it so far, asking
  // between tasks (a fence on WebGL 2), so the page never waits on a
  // program being built; on WebGL 1, after the next task.
  function gpuDone(r) {
    const gl = r.getContext();
    if (typeof gl.fenceSync !== 'function') return nextTask();
    const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return nextTask();
    gl.flush();
    return new Promise((resolve) => {
      const poll = () => {
        if (gl.isContextLost() || gl.getSyncParameter(fence, gl.SYNC_STATUS) === gl.SIGNALED) {
          gl.deleteSync(fence);
          resolve();
        } else setTimeout(poll, 8);
      };
      setTimeout(poll, 0);
    });
  }

  // Builds the programs of the figure as it will first be drawn, one
  // material (one pass) per task: each is drawn alone into the target the
  // scene is drawn into, so the programs are the ones the first visible
  // frame takes from three.js's cache. The last step, the frame itself,
  // adds only the antialiasing pass's small program.
  async function warmUp(v, gen) {
    const meshes = [];
    v.scene.traverse((o) => { if (o.isMesh && o.material && !Array.isArray(o.material)) meshes.push(o); });
    const on = meshes.map(shown);
    const materials = [...new Set(meshes.filter((m, i) => on[i]).map((m) => m.material))];
    const steps = [];
    for (const mat of materials) {
      if (mat.transparent && mat.side === DOUBLE && !mat.forceSinglePass) steps.push([mat, BACK], [mat, FRONT]);
      else steps.push([mat, null]);
    }
    const r = v.renderer;
    const keep = meshes.map((m) => m.visible);
    for (const [mat, side] of steps) {
      await gpuDone(r);
      if (gen !== generation) return;
      const was = mat.side;
      try {
        meshes.forEach((m, i) => { m.visible = keep[i] && m.material === mat; });
        if (side !== null) { mat.side = side; mat.needsUpdate = true; }
        r.setRenderTarget(v.composer.readBuffer);
        r.render(v.scene, v.camera);
      } finally {
        r.setRenderTarget(null);
        meshes.forEach((m, i) => { m.visible = keep[i]; });
        if (side !== null) { mat.side = was; mat.needsUpdate = true; }
      }
    }
    await gpuDone(r);
    if (gen !== generation) return;
    // The whole frame, antialiasing pass and canvas included, while the
    // canvas is hidden: a hidden canvas is not handed to the compositor, so
    // nothing waits for this frame but the fence.
    v.render();
    await gpuDone(r);
  }

  // Runs once per viewer, after its first skin (and cape) arrived: builds
  // the programs, then lets frames through and draws the first one.
  function startWarmUp() {
    if (!viewer || ready || warming) return;
    warming = true;
    const v = viewer, gen = generation, c = canvas;
    c.style.visibility = 'hidden';
    warmUp(v, gen).catch(() => {}).then(() => {
      c.style.visibility = '';
      if (gen !== generation) return;
      warming = false;
      ready = true;
      sync();
    });
  }

  function turn() {
    turnRaf = 0;
    if (!viewer) return;
    const diff = targetDeg - rotDeg;
    if (Math.abs(diff) < 0.05) rotDeg = targetDeg;
    else rotDeg += diff * 0.18;
    viewer.playerObject.rotation.y = (rotDeg * Math.PI) / 180;
    if (ready && !moving() && !paused) { viewer.controls.update(); viewer.render(); }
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
    const gen = generation;
    const pending = [];
    if (key !== skinKey) {
      skinKey = key;
      if (opts.skin) {
        pending.push(decoded(opts.skin).then((img) => {
          // A later skin owns the figure now.
          if (gen !== generation || skinKey !== key) return;
          viewer.loadSkin(img, { model });
          frame();
        }, () => { if (skinKey === key) skinKey = ''; }));
      }
    }
    const wantCape = opts.capeOn && opts.cape ? opts.cape : '';
    if (wantCape !== capeKey) {
      capeKey = wantCape;
      if (wantCape) {
        pending.push(decoded(wantCape).then((img) => {
          if (gen !== generation || capeKey !== wantCape) return;
          viewer.loadCape(img);
          frame();
        }, () => {}));
      } else { viewer.resetCape(); frame(); }
    }
    // The programs are built for the figure the player first sees.
    if (!ready && !firstSkin) firstSkin = Promise.all(pending).then(() => { if (gen === generation) startWarmUp(); });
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
      ready, view, rotation: rotDeg, target: { x: t.x, y: t.y, z: t.z }, figureRotation: viewer.playerObject.rotation.y,
      azimuth: viewer.controls.getAzimuthalAngle(), autoRotate: !!viewer.autoRotate, zoom: viewer.zoom, anim: animName,
    };
  }

  // Whether draw(c) can run now without a long first step: the driver is
  // there and this canvas has its viewer.
  const drawsOn = (c) => !!lib && !!viewer && canvas === c;

  return { load, prepare, loaded: () => !!lib, drawsOn, draw, setAutoRotate, setPaused, paused: () => paused, resetView, resize, refreshTheme: themeBackground, currentModel, state };
})();
window.SkinRender3D = SkinRender3D;
