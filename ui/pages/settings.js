'use strict';
// ---------------------------------------------------------------- settings

function isPlainObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

function mergeConfig(patch) {
  const cfg = cfgOf();
  for (const [k, v] of Object.entries(patch || {})) {
    if (isPlainObject(v)) {
      const cur = isPlainObject(cfg[k]) ? cfg[k] : {};
      Object.assign(cur, v);
      cfg[k] = cur;
    } else {
      cfg[k] = v;
    }
  }
}

const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// Takes the launcher's own values of the patch's keys from a configuration
// it sent (what it kept, which may differ from what was typed).
function adoptKept(patch, kept) {
  if (!isPlainObject(kept)) return false;
  const cfg = cfgOf();
  let any = false;
  for (const k of Object.keys(patch || {})) {
    if (!(k in kept)) continue;
    cfg[k] = clone(kept[k]);
    any = true;
  }
  return any;
}

// Redraws what shows the configuration after it changed under the page.
function showKeptConfig(patch) {
  if ('appearance' in patch || 'font' in patch) applyTheme();
  if ('language' in patch) applyLanguage(cfgOf().language || 'zh-CN');
  if (S.page !== 'settings') return;
  // The field the player is in keeps the focus across the redraw.
  const at = document.activeElement;
  const id = at && at.id && $('#settingsPanel').contains(at) ? at.id : '';
  renderSettings();
  const again = id && document.getElementById(id);
  if (again) again.focus({ preventScroll: true });
}

// Saves a change the moment it is made: the page's copy changes first, so
// that what the player sees follows at once. The launcher answers with what
// it kept, which the page then shows; a save that fails puts the page back
// to the launcher's values (asked again, or as they were before) and says
// why, once.
async function liveSave(patch, tip) {
  const cfg = cfgOf();
  const before = {};
  for (const k of Object.keys(patch || {})) before[k] = clone(cfg[k]);
  mergeConfig(patch);
  let kept;
  try {
    kept = await api('/settings', { method: 'POST', body: patch });
  } catch (e) {
    for (const [k, v] of Object.entries(before)) {
      if (v === undefined) delete cfg[k];
      else cfg[k] = v;
    }
    try { adoptKept(patch, await api('/settings')); } catch { /* the values from before stay */ }
    showKeptConfig(patch);
    toast(e.message, 'err');
    return false;
  }
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const differs = isPlainObject(kept) && Object.entries(patch).some(([k, v]) => {
    if (!(k in kept)) return false;
    if (!isPlainObject(v)) return !same(kept[k], v);
    const got = isPlainObject(kept[k]) ? kept[k] : {};
    return Object.entries(v).some(([sk, sv]) => sv !== undefined && sk in got && !same(got[sk], sv));
  });
  if (differs) {
    adoptKept(patch, kept);
    showKeptConfig(patch);
  }
  if (tip) toast(tip, 'ok');
  return true;
}

// A settings row; a hint given as [text] reads the same in every language.
function row(label, hint, ctlHTML) {
  const fixed = Array.isArray(hint);
  const h = fixed ? hint[0] : hint;
  return '<div class="set-row"><div class="lbl"><b>' + esc(label) + '</b>' +
    (h ? '<span class="hint"' + (fixed ? ' data-no-i18n' : '') + '>' + esc(h) + '</span>' : '') +
    '</div><div class="ctl">' + ctlHTML + '</div></div>';
}

function seg(name, options, current) {
  return '<div class="seg" data-seg="' + esc(name) + '">' + options.map(([v, label]) =>
    '<button data-v="' + esc(v) + '" class="' + (v === current ? 'on' : '') + '">' + esc(label) + '</button>').join('') + '</div>';
}

function markSeg(name, value) {
  $$('[data-seg="' + name + '"] button').forEach((b) => b.classList.toggle('on', b.dataset.v === value));
}

function onSeg(panel, name, fn) {
  $$('[data-seg="' + name + '"] button', panel).forEach((b) => { b.onclick = () => fn(b.dataset.v, b); });
}

// Text fields save on change; Enter leaves the field, which saves.
function enterLeaves(el) {
  el.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); el.blur(); } });
}

function renderSettings() {
  const panel = $('#settingsPanel');
  if (!panel) return;
  const tab = S.setTab || 'general';
  $$('#setTabs .tab').forEach((b) => {
    b.classList.toggle('on', b.dataset.tab === tab);
    b.onclick = () => { S.setTab = b.dataset.tab; renderSettings(); };
  });
  const cfg = cfgOf();
  panel.replaceChildren();
  switch (tab) {
    case 'general': renderGeneralTab(panel, cfg); break;
    case 'appearance': renderAppearanceTab(panel, cfg); break;
    case 'java': renderJavaTab(panel); break;
    case 'game': renderGameTab(panel, cfg); break;
    case 'network': renderNetworkTab(panel); break;
    case 'translate': renderTranslateTab(panel, cfg); break;
    case 'paths': renderPathsTab(panel); break;
    case 'about': renderAboutTab(panel); break;
    default: break;
  }
}

const LANG_OPTIONS = [['zh-CN', '简体中文'], ['zh-TW', '繁體中文'], ['en-US', 'English'], ['ja-JP', '日本語']];

function renderGeneralTab(panel, cfg) {
  const floatMark = cfg.floatWindow === false ? 'off' : 'on';
  const closeMark = cfg.closeAction || (cfg.closeToTray ? 'tray' : 'ask');
  const updateMark = cfg.updateMode === 'auto' || cfg.updateMode === 'off' ? cfg.updateMode : 'manual';
  const lang = cfg.language || 'zh-CN';
  panel.innerHTML = '<div class="card">' +
    row('语言', ['Language / 言語'], '<select class="field" id="stLang" data-no-i18n>' + LANG_OPTIONS.map(([v, l]) =>
      '<option value="' + v + '"' + (v === lang ? ' selected' : '') + '>' + l + '</option>').join('') + '</select>') +
    row('桌面悬浮窗', '下载进度 / 账号 / 正在运行', seg('float', [['on', '开启'], ['session', '本次关闭'], ['off', '永久关闭']], floatMark)) +
    row('悬浮窗置顶', '始终显示在其他窗口上方', seg('floatTop', [['1', '置顶'], ['0', '不置顶']], cfg.floatTop === false ? '0' : '1')) +
    row('悬浮窗位置', '固定位置或允许拖动', seg('floatMovable', [['1', '可移动'], ['0', '固定']], cfg.floatMovable === false ? '0' : '1')) +
    row('启动器更新', '手动 / 自动 / 关闭', seg('update', [['manual', '手动更新'], ['auto', '自动更新'], ['off', '关闭更新']], updateMark) +
      '<button class="btn ghost small" id="stCheckUpdate">检查更新</button>') +
    row('界面字体', '默认跟随系统；只影响启动器文字',
      '<select class="field" id="stFont" disabled><option>读取系统字体…</option></select>' +
      '<input class="field" id="stFontCustom" placeholder="输入已安装的字体名" hidden>' +
      '<button class="btn ghost small" id="stFontReset">恢复默认字体</button>') +
    row('今日运势接口', '留空使用默认接口',
      '<input class="field grow" id="stLuck" placeholder="https://60s.viki.moe/v2/luck" value="' + esc(cfg.luckAPI || '') + '">' +
      '<button class="btn small" id="stLuckSave">保存</button><button class="btn ghost small" id="stLuckReset">恢复默认</button>') +
    row('关闭窗口时', '点右上角 × 之后干什么', seg('close', [['ask', '每次询问'], ['tray', '最小化到后台'], ['exit', '退出程序']], closeMark)) +
    '<p class="tip">设置改动即时保存，不需要点保存按钮。</p></div>';

  $('#stLang', panel).onchange = async (ev) => {
    const code = ev.target.value;
    applyLanguage(code);
    if (await liveSave({ language: code })) {
      toast('语言已切换', 'ok');
      renderSettings();
      applyLanguage(cfgOf().language || code);
    }
  };

  api('/float/state').then((st) => {
    if (!st || !panel.isConnected) return;
    markSeg('float', !st.permanent ? 'off' : st.running ? 'on' : 'session');
  }).catch(() => {});
  onSeg(panel, 'float', async (v) => {
    if (v === 'session') {
      try {
        await api('/float/session-close', { method: 'POST' });
        markSeg('float', 'session');
        toast('本次已关闭悬浮窗，下次启动仍会显示', 'ok');
      } catch (e) {
        toast(e.message, 'err');
      }
      return;
    }
    const on = v === 'on';
    markSeg('float', v);
    await liveSave({ floatWindow: on }, on ? '已开启桌面悬浮窗' : '已永久关闭桌面悬浮窗');
  });
  onSeg(panel, 'floatTop', (v) => {
    markSeg('floatTop', v);
    liveSave({ floatTop: v === '1' }, v === '1' ? '悬浮窗已置顶' : '悬浮窗已取消置顶');
  });
  onSeg(panel, 'floatMovable', (v) => {
    markSeg('floatMovable', v);
    liveSave({ floatMovable: v === '1' }, v === '1' ? '悬浮窗已设为可移动' : '悬浮窗已固定位置');
  });
  onSeg(panel, 'update', (v) => {
    markSeg('update', v);
    liveSave({ updateMode: v }, v === 'auto' ? '启动时自动检查更新' : v === 'off' ? '已关闭启动器更新' : '已设为手动更新');
  });
  $('#stCheckUpdate', panel).onclick = () => checkLauncherUpdate();
  onSeg(panel, 'close', (v) => {
    markSeg('close', v);
    liveSave({ closeAction: v, closeToTray: v === 'tray' },
      v === 'ask' ? '关闭时会先问一句' : v === 'tray' ? '关闭窗口后会缩到右下角托盘' : '关闭窗口就直接退出');
  });

  setupFontRow(panel, cfg);

  const luck = $('#stLuck', panel);
  enterLeaves(luck);
  const saveLuck = async () => {
    const v = luck.value.trim();
    if (await liveSave({ luckAPI: v }, v ? '今日运势接口已保存' : '已恢复默认运势接口')) hook('loadLuckFortune');
  };
  $('#stLuckSave', panel).onclick = saveLuck;
  $('#stLuckReset', panel).onclick = () => { luck.value = ''; saveLuck(); };
}

function setupFontRow(panel, cfg) {
  const sel = $('#stFont', panel);
  const custom = $('#stFontCustom', panel);
  const saveFont = async (font) => {
    applyFont(font);
    await liveSave({ font }, font ? '已切换界面字体' : '已恢复系统字体');
  };
  installedFonts().then((fonts) => {
    if (!panel.isConnected) return;
    const choices = fonts.length
      ? [['', '系统默认'], ...fonts.map((f) => [f, f]), ['__custom', '自定义…']]
      : FONT_CHOICES;
    // Installed fonts are named as the system names them.
    const installed = (v) => fonts.length > 0 && v !== '' && v !== '__custom';
    sel.innerHTML = choices.map(([v, l]) => '<option value="' + esc(v) + '"' + (installed(v) ? ' data-no-i18n' : '') + '>' + esc(l) + '</option>').join('');
    const font = cfg.font || '';
    const listed = choices.some(([v]) => v === font && v !== '__custom');
    if (!font) sel.value = '';
    else if (listed) sel.value = font;
    else {
      sel.value = '__custom';
      custom.hidden = false;
      custom.value = font;
    }
    sel.disabled = false;
  });
  sel.onchange = () => {
    if (sel.value === '__custom') {
      custom.hidden = false;
      custom.focus();
      return;
    }
    custom.hidden = true;
    custom.value = '';
    saveFont(sel.value);
  };
  enterLeaves(custom);
  custom.onchange = () => saveFont(custom.value.trim());
  $('#stFontReset', panel).onclick = async () => {
    sel.value = '';
    custom.value = '';
    custom.hidden = true;
    applyFont('');
    await liveSave({ font: '' }, '已恢复系统默认字体');
  };
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

function renderAppearanceTab(panel, cfg) {
  const ap = currentAppearance();
  const swatches = ACCENTS.map(([name, color]) =>
    '<button class="swatch' + (color.toLowerCase() === ap.accent.toLowerCase() ? ' on' : '') + '" data-accent="' + color +
    '" style="background:' + color + '" title="' + esc(name + ' ' + color) + '"></button>').join('');
  const pickerValue = HEX6.test(ap.accent) ? ap.accent.toLowerCase() : DEFAULT_ACCENT;
  panel.innerHTML = '<div class="card">' +
    row('界面深浅', '深色 / 浅色', '<div class="seg"><button data-mode="light">浅色</button><button data-mode="dark">深色</button></div>') +
    row('主题色', '替换按钮 / 选中 / 进度条的颜色', '<div class="swatches">' + swatches + '</div>' +
      '<input type="color" class="picker" id="stAccentPicker" value="' + pickerValue + '">' +
      '<input class="field" id="stAccentText" value="' + esc(ap.accent) + '" style="width:110px" data-no-i18n>' +
      '<button class="btn ghost small" id="stAccentReset">恢复默认</button><span class="hint">选色即生效并自动保存</span>') +
    '</div><div class="card" id="stBgCard"></div>' +
    '<div class="card"><h3>当前效果</h3><div class="preview-row"><button class="btn">主要按钮</button>' +
    '<button class="btn ghost">次要按钮</button><span class="chip">标签</span><div class="bar"><i style="width:62%"></i></div></div></div>';

  $$('[data-mode]', panel).forEach((b) => {
    const on = b.dataset.mode === ap.mode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    b.onclick = () => {
      const cur = currentAppearance();
      if (b.dataset.mode !== cur.mode) setAppearance(b.dataset.mode, cur.accent);
    };
  });
  const picker = $('#stAccentPicker', panel);
  const text = $('#stAccentText', panel);
  const markSwatch = (color) => $$('.swatch', panel).forEach((s) => s.classList.toggle('on', s.dataset.accent.toLowerCase() === String(color).toLowerCase()));
  const choose = (color) => {
    picker.value = color.toLowerCase();
    text.value = color;
    markSwatch(color);
    setAppearance('', color);
  };
  $$('.swatch', panel).forEach((s) => { s.onclick = () => choose(s.dataset.accent); });
  picker.oninput = () => {
    text.value = picker.value;
    applyThemeLocal({ accent: picker.value });
  };
  picker.onchange = () => {
    text.value = picker.value;
    markSwatch(picker.value);
    setAppearance('', picker.value);
  };
  enterLeaves(text);
  text.onchange = () => {
    const v = text.value.trim();
    if (!HEX6.test(v)) {
      toast('请输入 #RRGGBB 格式的颜色', 'err');
      text.value = currentAppearance().accent;
      return;
    }
    picker.value = v.toLowerCase();
    markSwatch(v);
    setAppearance('', v);
  };
  $('#stAccentReset', panel).onclick = () => choose(DEFAULT_ACCENT);

  renderBackgroundSection($('#stBgCard', panel));
}

// The background section is drawn here; its records and routes belong to
// the background feature (pages/backgrounds.js).
function renderBackgroundSection(card) {
  const kinds = BG_KINDS;
  const bg = hook('currentBackground');
  const sliders = [
    ['dim', '图 · 压暗', 0, 80, 5, '%'], ['blur', '图 · 模糊', 0, 24, 1, 'px'],
    ['panel', '面板 · 不透明', 20, 100, 2, '%'], ['panelBlur', '面板 · 模糊', 0, 40, 1, 'px'],
  ];
  card.innerHTML = '<h3>背景</h3>' +
    '<div class="set-row"><label class="switch" title="关闭后界面回到纯色底，四个来源都不生效"><input type="checkbox" id="stBgOn"' +
    (bg.enabled ? ' checked' : '') + '><span></span></label><span id="stBgState">' + (bg.enabled ? '已开启' : '已关闭') + '</span></div>' +
    '<div class="bg-sliders">' + sliders.map(([k, label, lo, hi, step, unit]) =>
      '<label><span>' + esc(label) + '</span><input type="range" data-bg="' + k + '" min="' + lo + '" max="' + hi + '" step="' + step +
      '" value="' + (Number(bg[k]) || 0) + '"' + (bg.enabled ? '' : ' disabled') + '><b data-bgv="' + k + '">' + (Number(bg[k]) || 0) + unit + '</b></label>').join('') +
    '</div><div class="bg-kinds">' + kinds.map((k) =>
      '<div class="bg-kind' + (k.id === bg.kind ? ' on' : '') + '" data-kind="' + esc(k.id) + '"><b>' + esc(k.name) + '</b><span class="hint">' +
      esc(k.desc) + '</span><div class="hint">' + (k.id === bg.kind ? '已启用' : '未启用') + '</div></div>').join('') +
    '</div><div id="bgOpts"></div>';
  $('#stBgOn', card).onchange = (ev) => hook('setBg', { enabled: ev.target.checked }, ev.target.checked ? '背景已开启' : '背景已关闭');
  $$('input[data-bg]', card).forEach((inp) => {
    const k = inp.dataset.bg;
    const unit = sliders.find((s) => s[0] === k)[5];
    inp.oninput = () => {
      $('[data-bgv="' + k + '"]', card).textContent = inp.value + unit;
      const rec = hook('ensureBg') || {};
      rec[k] = Number(inp.value);
      hook('applyBackground');
    };
    inp.onchange = () => hook('setBg', { [k]: Number(inp.value) });
  });
  $$('.bg-kind', card).forEach((el) => {
    el.onclick = () => { if (el.dataset.kind !== hook('currentBackground').kind) hook('setBg', { kind: el.dataset.kind }); };
  });
  const tab = card.closest('.set-panel') || card;
  tab.ondragover = (ev) => ev.preventDefault();
  tab.ondrop = (ev) => {
    ev.preventDefault();
    const files = ev.dataTransfer && ev.dataTransfer.files;
    if (files && files.length) hook('uploadBgFiles', files);
  };
  Promise.resolve(hook('loadBgInfo')).then(() => { if (card.isConnected) hook('renderBgOpts'); }).catch(() => {});
}

addTexts([
  ['读取系统字体…', 'Reading system fonts…', 'システムフォントを読み込み中…'],
  ['输入已安装的字体名', 'Name of an installed font', 'インストール済みのフォント名'],
  ['默认接口（内置地址）', 'Default service (built-in address)', '既定のサービス（内蔵アドレス）'],
  ['检查中…', 'Checking…', '確認中…'],
  ['语言已切换', 'Language changed', '言語を切り替えました'],
  ['已开启桌面悬浮窗', 'Desktop widget on', 'デスクトップウィジェットをオンにしました'],
  ['已永久关闭桌面悬浮窗', 'Desktop widget always off', 'デスクトップウィジェットを常にオフにしました'],
  ['本次已关闭悬浮窗，下次启动仍会显示', 'Widget off for now; it shows again at the next start', '今回はウィジェットを閉じました。次回起動時にはまた表示されます'],
  ['悬浮窗已置顶', 'Widget kept on top', 'ウィジェットを最前面にしました'],
  ['悬浮窗已取消置顶', 'Widget no longer on top', 'ウィジェットの最前面表示をやめました'],
  ['悬浮窗已设为可移动', 'Widget can be moved', 'ウィジェットを移動できるようにしました'],
  ['悬浮窗已固定位置', 'Widget fixed in place', 'ウィジェットの位置を固定しました'],
  ['启动时自动检查更新', 'Updates are checked at start', '起動時に更新を確認します'],
  ['已关闭启动器更新', 'Launcher updates off', 'ランチャーの更新をオフにしました'],
  ['已设为手动更新', 'Updates set to manual', '手動更新にしました'],
  ['关闭时会先问一句', 'Closing asks first', '閉じるときに確認します'],
  ['关闭窗口后会缩到右下角托盘', 'Closing the window minimises it to the tray', 'ウィンドウを閉じるとトレイに最小化します'],
  ['关闭窗口就直接退出', 'Closing the window quits', 'ウィンドウを閉じると終了します'],
  ['今日运势接口已保存', 'Fortune service saved', '運勢サービスを保存しました'],
  ['已恢复默认运势接口', 'Default fortune service restored', '既定の運勢サービスに戻しました'],
  ['已切换界面字体', 'Interface font changed', '表示フォントを切り替えました'],
  ['已恢复系统字体', 'System font restored', 'システムフォントに戻しました'],
  ['已恢复系统默认字体', 'System default font restored', 'システム既定のフォントに戻しました'],
  ['主要按钮', 'Primary button', 'メインボタン'],
  ['次要按钮', 'Secondary button', 'サブボタン'],
  ['标签', 'Tag', 'タグ'],
  ['请输入 #RRGGBB 格式的颜色', 'Enter a colour as #RRGGBB', '#RRGGBB 形式で色を入力してください'],
  ['OpenAI 兼容', 'OpenAI compatible', 'OpenAI 互換'],
  ['保存在 VELMORA/config.json', 'Stored in VELMORA/config.json', 'VELMORA/config.json に保存'],
  ['如 gpt-4o-mini', 'e.g. gpt-4o-mini', '例：gpt-4o-mini'],
  ['不填 Key 时，资源简介会用 MCIM 提供的中文摘要兜底。', 'Without a key, resource descriptions fall back to the Chinese summaries from MCIM.',
    'キーがない場合、リソースの説明は MCIM の中国語の要約で代用されます。'],
  ['默认跟随启动器所在目录（便携模式）。改成其它位置后，已有数据会', 'By default both folders sit beside the launcher (portable mode). When you choose other places, the existing data is ',
    'フォルダは既定でランチャーの隣に置かれます（ポータブルモード）。別の場所に変えると、既存のデータは新しいフォルダへ'],
  ['自动迁移', 'moved automatically', '自動で移動'],
  ['到新目录；留空则恢复默认。', ' to them; leave a field empty for the default.', 'されます。空欄にすると既定に戻ります。'],
  ['版本、模组、存档、资源', 'Versions, mods, saves, assets', 'バージョン・MOD・セーブ・アセット'],
  ['配置、Java 运行时、缓存、日志', 'Settings, Java runtimes, caches, logs', '設定・Java ランタイム・キャッシュ・ログ'],
  ['会删除', 'Deletes ', '削除対象：'],
  ['和', ' and ', '、'],
  ['，下次启动游戏时重新下载；不会动版本实例、模组和存档。', '; they are downloaded again at the next game start. Instances, mods and saves are not touched.',
    '。次回ゲーム起動時に再ダウンロードされます。インスタンス・MOD・セーブには触れません。'],
  ['迁移会把旧目录里的全部内容移动到新位置；若目标已存在内容会拒绝，避免覆盖。修改后',
    'Moving takes everything in the old folders to the new places; a target that already holds files is refused, so nothing is overwritten. After a change, ',
    '移動では古いフォルダの中身がすべて新しい場所へ移ります。移動先にすでに中身があれば、上書きを避けるため拒否します。変更後は'],
  ['重启启动器', 'restart the launcher', 'ランチャーを再起動'],
  ['以完全生效（下次启动会直接从新目录读取）。', ' for it to take full effect (the next start reads the new folders).', 'すると完全に反映されます（次回起動時から新しいフォルダを読みます）。'],
  ['游戏目录', 'Game folder', 'ゲームフォルダ'],
  ['启动器数据', 'Launcher data', 'ランチャーのデータ'],
  ['每个实例一个文件夹', 'one folder per instance', 'インスタンスごとに 1 フォルダ'],
  ['版本描述、游戏本体，也是游戏的工作目录', "version description and game jar; also the game's working folder", 'バージョン定義とゲーム本体。ゲームの作業フォルダでもある'],
  ['世界存档', 'worlds', 'ワールドのセーブ'],
  ['依赖库（按 Maven 路径，所有实例共用）', 'libraries (Maven paths, shared by all instances)', 'ライブラリ（Maven パス、全インスタンス共通）'],
  ['资源文件', 'assets', 'アセット'],
  ['资源索引', 'asset indexes', 'アセットのインデックス'],
  ['按哈希存放的资源', 'assets stored by hash', 'ハッシュ別に置かれたアセット'],
  ['启动器设置与账号', 'launcher settings and accounts', 'ランチャーの設定とアカウント'],
  ['实例记录（<id>.json）', 'instance records (<id>.json)', 'インスタンスの記録（<id>.json）'],
  ['下载的 Java 运行时', 'downloaded Java runtimes', 'ダウンロードした Java ランタイム'],
  ['缓存（图标、资源、版本列表）', 'caches (icons, resources, version lists)', 'キャッシュ（アイコン・リソース・バージョン一覧）'],
  ['launcher.log 与每个实例的启动日志', "launcher.log and each instance's launch logs", 'launcher.log と各インスタンスの起動ログ'],
  ['回收站（删除或替换的文件）', 'trash (deleted or replaced files)', 'ごみ箱（削除・置換したファイル）'],
  ['未完成的下载，下次启动继续', 'unfinished downloads, continued at the next start', '未完了のダウンロード（次回起動時に再開）'],
  ['迁移中…', 'Moving…', '移動中…'],
  ['已迁移 {} 个目录；已保存，重启启动器后完全生效', 'Moved {} folders; saved, takes full effect after the launcher restarts',
    '{} 個のフォルダを移動しました。保存済みで、ランチャーの再起動後に完全に反映されます'],
  ['已保存，重启启动器后完全生效', 'Saved; takes full effect after the launcher restarts', '保存しました。ランチャーの再起動後に完全に反映されます'],
  ['目录已更新并迁移了旧数据', 'Folders updated and the old data moved', 'フォルダを更新し、古いデータを移動しました'],
  ['目录已更新', 'Folders updated', 'フォルダを更新しました'],
  ['将删除：', 'To be deleted:', '削除するもの：'],
  ['不会删除版本实例、模组、存档。删除后第一次启动游戏会重新下载这些文件，流量和耗时取决于网速。',
    'Instances, mods and saves are kept. The next game start downloads these files again; how long that takes depends on your connection.',
    'インスタンス・MOD・セーブは削除されません。削除後の最初のゲーム起動時にこれらのファイルを再ダウンロードします。時間と通信量は回線速度次第です。'],
  ['删除中…', 'Deleting…', '削除中…'],
  ['已删除，释放 {}', 'Deleted; {} freed', '削除しました（{} を解放）'],
  ['最大化 / 还原', 'Maximise / restore', '最大化 / 元に戻す'],
  ['请求失败', 'Request failed', 'リクエストに失敗しました'],
  ['服务无响应（HTTP {}）', 'No answer from the service (HTTP {})', 'サービスから応答がありません（HTTP {}）'],
  ['脚本错误：{}', 'Script error: {}', 'スクリプトエラー：{}'],
  ['未知脚本错误', 'Unknown script error', '不明なスクリプトエラー'],
  ['未知错误', 'Unknown error', '不明なエラー'],
  ['读取日志失败：{}', 'Could not read the log: {}', 'ログを読めませんでした：{}'],
  ['读取失败：{}', 'Could not read it: {}', '読み込みに失敗：{}'],
  ['微软雅黑', 'Microsoft YaHei UI', 'Microsoft YaHei UI'],
  ['微软雅黑（旧）', 'Microsoft YaHei (old)', 'Microsoft YaHei（旧）'],
  ['等线', 'DengXian', 'DengXian'],
  ['宋体', 'SimSun', 'SimSun'],
  ['黑体', 'SimHei', 'SimHei'],
  ['楷体', 'KaiTi', 'KaiTi'],
  ['仿宋', 'FangSong', 'FangSong'],
]);
// The accent presets' names, as the swatches' tips show them with their colours.
addTexts(ACCENTS.map(([name, color], i) => [name + ' ' + color,
  ['Rose', 'Terracotta', 'Peach', 'Lemon', 'Mint', 'Lake', 'Wisteria', 'Sakura', 'Bamboo', 'Graphite'][i] + ' ' + color,
  ['ローズ', 'テラコッタ', 'ピーチ', 'レモン', 'ミント', 'レイク', 'フジ', 'サクラ', 'タケ', 'グラファイト'][i] + ' ' + color]));
