'use strict';
// ---------------------------------------------------------------- accounts page

const ACC_KINDS = ['offline', 'microsoft', 'thirdparty'];
const CJK_RE = /[\u3400-\u9fff]/;

// Face avatars: the front of the head of the account's skin, else of the
// built-in skin, else the initial of the name.
function faceSource(acc) {
  return acc && acc.skinURL ? '/api/skin/remote?u=' + encodeURIComponent(acc.skinURL) : STEVE_SKIN;
}

// The 8 x 8 head front at (8, 8), the same in the 64 x 64 and the old 64 x 32
// layout, scaled to 64 x 64 without smoothing; '' when the image fails.
function cropFaceImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        const g = c.getContext('2d');
        g.imageSmoothingEnabled = false;
        g.drawImage(img, 8, 8, 8, 8, 0, 0, 64, 64);
        resolve(c.toDataURL('image/png'));
      } catch {
        resolve('');
      }
    };
    img.onerror = () => resolve('');
    img.src = src;
  });
}

async function faceURL(src) {
  let url = await faceFrom(src);
  if (!url && src !== STEVE_SKIN) url = await faceFrom(STEVE_SKIN);
  return url || '';
}

function applyFace(el, acc) {
  el.classList.remove(...ACC_KINDS);
  if (!acc) {
    delete el.dataset.want;
    el.textContent = '?';
    return;
  }
  el.classList.add(acc.kind || 'offline');
  el.textContent = String(acc.name || '').charAt(0).toUpperCase();
  const src = faceSource(acc);
  const want = (acc.id || '') + '|' + src;
  el.dataset.want = want;
  faceURL(src).then((url) => {
    if (!url || el.dataset.want !== want) return;
    const img = document.createElement('img');
    img.alt = '';
    img.src = url;
    el.replaceChildren(img);
  });
}

function accKindLine(acc) {
  let k = '离线账号';
  if (acc.kind === 'microsoft') k = '正版账号';
  else if (acc.kind === 'thirdparty') k = '第三方 · ' + (acc.serverURL || '');
  return k + ' · ' + String(acc.uuid || '').slice(0, 8);
}

// The tabs of the form card bind themselves the first time the page is drawn.
function bindAccTabs() {
  const tabs = $('#accTabs');
  if (!tabs || tabs.dataset.bound) return;
  tabs.dataset.bound = '1';
  $$('button', tabs).forEach((b) => {
    b.onclick = () => {
      S.accTab = b.dataset.tab;
      renderAccForm(cfgOf().azureClientID || '');
    };
  });
}

async function renderAccounts(opts = {}) {
  const list = $('#accList');
  if (!list) return null;
  bindAccTabs();
  let r;
  try {
    r = await api('/accounts');
  } catch (e) {
    toast(e.message, 'err');
    return null;
  }
  const accs = Array.isArray(r.accounts) ? r.accounts.filter((a) => a && typeof a === 'object') : [];
  if (!accs.length) {
    list.innerHTML = '<div class="acc-empty"><b>还没有账号</b><p class="hint">在右侧选择一种方式添加</p></div>';
  } else {
    list.innerHTML = accs.map((a) => {
      const on = a.id === r.current;
      return '<div class="acc-row' + (on ? ' on' : '') + '" data-id="' + esc(a.id) + '">' +
        '<span class="acc-av"></span>' +
        '<div class="acc-info">' + nameHTML(a.name, 'b', 'acc-nm') +
        '<span class="acc-kind ' + esc(a.kind) + '">' + esc(accKindLine(a)) + '</span></div>' +
        '<div class="acc-acts">' +
        (on ? '<span class="chip green">使用中</span>' : '<button class="btn ghost small" data-act="use">启用</button>') +
        '<button class="icon-btn acc-del" data-act="del" title="删除"><svg viewBox="0 0 24 24"><use href="#i-trash"/></svg></button>' +
        '</div></div>';
    }).join('');
    $$('.acc-row', list).forEach((row, i) => {
      const acc = accs[i];
      applyFace($('.acc-av', row), acc);
      const use = $('[data-act=use]', row);
      if (use) use.onclick = () => switchAccount(acc.id);
      $('[data-act=del]', row).onclick = () => deleteAccount(acc.id);
    });
  }
  if (!opts.keepForm) renderAccForm(r.clientID || '');
  return r;
}

async function switchAccount(id) {
  try {
    await api('/accounts/switch', { method: 'POST', body: { id } });
    await refresh();
    await renderAccounts();
    toast('已切换账号', 'ok');
  } catch (e) {
    toast(e.message, 'err');
  }
}

async function deleteAccount(id) {
  if (!(await confirmBox('删除账号', '确定删除这个账号？'))) return;
  try {
    await api('/accounts/delete', { method: 'POST', body: { id } });
    await refresh();
    await renderAccounts();
  } catch (e) {
    toast(e.message, 'err');
  }
}

function renderAccForm(clientID) {
  const box = $('#accForm');
  if (!box) return;
  const tab = ACC_KINDS.includes(S.accTab) ? S.accTab : 'offline';
  $$('#accTabs button').forEach((b) => b.classList.toggle('on', b.dataset.tab === tab));
  if (tab === 'offline') renderOfflineForm(box);
  else if (tab === 'microsoft') renderMSForm(box, clientID);
  else renderTPForm(box);
}

function renderOfflineForm(box) {
  box.innerHTML =
    '<label class="acc-lbl" for="accOffName">玩家名</label>' +
    '<input class="field wide" id="accOffName" placeholder="例如 Steve" autocomplete="off" spellcheck="false">' +
    '<p class="hint">离线账号的 UUID 由玩家名推导，和服务器里的离线模式一致。</p>' +
    '<p class="hint"><b>建议不要使用中文名。</b>部分服务器无法识别中文玩家名，可能导致进不去；建议使用英文、数字或下划线。</p>' +
    '<div class="note acc-warn" id="accCnWarn" hidden>检测到中文名：部分服务器会拒绝这个玩家名，建议改成英文后再添加。</div>' +
    '<div class="btn-row"><button class="btn" id="accOffAdd">添加离线账号</button></div>';
  const input = $('#accOffName', box);
  input.addEventListener('input', () => { $('#accCnWarn', box).hidden = !CJK_RE.test(input.value.trim()); });
  input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); $('#accOffAdd', box).click(); } });
  $('#accOffAdd', box).onclick = async () => {
    const name = input.value.trim();
    if (!name) {
      toast('请填写玩家名', 'err');
      return;
    }
    try {
      await api('/accounts/offline', { method: 'POST', body: { name } });
      await refresh();
      await renderAccounts();
      toast('已添加并启用', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
}

function renderMSForm(box, clientID) {
  box.innerHTML =
    '<label class="acc-lbl" for="accClientID">ClientID</label>' +
    '<input class="field wide" id="accClientID" placeholder="Azure 应用的 Client ID" autocomplete="off" spellcheck="false">' +
    '<p class="hint">正版登录需要你自己申请 Azure 应用的 ClientID（启动器不内置）。</p>' +
    '<p class="hint">在 Azure 门户注册应用 → 允许「公共客户端流」→ 把 Client ID 填到这里。</p>' +
    '<div class="btn-row"><button class="btn ghost" id="accSaveCID">保存 ClientID</button>' +
    '<button class="btn" id="accMSGo">开始微软登录</button></div>' +
    '<div id="accMSBox"></div>';
  const input = $('#accClientID', box);
  input.value = clientID || '';
  $('#accSaveCID', box).onclick = async () => {
    if (await liveSave({ azureClientID: input.value.trim() }, '已保存')) {
      try { await refresh(); } catch (e) { toast(e.message, 'err'); }
    }
  };
  $('#accMSGo', box).onclick = () => startMSLogin(box);
}

async function startMSLogin(box) {
  let r;
  try {
    // The server signs in with the saved client id, not the field's text.
    r = await api('/accounts/ms/start', { method: 'POST' });
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  const target = $('#accMSBox', box);
  if (!target || !target.isConnected) return;
  const code = String(r.userCode || '');
  const uri = String(r.uri || '');
  // Only a web address becomes a link.
  const link = /^https?:\/\//i.test(uri.trim())
    ? '<a class="acc-uri" href="' + esc(uri.trim()) + '" target="_blank" rel="noopener noreferrer">' + esc(uri) + '</a>'
    : '<span class="acc-uri">' + esc(uri) + '</span>';
  target.innerHTML =
    '<div class="acc-ms-card">' +
    '<p>已帮你打开系统默认浏览器（弹不出来就手动点下面的地址），把这段代码填进去：</p>' +
    '<div class="acc-code mono" id="accUserCode">' + esc(code) + '</div>' +
    '<div class="btn-row"><button class="btn ghost small" id="accCopyCode">复制设备码</button></div>' +
    '<div class="acc-uri-row">' + link + '</div>' +
    '<div class="acc-ms-state" id="accMSState">等待授权…</div>' +
    '</div>';
  $('#accCopyCode', target).onclick = async () => {
    if (await copyText(code)) toast('设备码已复制', 'ok');
    else toast('复制失败，请手动选中代码复制', 'err');
  };
  api('/openurl?url=' + encodeURIComponent(uri), { method: 'POST' }).catch(() => {});
  pollMS();
  if (!(await copyText(code))) toast('没能自动复制设备码，点「复制设备码」手动复制', 'err');
}

function stopMSPoll() {
  if (S.msPoll) clearInterval(S.msPoll);
  S.msPoll = null;
}

function pollMS() {
  stopMSPoll();
  let busy = false;
  const timer = setInterval(async () => {
    if (busy) return;
    const line = $('#accMSState');
    if (!line || !line.isConnected) {
      if (S.msPoll === timer) stopMSPoll();
      else clearInterval(timer);
      return;
    }
    busy = true;
    let st;
    try {
      // A failed sign-in answers 200 with its text in `error`, which is state
      // here, not a failed request.
      const resp = await fetch('/api/accounts/ms/status');
      if (!resp.ok) throw new Error('HTTP ' + resp.status);
      st = await resp.json();
    } catch {
      clearInterval(timer);
      if (S.msPoll === timer) S.msPoll = null;
      return;
    } finally {
      busy = false;
    }
    if (S.msPoll !== timer || !line.isConnected) return;
    if (st.status === 'waiting') {
      line.textContent = '等待授权…（浏览器里输入代码并同意）';
    } else if (st.status === 'success') {
      stopMSPoll();
      const acc = st.account || {};
      line.textContent = '登录成功：' + (acc.name || '');
      await showSignedIn(acc.id);
      toast('微软账号已添加', 'ok');
    } else if (st.status === 'error') {
      stopMSPoll();
      line.textContent = '失败：' + (st.error || '未知错误');
    }
  }, 2000);
  S.msPoll = timer;
}

// The signed-in account is stored up to a second after the flow reports
// success: the list is drawn again until it holds the account.
async function showSignedIn(id) {
  for (let i = 0; i < 4; i++) {
    try { await refresh(); } catch { /* the list below still shows what is stored */ }
    const r = await renderAccounts({ keepForm: true });
    if (!r || !id || (Array.isArray(r.accounts) && r.accounts.some((a) => a && a.id === id))) return;
    await new Promise((res) => setTimeout(res, 700));
  }
}

function renderTPForm(box) {
  box.innerHTML =
    '<label class="acc-lbl" for="accTPServer">皮肤站</label>' +
    '<input class="field wide" id="accTPServer" placeholder="https://skin.example.com/api/yggdrasil" autocomplete="off" spellcheck="false">' +
    '<label class="acc-lbl" for="accTPUser">邮箱</label>' +
    '<input class="field wide" id="accTPUser" placeholder="账号或邮箱" autocomplete="username" spellcheck="false">' +
    '<label class="acc-lbl" for="accTPPass">密码</label>' +
    '<input class="field wide" id="accTPPass" type="password" autocomplete="current-password">' +
    '<div class="btn-row"><button class="btn" id="accTPGo">登录</button></div>';
  $('#accTPPass', box).addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); $('#accTPGo', box).click(); } });
  $('#accTPGo', box).onclick = async () => {
    const server = $('#accTPServer', box).value.trim();
    const username = $('#accTPUser', box).value.trim();
    const password = $('#accTPPass', box).value;
    if (!server || !username) {
      toast('请填写皮肤站地址和账号', 'err');
      return;
    }
    const btn = $('#accTPGo', box);
    btn.disabled = true;
    try {
      const r = await api('/accounts/thirdparty', { method: 'POST', body: { server, username, password } });
      if (r && r.choose && Array.isArray(r.characters)) {
        renderTPChoice(box, r.ticket, r.characters);
        return;
      }
      await refresh();
      await renderAccounts();
      toast('已登录并启用', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    } finally {
      btn.disabled = false;
    }
  };
}

// The account has several characters: one button each; the chosen one is
// bound to the sign-in and stored.
function renderTPChoice(box, ticket, characters) {
  box.innerHTML = '<p class="acc-lbl">这个账号有多个角色，请选择要使用的一个</p><div class="btn-row" id="accTPChars"></div>';
  const row = $('#accTPChars', box);
  for (const c of characters) {
    const b = document.createElement('button');
    b.className = 'btn';
    b.textContent = c.name;
    b.onclick = async () => {
      for (const x of row.querySelectorAll('button')) x.disabled = true;
      try {
        await api('/accounts/thirdparty', { method: 'POST', body: { ticket, character: c.id } });
        await refresh();
        await renderAccounts();
        toast('已登录并启用', 'ok');
      } catch (e) {
        toast(e.message, 'err');
        for (const x of row.querySelectorAll('button')) x.disabled = false;
      }
    };
    row.appendChild(b);
  }
}

addTexts([
  ['这个账号有多个角色，请选择要使用的一个', 'This account has several characters: choose the one to use', 'このアカウントには複数のキャラクターがあります。使うものを選んでください'],
  ['账号列表', 'Accounts', 'アカウント一覧'],
  ['同时只启用一个', 'One active at a time', '同時に一つだけ有効'],
  ['离线', 'Offline', 'オフライン'],
  ['正版', 'Microsoft', 'Microsoft'],
  ['第三方', 'Third party', 'サードパーティ'],
  ['在右侧选择一种方式添加', 'Add one with a method on the right', '右側の方法で追加してください'],
  ['使用中', 'In use', '使用中'],
  ['删除账号', 'Delete account', 'アカウントを削除'],
  ['确定删除这个账号？', 'Delete this account?', 'このアカウントを削除しますか？'],
  ['已切换账号', 'Account switched', 'アカウントを切り替えました'],
  ['玩家名', 'Player name', 'プレイヤー名'],
  ['例如 Steve', 'e.g. Steve', '例：Steve'],
  ['离线账号的 UUID 由玩家名推导，和服务器里的离线模式一致。', "An offline account's UUID comes from the player name, as on servers in offline mode.", 'オフラインアカウントの UUID はプレイヤー名から求められ、オフラインモードのサーバーと同じです。'],
  ['建议不要使用中文名。', 'Better not use a Chinese name.', '中国語の名前は避けてください。'],
  ['部分服务器无法识别中文玩家名，可能导致进不去；建议使用英文、数字或下划线。', 'Some servers reject Chinese player names and may not let you in; use letters, digits or underscores.', '中国語のプレイヤー名を受け付けないサーバーがあり、入れないことがあります。英字・数字・下線を使ってください。'],
  ['检测到中文名：部分服务器会拒绝这个玩家名，建议改成英文后再添加。', 'Chinese characters found: some servers reject this name; consider an English one.', '中国語の名前です。拒否するサーバーがあるため、英語の名前をおすすめします。'],
  ['添加离线账号', 'Add offline account', 'オフラインアカウントを追加'],
  ['请填写玩家名', 'Enter a player name', 'プレイヤー名を入力してください'],
  ['已添加并启用', 'Added and in use', '追加して有効にしました'],
  ['Azure 应用的 Client ID', 'Client ID of your Azure app', 'Azure アプリの Client ID'],
  ['正版登录需要你自己申请 Azure 应用的 ClientID（启动器不内置）。', 'Microsoft sign-in needs the Client ID of an Azure app of your own (the launcher has none built in).', 'Microsoft ログインには自分で登録した Azure アプリの ClientID が必要です（ランチャーには内蔵されていません）。'],
  ['在 Azure 门户注册应用 → 允许「公共客户端流」→ 把 Client ID 填到这里。', 'Register an app in the Azure portal → allow public client flows → enter its Client ID here.', 'Azure ポータルでアプリを登録 → 「パブリック クライアント フロー」を許可 → Client ID をここに入力。'],
  ['保存 ClientID', 'Save Client ID', 'ClientID を保存'],
  ['开始微软登录', 'Sign in with Microsoft', 'Microsoft でログイン'],
  ['已帮你打开系统默认浏览器（弹不出来就手动点下面的地址），把这段代码填进去：', 'Your default browser has been opened (if not, click the address below); enter this code there:', '既定のブラウザを開きました（開かないときは下のアドレスをクリック）。このコードを入力してください：'],
  ['复制设备码', 'Copy code', 'コードをコピー'],
  ['等待授权…', 'Waiting for approval…', '承認を待っています…'],
  ['等待授权…（浏览器里输入代码并同意）', 'Waiting for approval… (enter the code in the browser and accept)', '承認を待っています…（ブラウザでコードを入力して同意）'],
  ['设备码已复制', 'Code copied', 'コードをコピーしました'],
  ['复制失败，请手动选中代码复制', 'Copy failed; select the code and copy it by hand', 'コピーできませんでした。コードを選択してコピーしてください'],
  ['没能自动复制设备码，点「复制设备码」手动复制', 'The code could not be copied; use “Copy code”', 'コードを自動でコピーできませんでした。「コードをコピー」を押してください'],
  ['微软账号已添加', 'Microsoft account added', 'Microsoft アカウントを追加しました'],
  ['未知错误', 'Unknown error', '不明なエラー'],
  ['皮肤站', 'Skin site', 'スキンサイト'],
  ['邮箱', 'E-mail', 'メール'],
  ['账号或邮箱', 'Account or e-mail', 'アカウントまたはメール'],
  ['密码', 'Password', 'パスワード'],
  ['登录', 'Sign in', 'ログイン'],
  ['请填写皮肤站地址和账号', 'Enter the skin site address and the account', 'スキンサイトのアドレスとアカウントを入力してください'],
  ['已登录并启用', 'Signed in and in use', 'ログインして有効にしました'],
]);
