'use strict';
// ---------------------------------------------------------------- saves page

// Local time as 2024-05-01 09:07; "—" for a time that is no date.
function fmtLocalTime(sec) {
  const d = new Date(Number(sec) * 1000);
  if (sec === undefined || sec === null || sec === '' || Number.isNaN(d.getTime())) return '—';
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

let savesSeq = 0;

// The editor card and the page's hint say what this build can do: where it
// carries no save editor, the card says why and no world offers "编辑".
function renderSavesEditor(available, note) {
  const card = $('#savesEditor');
  const hint = $('#savesHint');
  if (!card || !hint) return;
  card.classList.toggle('off', !available);
  if (available) {
    hint.textContent = '查看每个实例的存档，使用 NBTExplorer 编辑 level.dat 等 NBT 数据';
    card.innerHTML = '<h3>NBTExplorer 存档编辑器</h3><p class="hint">编辑前请先退出游戏，并建议先备份存档。支持 level.dat、玩家数据、区域文件等 NBT 数据。</p>';
    return;
  }
  hint.textContent = '查看每个实例的存档，打开存档目录自己备份或整理';
  card.innerHTML = '<h3>NBTExplorer 存档编辑器 <span class="chip">不可用</span></h3><p class="hint">' + esc(note || '这个系统没有附带存档编辑器') + '</p>' +
    '<p class="hint">存档仍然列在下面；点「打开存档目录」可以在文件管理器里备份或整理它们。</p>';
}

async function renderSaves() {
  const box = $('#savesList');
  if (!box) return;
  const seq = ++savesSeq;
  box.innerHTML = '<div class="empty-tab">读取存档中…</div>';
  let r;
  try {
    r = await api('/saves');
  } catch (e) {
    if (seq === savesSeq && S.page === 'saves' && box.isConnected) box.innerHTML = '<div class="empty-tab err-text">读取存档失败：' + esc(e.message) + '</div>';
    return;
  }
  if (seq !== savesSeq || S.page !== 'saves' || !box.isConnected) return;
  const editor = r.editorAvailable !== false;
  renderSavesEditor(editor, r.editorNote);
  const groups = dlList(r.groups);
  if (!groups.length) {
    box.innerHTML = '<div class="empty-tab"><div>还没有存档</div><div class="hint">启动一次游戏并创建世界后，存档会出现在这里</div></div>';
    return;
  }
  box.innerHTML = groups.map((g, gi) => {
    const saves = dlList(g.saves);
    return '<div class="card save-group" data-group="' + gi + '"><div class="save-head"><div class="pick-info">' + nameHTML(g.instanceName) + '<div class="hint">' +
      esc(g.gameVersion) + ' · ' + saves.length + ' 个存档</div></div><button class="btn ghost small" data-opendir>打开存档目录</button></div>' +
      saves.map((w, wi) => '<div class="save-row"><div class="pick-info">' + nameHTML(w.folder) + '<div class="hint">' + esc(fmtLocalTime(w.modified)) + ' · ' +
        esc(fmtSize(w.size)) + '</div></div>' + (editor ? '<button class="btn small" data-edit="' + wi + '">编辑</button>' : '') + '</div>').join('') + '</div>';
  }).join('');
  $$('[data-group]', box).forEach((card) => {
    const g = groups[Number(card.dataset.group)];
    $('[data-opendir]', card).onclick = async () => {
      try {
        await api('/instances/' + encodeURIComponent(g.instanceId) + '/opendir', { method: 'POST', body: { subdir: 'saves' } });
      } catch (e) {
        toast(e.message, 'err');
      }
    };
    $$('[data-edit]', card).forEach((b) => {
      b.onclick = async () => {
        const w = dlList(g.saves)[Number(b.dataset.edit)];
        try {
          await api('/saves/open', { method: 'POST', body: { instance: g.instanceId, folder: w.folder } });
          toast('已打开 NBTExplorer，编辑前请先备份存档', 'ok');
        } catch (e) {
          toast(e.message, 'err');
        }
      };
    });
  });
}

function bindSavesActions() {
  const b = $('#savesRefresh');
  if (b) b.onclick = () => renderSaves();
}

// Opens the market with an instance as its install target.
function openMarketFor(id) {
  S.res.inst = id;
  syncResInstSelect();
  const loaded = !!S.res.loaded;
  go('resources');
  if (loaded) { S.res.page = 1; searchResources(); }
}

addTexts([
  ['下载进度', 'Downloads', 'ダウンロード'],
  ['下载管理', 'Manage downloads', 'ダウンロード管理'],
  ['当前没有下载任务', 'No downloads right now', 'ダウンロードはありません'],
  ['启动游戏、下载 Java 或安装资源时会显示在这里', 'Game starts, Java downloads and resource installs show up here', 'ゲームの起動、Java のダウンロード、リソースのインストール時にここに表示されます'],
  ['启动游戏 / 安装资源时会显示在这里', 'Game starts and resource installs show up here', 'ゲームの起動やリソースのインストール時にここに表示されます'],
  ['新建版本实例', 'New instance', '新しいインスタンス'],
  ['正在下载', 'Downloading', 'ダウンロード中'],
  ['队列', 'Queue', 'キュー'],
  ['待续传', 'To resume', '再開待ち'],
  ['速度', 'Speed', '速度'],
  ['最近 60 秒', 'Last 60 seconds', '直近 60 秒'],
  ['当前', 'Now', '現在'],
  ['峰值', 'Peak', 'ピーク'],
  ['本次会话', 'This session', 'このセッション'],
  ['已完成', 'Finished', '完了'],
  ['清空', 'Clear', 'クリア'],
  ['空闲', 'Idle', '待機中'],
  ['已暂停', 'Paused', '一時停止中'],
  ['等待', 'Waiting', '待機'],
  ['队列为空', 'The queue is empty', 'キューは空です'],
  ['上次没下完的会自动继续', 'Unfinished downloads continue by themselves', '前回の未完了分は自動で再開します'],
  ['重新启动启动器或在下次下载时会自动接着下载（已保留断点）', 'They continue from where they stopped when the launcher restarts or at the next download', 'ランチャーの再起動時か次のダウンロード時に続きから再開します'],
  ['没有未完成的下载', 'No unfinished downloads', '未完了のダウンロードはありません'],
  ['完成', 'Done', '完了'],
  ['暂无', 'None yet', 'まだありません'],
  ['已清空已完成列表', 'Finished list cleared', '完了一覧をクリアしました'],
  ['取消这个下载？已下载的临时文件会被删除。', 'Cancel this download? Its partial files will be deleted.', 'このダウンロードを取り消しますか？一時ファイルは削除されます。'],
  ['暂无速度数据', 'No speed data yet', '速度データはまだありません'],
  ['游戏文件下载源', 'Game file source', 'ゲームファイルの取得元'],
  ['点卡片切换，自动模式会测速选最快', 'Click a card to switch; automatic mode picks the fastest', 'カードで切り替え。自動は計測して最速を選びます'],
  ['自动', 'Automatic', '自動'],
  ['测速选最快，失败回退官方', 'Fastest by measurement, falls back to official', '最速を計測で選び、失敗時は公式へ'],
  ['国内 · 游戏文件', 'China · game files', '中国 · ゲームファイル'],
  ['海外 · 直连', 'Overseas · direct', '海外 · 直接'],
  ['未设置节点', 'No node set', 'ノード未設定'],
  ['模组资源镜像', 'Mod mirror', 'MOD ミラー'],
  ['下载线程', 'Download threads', 'ダウンロードスレッド'],
  ['并发数', 'Parallel transfers', '同時接続数'],
  ['HTTP 代理', 'HTTP proxy', 'HTTP プロキシ'],
  ['留空=直连', 'Empty = direct', '空欄 = 直接接続'],
  ['下载源已切换', 'Source switched', '取得元を切り替えました'],
  ['下载源测速', 'Source speeds', '取得元の速度'],
  ['每个源读 512 KB 测首字节与速度', 'Reads 512 KB from each source for first byte and speed', '各取得元から 512 KB を読み、初回バイトと速度を計測'],
  ['重新测速', 'Measure again', '再計測'],
  ['正在读取…', 'Reading…', '読み込み中…'],
  ['读取失败，可以点「重新测速」', 'Reading failed; try “Measure again”', '読み込みに失敗しました。「再計測」を押してください'],
  ['测速中（约 1–8 秒）…', 'Measuring (about 1–8 s)…', '計測中（約 1–8 秒）…'],
  ['首次测速还没完成，稍等几秒点「重新测速」刷新', 'The first measurement is not done yet; try “Measure again” in a few seconds', '最初の計測がまだです。数秒後に「再計測」を押してください'],
  ['最快', 'Fastest', '最速'],
  ['游戏', 'Game', 'ゲーム'],
  ['模组', 'Mod', 'MOD'],
  ['已手动指定下载源；镜像下载失败时仍会自动回退官方', 'Source chosen by hand; failed mirror downloads still fall back to official', '取得元は手動指定です。ミラーが失敗したときは公式へ戻ります'],
  ['重新扫描', 'Scan again', '再スキャン'],
  ['没有检测到 Java', 'No Java found', 'Java が見つかりません'],
  ['独立显卡', 'Discrete GPU', '専用 GPU'],
  ['让 Java 优先跑在独显上', 'Run Java on the discrete GPU first', 'Java を専用 GPU で優先実行'],
  ['优先使用独立显卡', 'Prefer the discrete GPU', '専用 GPU を優先'],
  ['双显卡笔记本 / 台式机', 'Dual-GPU laptops / desktops', 'GPU が二つあるノート / デスクトップ'],
  ['正在读取显卡信息…', 'Reading GPU information…', 'GPU 情報を読み込み中…'],
  ['当前系统不支持', 'Not supported on this system', 'このシステムでは使えません'],
  ['没能读到显卡列表（不影响开关生效）', 'The GPU list could not be read (the switch still works)', 'GPU 一覧を読めませんでした（スイッチは有効です）'],
  ['（本机似乎只有一块显卡，开关影响不大）', ' (this machine seems to have one GPU; the switch changes little)', '（GPU が一つだけのようです。効果は小さいです）'],
  ['当前以 root 身份运行', 'Running as root', 'root で実行中'],
  ['当前不是 root 运行（不需要管理员）', 'Not running as root (not needed)', 'root ではありません（不要です）'],
  ['已开启独立显卡', 'Discrete GPU on', '専用 GPU をオンにしました'],
  ['已关闭独立显卡', 'Discrete GPU off', '専用 GPU をオフにしました'],
  ['Java 下载源', 'Java source', 'Java の取得元'],
  ['点卡片切换，下载失败会自动换源', 'Click a card to switch; a failed download tries the next source', 'カードで切り替え。失敗すると次の取得元を試します'],
  ['打开源站 ↗', 'Open site ↗', 'サイトを開く ↗'],
  ['下载 Java', 'Download Java', 'Java をダウンロード'],
  ['装到 VELMORA/runtime，自动识别', 'Installed to VELMORA/runtime and found automatically', 'VELMORA/runtime に入れ、自動で認識します'],
  ['1.16.5 及以下', '1.16.5 and older', '1.16.5 以前'],
  ['扫描完成', 'Scan finished', 'スキャン完了'],
  ['1.17 起统一用 Java 17（原来按 16 处理，部分 1.17 服会起不来）。', 'From 1.17 on Java 17 is used (16 made some 1.17 servers fail to start).', '1.17 以降は Java 17 を使います（16 では一部の 1.17 サーバーが起動しません）。'],
]);

addTexts([
  ['快速启动', 'Quick start', 'クイック起動'],
  ['新建实例', 'New instance', '新しいインスタンス'],
  ['找资源', 'Find resources', 'リソースを探す'],
  ['最新正式版', 'Latest release', '最新リリース'],
  ['最新测试版', 'Latest snapshot', '最新スナップショット'],
  ['正在获取版本信息…', 'Getting version information…', 'バージョン情報を取得中…'],
  ['Mojang 官方正式版', 'Official release', '公式リリース'],
  ['快照 / 预览版，尝鲜用', 'Snapshot / preview, for trying new things', 'スナップショット / プレビュー、お試し用'],
  ['最近游玩', 'Recently played', '最近のプレイ'],
  ['按最近启动时间排序 · 星标只保留一个「快速启动」', 'Sorted by last start · only one star marks quick start', '最終起動順 · 星は「クイック起動」に一つだけ'],
  ['欢迎使用柚岚启动器', 'Welcome to VelMora Launcher', 'VelMora ランチャーへようこそ'],
  ['还没有版本实例', 'No instances yet', 'インスタンスがありません'],
  ['还没启动过', 'Never started', '未起動'],
  ['结束', 'Stop', '終了'],
  ['当前快速启动', 'Quick start target', 'クイック起動の対象'],
  ['没拿到版本信息', 'No version information', 'バージョン情報がありません'],
  ['还没有版本实例，先新建一个就能开始玩了。', 'No instances yet; create one to start playing.', 'インスタンスがありません。作成すると遊べます。'],
  ['还没有固定的版本，点「快速启动」会打开最近玩过的那个。', 'Nothing pinned; quick start opens the last one played.', '固定なし。「クイック起動」は最後に遊んだものを開きます。'],
  ['点欢迎卡片里的「新建实例」，或直接装上面最新的正式版', 'Use “New instance” in the welcome card, or install the latest release above', 'ようこそカードの「新しいインスタンス」か、上の最新リリースをインストール'],
  ['新建', 'New', '新規'],
  ['还没有实例', 'No instances', 'インスタンスなし'],
  ['点右上角「新建」开始', 'Use “New” to begin', '「新規」から始めましょう'],
  ['选择左侧的版本实例查看详情', 'Choose an instance on the left', '左のインスタンスを選んでください'],
  ['概览', 'Overview', '概要'],
  ['资源管理', 'Resources', 'リソース'],
  ['实例设置', 'Instance settings', 'インスタンス設定'],
  ['日志', 'Log', 'ログ'],
  ['已固定', 'Pinned', '固定済み'],
  ['固定到首页', 'Pin to home page', 'ホームに固定'],
  ['查看最近一次启动的游戏日志', 'Show the log of the last start', '前回起動時のログを表示'],
  ['实例 ID', 'Instance ID', 'インスタンス ID'],
  ['游戏版本', 'Game version', 'ゲームバージョン'],
  ['加载器', 'Loader', 'ローダー'],
  ['加载器版本', 'Loader version', 'ローダーのバージョン'],
  ['内存', 'Memory', 'メモリ'],
  ['自定义', 'Custom', 'カスタム'],
  ['自动选择', 'Automatic', '自動'],
  ['占用空间', 'Size', 'サイズ'],
  ['校验并补全文件', 'Verify and complete files', 'ファイルを検証して補完'],
  ['打开实例目录', 'Open instance folder', 'インスタンスフォルダを開く'],
  ['删除实例', 'Delete instance', 'インスタンスを削除'],
  ['文件校验结果', 'Verification result', '検証結果'],
  ['校验前', 'Before', '検証前'],
  ['补齐后', 'After', '補完後'],
  ['知道了', 'OK', 'OK'],
  ['文件已完整，可以直接启动。', 'All files are present; ready to start.', 'ファイルはそろっています。起動できます。'],
  ['仍有缺失，检查网络或换下载源后重试。', 'Files are still missing; check the network or switch the source and retry.', 'まだ不足があります。ネットワークか取得元を確認して再試行してください。'],
  ['实例已删除', 'Instance deleted', 'インスタンスを削除しました'],
  ['新建版本实例', 'New instance', '新しいインスタンス'],
  ['实例名称', 'Instance name', 'インスタンス名'],
  ['图标', 'Icon', 'アイコン'],
  ['创建', 'Create', '作成'],
  ['创建后固定到首页', 'Pin to home page after creating', '作成後にホームへ固定'],
  ['最新（推荐）', 'Latest (recommended)', '最新（推奨）'],
  ['原版无需选择', 'Vanilla needs no choice', 'バニラは選択不要'],
  ['正版', 'Microsoft', 'Microsoft'],
  ['快照', 'Snapshots', 'スナップショット'],
  ['正式版', 'Releases', 'リリース'],
  ['原版（不装模组）', 'Vanilla (no mods)', 'バニラ（MOD なし）'],
  ['正在创建实例', 'Creating instance', 'インスタンスを作成中'],
  ['实例已创建', 'Instance created', 'インスタンスを作成しました'],
  ['请选择游戏版本', 'Choose a game version', 'ゲームバージョンを選んでください'],
  ['正在获取游戏版本列表…', 'Getting the game version list…', 'バージョン一覧を取得中…'],
  ['下载源设置', 'Source settings', '取得元の設定'],
  ['重试', 'Retry', '再試行'],
  ['选择实例图标', 'Choose an icon', 'アイコンを選択'],
  ['实例图标', 'Instance icon', 'インスタンスのアイコン'],
  ['选择图标', 'Choose icon', 'アイコンを選ぶ'],
  ['自定义图片', 'Custom image', 'カスタム画像'],
  ['切换加载器', 'Switch loader', 'ローダーを切り替え'],
  ['启动账号', 'Account', 'アカウント'],
  ['跟随当前账号', 'Current account', '現在のアカウント'],
  ['首选 Java', 'Java', 'Java'],
  ['手动指定', 'Choose by hand', '手動指定'],
  ['JVM 参数', 'JVM arguments', 'JVM 引数'],
  ['窗口分辨率', 'Window size', 'ウィンドウサイズ'],
  ['附加启动参数', 'Extra arguments', '追加の起動引数'],
  ['保存实例设置', 'Save instance settings', 'インスタンス設定を保存'],
  ['（这个账号已被删除）', '(this account was deleted)', '（このアカウントは削除されました）'],
  ['当前已经是这个加载器版本', 'This loader version is already in use', 'すでにこのローダーのバージョンです'],
  ['下一步', 'Next', '次へ'],
  ['禁用模组', 'Disable mods', 'MOD を無効化'],
  ['清空模组', 'Clear mods', 'MOD を削除'],
  ['返回', 'Back', '戻る'],
  ['禁用模组并切换', 'Disable mods and switch', 'MOD を無効化して切り替え'],
  ['清空模组并切换', 'Clear mods and switch', 'MOD を削除して切り替え'],
  ['正在扫描实例资源…', 'Scanning the instance’s resources…', 'リソースをスキャン中…'],
  ['打开目录', 'Open folder', 'フォルダを開く'],
  ['去资源页安装', 'Install from the resources page', 'リソースページでインストール'],
  ['这个类型下还没有内容', 'Nothing of this kind yet', 'この種類はまだありません'],
  ['已启用', 'Enabled', '有効'],
  ['已停用', 'Disabled', '無効'],
  ['停用', 'Disable', '無効にする'],
  ['正在启动游戏', 'Starting the game', 'ゲームを起動中'],
  ['游戏已启动', 'Game started', 'ゲームを起動しました'],
  ['已发送结束信号', 'Stop signal sent', '終了シグナルを送りました'],
  ['打开文件位置', 'Open file location', 'ファイルの場所を開く'],
  ['复制全部', 'Copy all', 'すべてコピー'],
  ['日志已复制', 'Log copied', 'ログをコピーしました'],
  ['已清空日志', 'Log cleared', 'ログを消去しました'],
  ['确定清空这个实例的启动日志？', 'Clear this instance’s launch log?', 'このインスタンスの起動ログを消去しますか？'],
  ['运行中', 'Running', '実行中'],
  ['未运行', 'Not running', '停止中'],
  ['暂无日志', 'No log', 'ログなし'],
  ['请先到「账号」页添加一个账号', 'Add an account on the Accounts page first', '先に「アカウント」ページでアカウントを追加してください'],
  ['还没有版本实例，先新建一个', 'No instances yet; create one first', 'インスタンスがありません。先に作成してください'],
]);

addTexts([
  ['检测资源更新', 'Check resource updates', 'リソースの更新を確認'],
  ['替换版本', 'Replace version', 'バージョンを入れ替え'],
  ['替换资源版本', 'Replace resource version', 'リソースのバージョンを入れ替え'],
  ['当前文件：', 'Current file:', '現在のファイル：'],
  ['没找到同名资源，可以换个关键词到「资源」页搜索。', 'No resource of that name; try other keywords on the Resources page.', '同じ名前のリソースが見つかりません。「リソース」ページで別のキーワードを試してください。'],
  ['选择要替换成的版本', 'Choose the version to replace it with', '入れ替えるバージョンを選択'],
  ['这个资源还没有任何可下载的版本。', 'This resource has no downloadable version yet.', 'このリソースにはダウンロードできるバージョンがありません。'],
  ['已替换', 'Replaced', '入れ替えました'],
  ['正在比对 Modrinth 上的最新版本…', 'Comparing with the newest versions on Modrinth…', 'Modrinth の最新バージョンと比較中…'],
  ['所有资源都是最新的（或无法在 Modrinth 上匹配）。', 'All resources are up to date (or cannot be matched on Modrinth).', 'すべて最新です（または Modrinth で見つかりません）。'],
  ['更新', 'Update', '更新'],
  ['已更新', 'Updated', '更新しました'],
  ['未知', 'Unknown', '不明'],
  ['测试', 'Beta', 'ベータ'],
  ['预览', 'Alpha', 'アルファ'],
  ['光影', 'Shaders', 'シェーダー'],
  ['材质包', 'Resource packs', 'リソースパック'],
  ['整合包', 'Modpacks', 'MOD パック'],
  ['数据包', 'Data packs', 'データパック'],
  ['搜索模组（英文关键词，如 sodium）', 'Search mods (English keywords, e.g. sodium)', 'MOD を検索（英語のキーワード、例 sodium）'],
  ['搜索光影（如 complementary）', 'Search shaders (e.g. complementary)', 'シェーダーを検索（例 complementary）'],
  ['搜索材质包（如 faithful）', 'Search resource packs (e.g. faithful)', 'リソースパックを検索（例 faithful）'],
  ['搜索整合包（如 better mc）', 'Search modpacks (e.g. better mc)', 'MOD パックを検索（例 better mc）'],
  ['搜索数据包（如 terralith）', 'Search data packs (e.g. terralith)', 'データパックを検索（例 terralith）'],
  ['加玩法加物品，需要 Fabric / Forge', 'New gameplay and items; needs Fabric / Forge', '遊び方とアイテムを追加。Fabric / Forge が必要'],
  ['换光照与水面，配 Iris / OptiFine', 'New light and water; with Iris / OptiFine', '光と水を変える。Iris / OptiFine と一緒に'],
  ['换贴图与音效，原版就能用', 'New textures and sounds; works in vanilla', 'テクスチャと音を変える。バニラで使えます'],
  ['别人配好的一整套玩法', 'A whole setup others put together', 'ほかの人がまとめた一式'],
  ['只改玩法数据，不用装模组', 'Changes game data only; no mods needed', 'ゲームデータだけを変更。MOD は不要'],
  ['按相关度', 'By relevance', '関連度順'],
  ['按下载量', 'By downloads', 'ダウンロード数順'],
  ['按关注', 'By follows', 'フォロー数順'],
  ['按最新', 'By newest', '新しい順'],
  ['安装到实例…', 'Install into…', 'インストール先…'],
  ['全部加载器', 'All loaders', 'すべてのローダー'],
  ['全部光影加载器', 'All shader loaders', 'すべてのシェーダーローダー'],
  ['该类型不分加载器', 'No loaders for this kind', 'この種類にローダーはありません'],
  ['全部游戏版本', 'All game versions', 'すべてのバージョン'],
  ['重置筛选', 'Reset filters', '絞り込みを解除'],
  ['去设置', 'Settings', '設定へ'],
  ['Modrinth 只给英文原文，中文关键词搜不到东西；到「设置 → 资源翻译」填 AI 接口后即可中文搜索', 'Modrinth has English texts only, so Chinese keywords find nothing; set up an AI service under Settings → Translation to search in Chinese', 'Modrinth は英語のみのため中国語では見つかりません。「設定 → 翻訳」で AI サービスを設定すると中国語で検索できます'],
  ['正在搜索…', 'Searching…', '検索中…'],
  ['中文搜索需要 AI 接口', 'Chinese search needs an AI service', '中国語の検索には AI サービスが必要です'],
  ['没有找到资源', 'No resources found', 'リソースが見つかりません'],
  ['换个关键词，或放宽加载器/版本筛选', 'Try other keywords, or loosen the loader / version filters', '別のキーワードを試すか、ローダー / バージョンの絞り込みを緩めてください'],
  ['未知作者', 'Unknown author', '作者不明'],
  ['分类', 'Categories', 'カテゴリ'],
  ['创建实例', 'Create instance', 'インスタンスを作成'],
  ['资源详情', 'Resource details', 'リソースの詳細'],
  ['类型', 'Type', '種類'],
  ['支持版本', 'Game versions', '対応バージョン'],
  ['项目 ID', 'Project ID', 'プロジェクト ID'],
  ['选择版本', 'Choose a version', 'バージョンを選択'],
  ['未指定实例，可按游戏版本筛选', 'No instance chosen; filter by game version', 'インスタンス未指定。ゲームバージョンで絞り込めます'],
  ['只看适配该实例', 'Only versions for this instance', 'このインスタンス向けのみ'],
  ['正在读取版本列表…（版本多的项目需要几秒）', 'Reading the version list… (projects with many versions take a few seconds)', 'バージョン一覧を読み込み中…（多いと数秒かかります）'],
  ['没有匹配的版本', 'No matching versions', '一致するバージョンがありません'],
  ['（中文摘要来自 MCIM，原文为英文）', '(Chinese summary from MCIM; the original is English)', '（中国語の概要は MCIM 提供、原文は英語）'],
  ['重新安装', 'Install again', '再インストール'],
  ['这个版本已经装进实例了，再点会覆盖', 'This version is already installed; installing again overwrites it', 'このバージョンはインストール済みです。もう一度押すと上書きします'],
  ['前置模组', 'Required mods', '前提 MOD'],
  ['这个版本没有必须先装的前置', 'This version needs no other mods first', 'このバージョンに必要な前提 MOD はありません'],
  ['全选缺失', 'Tick all missing', '不足分をすべて選択'],
  ['没有勾选项', 'Nothing ticked', '選択なし'],
  ['缺少前置时模组会直接报错退出，建议一起装好。', 'Without its required mods a mod fails at start; install them together.', '前提 MOD がないと起動時にエラーになります。一緒にインストールしてください。'],
  ['需要', 'Needed', '必要'],
  ['已安装', 'Installed', 'インストール済み'],
  ['仍然安装', 'Install anyway', 'それでもインストール'],
  ['版本不匹配', 'Version mismatch', 'バージョンが合いません'],
  ['版本对不上（通常不影响）', 'Versions differ (usually harmless)', 'バージョン違い（通常は問題なし）'],
  ['选择安装到哪个实例', 'Choose an instance to install into', 'インストール先のインスタンスを選択'],
  ['请先在顶部选择要安装到的实例', 'Choose the target instance at the top first', '先に上部でインストール先を選んでください'],
  ['原版实例不能装模组，先给它装 Fabric / Forge', 'A vanilla instance cannot take mods; give it Fabric / Forge first', 'バニラのインスタンスには MOD を入れられません。先に Fabric / Forge を入れてください'],
  ['创建失败', 'Creation failed', '作成に失敗しました'],
  ['装光影前需要前置', 'Shaders need a shader mod first', 'シェーダーには前提 MOD が必要です'],
  ['当前实例：', 'This instance:', 'このインスタンス：'],
  ['没有找到适配的前置模组', 'No fitting shader mod found', '合う前提 MOD が見つかりません'],
  ['查看每个实例的存档，使用 NBTExplorer 编辑 level.dat 等 NBT 数据', "Each instance's worlds; edit level.dat and other NBT data with NBTExplorer", 'インスタンスごとのワールド。NBTExplorer で level.dat などの NBT データを編集'],
  ['NBTExplorer 存档编辑器', 'NBTExplorer save editor', 'NBTExplorer セーブエディター'],
  ['读取存档中…', 'Reading saves…', 'セーブを読み込み中…'],
  ['还没有存档', 'No saves yet', 'セーブがありません'],
  ['编辑前请先退出游戏，并建议先备份存档。支持 level.dat、玩家数据、区域文件等 NBT 数据。', 'Quit the game before editing, and back the world up first. Handles level.dat, player data, region files and other NBT data.', '編集前にゲームを終了し、バックアップを取ってください。level.dat、プレイヤーデータ、リージョンファイルなどに対応。'],
  ['启动一次游戏并创建世界后，存档会出现在这里', 'Worlds show up here once you start the game and create one', 'ゲームを起動してワールドを作るとここに表示されます'],
  ['打开存档目录', 'Open saves folder', 'セーブフォルダを開く'],
  ['编辑', 'Edit', '編集'],
]);
