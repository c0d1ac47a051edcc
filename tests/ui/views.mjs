// The pages, tabs and main dialogs of the interface, for the tests that visit
// every view: each one opened by a line run in the page.
// [name, what opens it (run in the page)]
export const VIEWS = [
  ['home', "go('home')"],
  ['versions · overview', "go('versions'); S.inst = 'i1'; S.instTab = 'overview'; renderInstList(); renderInstDetail()"],
  ['versions · resources', "go('versions'); S.inst = 'i1'; S.instTab = 'resources'; renderInstDetail()"],
  ['versions · settings', "go('versions'); S.inst = 'i1'; S.instTab = 'settings'; renderInstDetail()"],
  ['resources', "go('resources')"],
  ['accounts · offline', "go('accounts'); document.querySelector('#accTabs [data-tab=offline]').click()"],
  ['accounts · microsoft', "go('accounts'); document.querySelector('#accTabs [data-tab=microsoft]').click()"],
  ['accounts · thirdparty', "go('accounts'); document.querySelector('#accTabs [data-tab=thirdparty]').click()"],
  ['skin', "go('skin')"],
  ['multi · join', "go('multi'); document.querySelector('.mp-tab[data-tab=join]').click()"],
  ['multi · host', "go('multi'); document.querySelector('.mp-tab[data-tab=host]').click()"],
  ['fun', "go('fun')"],
  ['seedmap', "go('seedmap')"],
  ['saves', "go('saves')"],
  ['downloads', "go('downloads')"],
  ...['general', 'appearance', 'java', 'game', 'network', 'translate', 'paths', 'about'].map((t) => [`settings · ${t}`, `go('settings'); S.setTab = '${t}'; renderSettings()`]),
  ['dialog · new instance', "go('versions'); newInstanceDialog()"],
  ['dialog · launcher log', 'showLogs()'],
  ['dialog · launch log', "openLogModal('i1', '下载 1.20.1.jar 失败: 文件校验失败')"],
  ['dialog · downloads', 'showDownloadList()'],
  ['dialog · switch loader', "switchLoaderDialog(instByID('i1'))"],
];
