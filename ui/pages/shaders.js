'use strict';
// ---------------------------------------------------------------- shader prerequisites

// The shader mods that make a shader pack work, by the instance's loader.
function shaderPlan(loader) {
  const iris = [['iris shaders', 'Iris'], ['sodium', 'Sodium']];
  switch (loader) {
    case 'fabric': case 'quilt': return { label: 'Iris + Sodium', loader: 'fabric', mods: iris };
    case 'neoforge': return { label: 'Iris + Sodium', loader: 'neoforge', mods: iris };
    case 'forge': return { label: 'Oculus + Embeddium', loader: 'forge', mods: [['oculus', 'Oculus'], ['embeddium', 'Embeddium']] };
    default: return null;
  }
}

// Before a shader pack goes into an instance: answers whether its installation goes on.
async function shaderPrereqConfirm(inst) {
  if (!inst) return true;
  let mods = [];
  try {
    const r = await api('/instances/' + encodeURIComponent(inst.id) + '/resources');
    mods = dlList(r.resources).filter((x) => x.kind === 'mod' && x.enabled !== false && !/\.disabled$/i.test(x.file || ''))
      .map((x) => String(x.file || '').toLowerCase());
  } catch { /* no listing: no shader mod known */ }
  if (mods.some((f) => ['iris', 'optifine', 'optifabric', 'oculus'].some((w) => f.includes(w)))) return true;
  const plan = shaderPlan(inst.loader);
  const choice = await new Promise((resolve) => {
    let settled = false;
    const done = (v) => { if (!settled) { settled = true; resolve(v); } };
    openModal('装光影前需要前置', '<p>当前实例里没有检测到 <b>Iris</b>、<b>OptiFine</b> 或 <b>Oculus</b>，光影装进去不会生效。' +
      (plan ? '可以让启动器把 <b>' + esc(plan.label) + '</b> 一起装进当前实例。' : '原版实例没有模组加载器，需要手动装 <b>OptiFine</b>；或者先把实例改成 Fabric / Forge。') + '</p>' +
      '<div class="facts"><div><span>Fabric / Quilt / NeoForge</span><b>Iris Shaders + Sodium</b></div><div><span>Forge</span><b>Oculus + Embeddium</b></div></div>' +
      '<p class="hint">当前实例：' + esc(inst.name) + ' · ' + esc(loaderText(inst.loader === 'vanilla' ? '' : inst.loader, '')) + '</p>',
    '<button class="btn ghost" data-act="no">取消</button><button class="btn ghost" data-act="go">仍然安装</button>' +
      (plan ? '<button class="btn" data-act="plan">一起装 ' + esc(plan.label) + '</button>' : ''));
    onModalClose(() => done('cancel'));
    $('#modalFoot [data-act=no]').onclick = () => closeModal();
    $('#modalFoot [data-act=go]').onclick = () => { done('go'); closeModal(); };
    if (plan) $('#modalFoot [data-act=plan]').onclick = () => { done('plan'); closeModal(); };
  });
  if (choice === 'cancel') return false;
  if (choice === 'plan') await installShaderMods(inst, plan);
  return true;
}

async function installShaderMods(inst, plan) {
  const pm = progressModal('正在安装 ' + plan.label);
  const n = plan.mods.length;
  const stage = (text, done) => {
    if (!pm.alive()) return;
    $('.pm-stage', pm.body).textContent = text;
    $('.bar i', pm.body).style.width = Math.max(2, Math.round((done / n) * 100)) + '%';
  };
  let installed = 0;
  try {
    for (let i = 0; i < n; i++) {
      const [query, name] = plan.mods[i];
      stage('查找 ' + name, i);
      const r = await api('/resources/search?' + new URLSearchParams({ query, type: 'mod', loader: plan.loader, gameVer: inst.gameVersion || '', limit: '1' }).toString());
      const hit = dlList(r.hits)[0];
      if (!hit) {
        stage(name + ' 没有适配 ' + inst.gameVersion + ' 的版本，跳过', i);
        continue;
      }
      const t = await api('/resources/install', { method: 'POST', body: { projectID: hit.project_id, instanceID: inst.id, kind: 'mod' } });
      await pollTask(t.task, (task) => pm.update({ ...task, stage: hit.title + '：' + (task.stage || '安装中') }));
      installed++;
    }
    pm.close();
    if (installed) toast('已安装 ' + installed + ' 个光影前置', 'ok');
    else toast('没有找到适配的前置模组', 'err');
  } catch (e) {
    taskFailed(pm, '前置安装失败：' + e.message);
  }
}
