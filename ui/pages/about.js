'use strict';
// ---------------------------------------------------------------- about tab

async function openURL(url) {
  try {
    await api('/openurl?url=' + encodeURIComponent(url), { method: 'POST' });
  } catch (e) {
    toast(e.message, 'err');
  }
}

function renderAboutTab(panel) {
  const tpl = $('#tplAbout');
  panel.replaceChildren(tpl.content.cloneNode(true));
  $$('[data-url]', panel).forEach((b) => { b.onclick = () => openURL(b.dataset.url); });
  $('#aboutMitBtn', panel).onclick = () => showLicenseText('MIT License · 柚岚启动器', 'velmora');
  renderAbout();
  renderCredits();
}

function renderAbout() {
  const ver = $('#aboutVer');
  if (!ver) return;
  const boot = S.boot || {};
  const paths = boot.paths || {};
  ver.textContent = 'v' + (boot.version || '');
  const lic = $('#aboutLicVer');
  if (lic) lic.textContent = 'v' + (boot.version || '');
  $('#aboutDirs').innerHTML = '<span>游戏目录</span>  <span class="mono">' + esc(paths.mc || '') + '</span>\n<span>启动器数据</span> <span class="mono">' +
    esc(paths.data || '') + '</span>';
}

async function renderCredits() {
  const box = $('#creditsList');
  if (!box) return;
  box.textContent = '读取中…';
  try {
    const r = await api('/credits');
    if (!box.isConnected) return;
    const list = Array.isArray(r.components) ? r.components : [];
    box.innerHTML = list.map((c, i) =>
      '<div class="credit" data-key="' + esc(c.key) + '"><div class="c-head"><b>' + esc(c.name) + '</b><span class="chip">' + esc(c.version) + '</span></div>' +
      '<p>' + esc(c.usage) + '</p><p class="hint"><span>分发形式：</span><span>' + esc(c.embeds) + '</span></p>' +
      '<p class="hint"><span>作者：</span><span>' + esc(c.author) + '</span><span> · 许可：</span><span>' + esc(c.license) + '</span></p>' +
      '<div class="btn-row"><button class="btn ghost small" data-src="' + i + '">原项目</button><button class="btn ghost small" data-lic="' + i + '">许可全文</button></div></div>').join('');
    $$('[data-src]', box).forEach((b) => { b.onclick = () => openURL(list[Number(b.dataset.src)].url); });
    $$('[data-lic]', box).forEach((b) => { b.onclick = () => showLicense(list[Number(b.dataset.lic)]); });
  } catch (e) {
    if (box.isConnected) box.textContent = '读取失败：' + e.message;
  }
}

function showLicense(c) {
  return showLicenseText('许可全文 · ' + (c.name || c.key), c.key || '');
}

// The launcher's own licence and every component's come from the credits route.
async function showLicenseText(title, key) {
  const body = openModal(title, '<pre class="lic-text">读取中…</pre>', '<button class="btn" data-act="close">关闭</button>', true);
  $('#modalFoot [data-act=close]').onclick = () => closeModal();
  let text;
  try {
    const r = await fetch('/api/credits/license?key=' + encodeURIComponent(key));
    const raw = await r.text();
    if (!r.ok) {
      let msg = '请求失败';
      try { msg = JSON.parse(raw).error || msg; } catch { msg = '服务无响应（HTTP ' + r.status + '）'; }
      throw new Error(msg);
    }
    text = raw;
  } catch (e) {
    text = '读取失败：' + e.message;
  }
  if (modalAlive(body)) $('.lic-text', body).textContent = text;
}

addTexts([
  ['MIT License · 柚岚启动器', 'MIT License · VelMora Launcher', 'MIT License · VelMora ランチャー'],
  ['为 Minecraft: Java 版准备的桌面启动器：独立的版本实例、四种模组加载器、自动匹配 Java，',
    'A desktop launcher for Minecraft: Java Edition: separate instances, four mod loaders, the right Java picked for you,',
    'Minecraft: Java Edition 向けのデスクトップランチャー：独立したインスタンス、4 種類の MOD ローダー、Java の自動選択、'],
  ['还有资源浏览、皮肤管理、联机与服务器，一个程序全部搞定。', 'plus resources, skins, multiplayer and servers, all in one program.',
    'さらにリソース閲覧、スキン管理、マルチプレイとサーバーまで、ひとつのプログラムで。'],
  ['柚岚工作室', 'VelMora Studio', 'VelMora スタジオ'],
  ['一群喜欢方块世界的开发者，利用业余时间写下了这个启动器。界面、图标与插画都由团队自己绘制。',
    'A group of developers who love the block world wrote this launcher in their spare time. The interface, icons and pictures are all drawn by the team.',
    'ブロックの世界が好きな開発者たちが、余暇にこのランチャーを作りました。画面・アイコン・イラストはすべてチームによる描き下ろしです。'],
  ['程序', 'Program', 'プログラム'],
  ['柚岚启动器（VelMora Launcher）', 'VelMora Launcher', 'VelMora ランチャー（VelMora Launcher）'],
  ['版本号', 'Version', 'バージョン'],
  ['版权', 'Copyright', '著作権'],
  ['存档编辑器', 'Save editor', 'セーブエディター'],
  ['NBTExplorer 2.8.0（MIT），作者 jaquadro', 'NBTExplorer 2.8.0 (MIT), by jaquadro', 'NBTExplorer 2.8.0（MIT）、作者 jaquadro'],
  ['声明', 'Notice', '注意事項'],
  ['本启动器为独立作品，按 MIT 许可证“按原样”提供，不附带任何担保；与 Mojang Studios 及 Microsoft 无关。',
    'This launcher is an independent work provided "as is" under the MIT licence, without any warranty; it is not affiliated with Mojang Studios or Microsoft.',
    '本ランチャーは独立した作品で、MIT ライセンスのもと「現状のまま」無保証で提供されます。Mojang Studios および Microsoft とは関係ありません。'],
  ['启动器源码', 'Launcher source', 'ランチャーのソース'],
  ['团队主页', 'Team home page', 'チームのホームページ'],
  ['NBTExplorer 源码', 'NBTExplorer source', 'NBTExplorer のソース'],
  ['以上组件均按各自的许可证使用。陶瓦联机作为独立程序随启动器分发，启动器只通过它的本地 HTTP 接口与之通信；按其许可证例外条款的要求，它的版权声明显示在「多人」页中。',
    'Each component above is used under its own licence. Terracotta ships with the launcher as a separate program that the launcher talks to only through its local HTTP interface; as its licence exception asks, its copyright notice is shown on the Multiplayer page.',
    '上記のコンポーネントはそれぞれのライセンスに従って使用しています。Terracotta は独立したプログラムとしてランチャーと共に配布され、ランチャーはそのローカル HTTP インターフェースだけで通信します。ライセンスの例外条項に従い、その著作権表示は「マルチ」ページに表示しています。'],
  // The components' lines, as /api/credits gives them.
  ['分发形式：', 'Shipped as: ', '配布形態：'],
  ['作者：', 'By: ', '作者：'],
  ['· 许可：', '· Licence: ', '· ライセンス：'],
  ['陶瓦联机（Terracotta）', 'Terracotta', 'Terracotta'],
  ['{} 主线', '{} main line', '{} メインライン'],
  ['{} 及贡献者', '{} and contributors', '{} とコントリビューター'],
  ['Kent Rasmussen、Haowei Wen、Sean Boult 及贡献者', 'Kent Rasmussen, Haowei Wen, Sean Boult and contributors', 'Kent Rasmussen、Haowei Wen、Sean Boult とコントリビューター'],
  ['Justin Aquadro（jaquadro）', 'Justin Aquadro (jaquadro)', 'Justin Aquadro（jaquadro）'],
  ['Dieter Baron、Thomas Klausner', 'Dieter Baron, Thomas Klausner', 'Dieter Baron、Thomas Klausner'],
  ['Jean-loup Gailly、Mark Adler', 'Jean-loup Gailly, Mark Adler', 'Jean-loup Gailly、Mark Adler'],
  ['Apple、Igalia 及 WebKit 贡献者', 'Apple, Igalia and the WebKit contributors', 'Apple、Igalia と WebKit のコントリビューター'],
  ['Canonical、Ayatana Indicators 贡献者', 'Canonical and the Ayatana Indicators contributors', 'Canonical と Ayatana Indicators のコントリビューター'],
  ['{}（附例外条款）', '{} (with exceptions)', '{}（例外条項付き）'],
  ['MIT，词典数据 Apache-2.0', 'MIT, dictionary data Apache-2.0', 'MIT、辞書データは Apache-2.0'],
  ['MIT 风格（HPND）', 'MIT-style (HPND)', 'MIT 系（HPND）'],
  ['「多人 → 联机」的联机内核：扫描本机开放的局域网世界、创建 / 加入房间、内网穿透。',
    'The engine of Multiplayer → rooms: finds worlds opened to the local network, creates and joins rooms, gets through NAT.',
    '「マルチ → ルーム」の中核：LAN に公開したワールドの検出、ルームの作成・参加、NAT 越え。'],
  ['独立程序，写入数据目录的 tools/terracotta，启动器只通过它的本地 HTTP 接口与它通信。',
    'A separate program written to tools/terracotta in the data folder; the launcher talks to it only through its local HTTP interface.',
    'データフォルダの tools/terracotta に置く独立したプログラム。ランチャーはそのローカル HTTP インターフェースだけで通信します。'],
  ['皮肤页的 3D 人物预览（自动识别经典 / 纤细模型），bundle 内还打包了 three.js（MIT）。',
    'The 3D figure of the skin page (tells classic and slim models apart); its bundle also holds three.js (MIT).',
    'スキンページの 3D プレビュー（クラシック／スリムを自動判別）。バンドルには three.js（MIT）も含まれます。'],
  ['编译好的脚本 ui/vendor/skinview3d.bundle.js，随界面一起内嵌在启动器里。', 'A built script, ui/vendor/skinview3d.bundle.js, embedded in the launcher with the interface.',
    'ビルド済みのスクリプト ui/vendor/skinview3d.bundle.js。画面と一緒にランチャーに埋め込まれています。'],
  ['种子地图：生物群系、结构与矿脉的生成算法（Minecraft 地形复刻）。', "Seed map: how biomes, structures and ore veins are generated (a re-creation of Minecraft's terrain).",
    'シードマップ：バイオーム・構造物・鉱脈の生成アルゴリズム（Minecraft の地形の再現）。'],
  ['生成算法移植进启动器，随启动器一起编译。', 'The generation code is ported into the launcher and built with it.', '生成アルゴリズムをランチャーに移植し、一緒にビルドしています。'],
  ['存档页：打开并编辑 level.dat、玩家数据、区域文件等 Minecraft NBT 存档数据。', 'Saves page: opens and edits level.dat, player data, region files and other NBT data of Minecraft worlds.',
    'セーブページ：level.dat・プレイヤーデータ・リージョンファイルなど Minecraft の NBT データを開いて編集します。'],
  ['2.8.0 源码的本地化构建，写入数据目录的 tools/NBTExplorer，打开时把所选存档目录作为命令行参数交给它。',
    'A localised build of the 2.8.0 sources written to tools/NBTExplorer in the data folder; it is given the chosen world folder on its command line.',
    '2.8.0 のソースのローカライズ版。データフォルダの tools/NBTExplorer に置き、選んだワールドのフォルダをコマンドライン引数で渡します。'],
  ['skinview3d 使用的 3D 渲染库。', 'The 3D rendering library that skinview3d uses.', 'skinview3d が使う 3D 描画ライブラリ。'],
  ['打包在 ui/vendor/skinview3d.bundle.js 内，随界面一起内嵌。', 'Bundled in ui/vendor/skinview3d.bundle.js, embedded with the interface.',
    'ui/vendor/skinview3d.bundle.js に同梱され、画面と一緒に埋め込まれています。'],
  ['繁体中文界面：由 OpenCC 词典生成的简繁转换表。', 'Traditional Chinese interface: the conversion table generated from the OpenCC dictionaries.',
    '繁体字中国語の画面：OpenCC の辞書から生成した簡体字→繁体字の変換表。'],
  ['生成的转换表放在 ui/vendor，随界面一起内嵌。', 'The generated table lives in ui/vendor, embedded with the interface.',
    '生成した変換表は ui/vendor に置かれ、画面と一緒に埋め込まれています。'],
  ['本机 HTTP 服务：界面与本地 API 的请求都经过它。', 'The local HTTP server: every request of the interface and the local API goes through it.',
    'ローカル HTTP サーバー：画面とローカル API のリクエストはすべてこれを通ります。'],
  ['读写配置、实例记录以及所有 JSON 数据。', 'Reads and writes the settings, instance records and all JSON data.', '設定・インスタンスの記録・すべての JSON データを読み書きします。'],
  ['头文件库，编译进启动器。', 'A header-only library built into the launcher.', 'ヘッダーのみのライブラリで、ランチャーに組み込まれています。'],
  ['文本格式化与日志行。', 'Text formatting and log lines.', 'テキストの整形とログ行。'],
  ['下载与所有对外的 HTTP/HTTPS 请求（代理、断点续传、分段下载）。', 'Downloads and every outgoing HTTP/HTTPS request (proxy, resuming, segmented downloads).',
    'ダウンロードと外部へのすべての HTTP/HTTPS リクエスト（プロキシ・レジューム・分割ダウンロード）。'],
  ['读写 zip：模组、整合包、皮肤资源包与原生库。', 'Reads and writes zip files: mods, modpacks, the skin resource pack and native libraries.',
    'zip の読み書き：MOD・MOD パック・スキンのリソースパック・ネイティブライブラリ。'],
  ['解压 Java 运行时等 tar.gz 压缩包。', 'Unpacks tar.gz archives such as Java runtimes.', 'Java ランタイムなどの tar.gz を展開します。'],
  ['gzip 数据的解压。', 'Unpacks gzip data.', 'gzip データを展開します。'],
  ['MD5 / SHA 校验、令牌与密钥的加密保存、HTTPS 连接。', 'MD5 and SHA checks, encrypted storage of tokens and keys, HTTPS connections.',
    'MD5／SHA の検証、トークンと鍵の暗号化保存、HTTPS 接続。'],
  ['读写皮肤等 PNG 图片。', 'Reads and writes PNG pictures such as skins.', 'スキンなどの PNG 画像を読み書きします。'],
  ['正则表达式：版本号、日志与网页内容的匹配。', 'Regular expressions: matching version numbers, log lines and web page content.',
    '正規表現：バージョン番号・ログ・ウェブページの内容の照合。'],
  ['下载与所有对外的 HTTP/HTTPS 请求（代理、断点续传、分段下载），HTTPS 由 Windows 自带的 Schannel 完成。',
    'Downloads and every outgoing HTTP/HTTPS request (proxy, resuming, segmented downloads); HTTPS through Windows\'s own Schannel.',
    'ダウンロードと外部へのすべての HTTP/HTTPS リクエスト（プロキシ・レジューム・分割ダウンロード）。HTTPS は Windows 標準の Schannel で行います。'],
  ['线程与同步：启动器的后台任务、下载与本地服务的线程。', 'Threads and synchronisation: the launcher\'s background tasks, downloads and local server threads.',
    'スレッドと同期：ランチャーのバックグラウンド処理・ダウンロード・ローカルサーバーのスレッド。'],
  ['静态链接进启动器程序。', 'Linked statically into the launcher program.', 'ランチャーのプログラムに静的リンクされています。'],
  ['winpthreads（mingw-w64 运行库）', 'winpthreads (mingw-w64 runtime)', 'winpthreads（mingw-w64 ランタイム）'],
  ['mingw-w64 项目、Lockless Inc.', 'The mingw-w64 project, Lockless Inc.', 'mingw-w64 プロジェクト、Lockless Inc.'],
  ['列出本机已安装的字体，供界面字体设置使用。', 'Lists the installed fonts for the interface font setting.', 'インストール済みのフォントを一覧にします（表示フォントの設定用）。'],
  ['启动器窗口、对话框与托盘菜单。', 'The launcher window, dialogs and the tray menu.', 'ランチャーのウィンドウ・ダイアログ・トレイメニュー。'],
  ['在启动器窗口里显示界面。', 'Shows the interface in the launcher window.', 'ランチャーのウィンドウに画面を表示します。'],
  ['托盘图标。', 'The tray icon.', 'トレイアイコン。'],
  ['系统库，随启动器程序动态链接。', 'A system library, linked dynamically with the launcher.', 'システムライブラリ。ランチャーに動的リンクされています。'],
]);
