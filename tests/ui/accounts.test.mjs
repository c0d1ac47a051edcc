// The accounts page against the real launcher, with the Microsoft, Xbox Live,
// Minecraft and authentication-server services played by a mock server on
// 127.0.0.1 that the launcher reaches through VELMORA_ENDPOINTS.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { openPage, startBrowser, startLauncher, until, waitToast } from './harness.mjs';

const STEVE_UUID = '5627dd98-e6be-3c21-b8a8-e92344183641';

// The mock services. `token` decides the token poll's answers in turn (the
// last one repeats); every request is recorded.
function startServices() {
  const state = {
    seen: [],
    token: [{ status: 400, body: { error: 'authorization_pending' } }],
    tokenCalls: 0,
    ygg: { status: 200, body: {} },
  };
  const profile = {
    id: '0123456789abcdef0123456789abcdef', name: 'Notch',
    skins: [{ id: 's', state: 'ACTIVE', url: 'http://127.0.0.1:9/skin.png', variant: 'CLASSIC' }], capes: [],
  };
  const routes = {
    '/ms/consumers/oauth2/v2.0/devicecode': () => ({
      status: 200,
      body: { device_code: 'dev-code-1', user_code: 'QWER-TYUI', verification_uri: 'https://www.microsoft.com/link', expires_in: 900, interval: 1, message: 'm' },
    }),
    '/ms/consumers/oauth2/v2.0/token': () => state.token[Math.min(state.tokenCalls++, state.token.length - 1)],
    '/xbl/user/authenticate': () => ({ status: 200, body: { Token: 'xbl-token-ui', DisplayClaims: { xui: [{ uhs: 'uhs1' }] } } }),
    '/xsts/xsts/authorize': () => ({ status: 200, body: { Token: 'xsts-token-ui' } }),
    '/mc/authentication/login_with_xbox': () => ({ status: 200, body: { access_token: 'mc-token-ui' } }),
    '/mc/minecraft/profile': () => ({ status: 200, body: profile }),
    '/ygg/authserver/authenticate': () => state.ygg,
    '/ygg/sessionserver/session/minecraft/profile/f00d': () => ({ status: 200, body: { id: 'f00d', name: 'Kiwi', properties: [] } }),
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      state.seen.push({ path: url.pathname, body });
      const route = routes[url.pathname];
      const r = route ? route() : { status: 404, body: { error: 'not found' } };
      res.writeHead(r.status, { 'Content-Type': 'application/json' });
      res.end(typeof r.body === 'string' ? r.body : JSON.stringify(r.body));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = 'http://127.0.0.1:' + server.address().port;
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-acc-'));
      const file = path.join(dir, 'endpoints.json');
      fs.writeFileSync(file, JSON.stringify({
        'https://login.microsoftonline.com': base + '/ms',
        'https://user.auth.xboxlive.com': base + '/xbl',
        'https://xsts.auth.xboxlive.com': base + '/xsts',
        'https://api.minecraftservices.com': base + '/mc',
      }));
      resolve({
        base, state, endpoints: file,
        seen: (p) => state.seen.filter((s) => s.path === p),
        close: () => new Promise((r) => { server.closeAllConnections(); server.close(() => { fs.rmSync(dir, { recursive: true, force: true }); r(); }); }),
      });
    });
  });
}

// The rows of the list as the user sees them.
function rows(page) {
  return page.$$eval('#accList .acc-row', (els) => els.map((e) => ({
    name: e.querySelector('.acc-nm').textContent,
    kind: e.querySelector('.acc-kind').textContent,
    on: e.classList.contains('on'),
    inUse: !!e.querySelector('.chip.green'),
  })));
}

// Counts the requests the page sends to a route.
function countRequests(page, suffix) {
  const box = { n: 0 };
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api' + suffix) box.n++; });
  return box;
}

describe('accounts page', () => {
  let browser;
  let svc;
  before(async () => {
    browser = await startBrowser();
    svc = await startServices();
  });
  after(async () => {
    if (browser) await browser.close();
    if (svc) await svc.close();
  });

  async function launch(config = {}) {
    return startLauncher({ config, env: { VELMORA_ENDPOINTS: svc.endpoints } });
  }

  test('offline accounts: empty list, adding, the Chinese-name warning, switching and deleting', async () => {
    const app = await launch();
    try {
      const page = await openPage(browser, app.base, 'accounts');
      await page.waitForSelector('#accList .acc-empty');
      assert.equal(await page.textContent('#accList .acc-empty'), '还没有账号在右侧选择一种方式添加');
      assert.equal(await page.getAttribute('#accTabs button.on', 'data-tab'), 'offline');

      // An empty name is refused on the page.
      const adds = countRequests(page, '/accounts/offline');
      await page.fill('#accOffName', '   ');
      await page.click('#accOffAdd');
      await waitToast(page, '请填写玩家名');
      assert.equal(adds.n, 0);

      await page.fill('#accOffName', '  Steve ');
      assert.equal(await page.isHidden('#accCnWarn'), true);
      await page.click('#accOffAdd');
      await waitToast(page, '已添加并启用');
      assert.deepEqual(await rows(page), [{ name: 'Steve', kind: '离线账号 · 5627dd98', on: true, inUse: true }]);
      assert.equal(await page.textContent('#accName'), 'Steve');
      assert.equal(app.readConfig().currentAccount, 'offline-' + STEVE_UUID);

      // A Chinese name shows the warning and can still be added.
      await page.fill('#accOffName', '玩家');
      assert.equal(await page.isVisible('#accCnWarn'), true);
      await page.fill('#accOffName', 'ab');
      assert.equal(await page.isHidden('#accCnWarn'), true);
      await page.fill('#accOffName', '玩家');
      await page.click('#accOffAdd');
      await page.waitForFunction(() => document.querySelectorAll('#accList .acc-row').length === 2);
      assert.deepEqual((await rows(page)).map((r) => [r.name, r.inUse]), [['Steve', false], ['玩家', true]]);

      // Switching back through the row's button.
      await page.click('#accList .acc-row:nth-child(1) [data-act=use]');
      await waitToast(page, '已切换账号');
      assert.deepEqual((await rows(page)).map((r) => r.inUse), [true, false]);
      assert.equal(await page.textContent('#accName'), 'Steve');

      // Deleting asks first; cancelling keeps the account.
      await page.click('#accList .acc-row:nth-child(1) [data-act=del]');
      await page.waitForSelector('#modalLayer.on');
      assert.equal(await page.textContent('#modalBody'), '确定删除这个账号？');
      await page.click('#modalFoot [data-act=no]');
      assert.equal((await rows(page)).length, 2);
      await page.click('#accList .acc-row:nth-child(1) [data-act=del]');
      await page.click('#modalFoot [data-act=yes]');
      await page.waitForFunction(() => document.querySelectorAll('#accList .acc-row').length === 1);
      assert.deepEqual((await rows(page)).map((r) => [r.name, r.inUse]), [['玩家', true]]);
      assert.equal(await page.textContent('#accName'), '玩家');
      await page.click('#accList .acc-row [data-act=del]');
      await page.click('#modalFoot [data-act=yes]');
      await page.waitForSelector('#accList .acc-empty');
      assert.equal(await page.textContent('#accName'), '未登录');
      assert.deepEqual(app.readConfig().accounts, []);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    } finally {
      await app.stop();
    }
  });

  test('Microsoft sign-in: saved client id, device code card, polling until the account is stored', async () => {
    svc.state.token = [{ status: 400, body: { error: 'authorization_pending' } }];
    svc.state.tokenCalls = 0;
    const app = await launch({ azureClientID: 'saved-client' });
    try {
      const page = await openPage(browser, app.base, 'accounts');
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      // Opening the verification page is the launcher's business; here it is only recorded.
      const opened = [];
      await page.route('**/api/openurl**', (route) => {
        opened.push(new URL(route.request().url()).searchParams.get('url'));
        route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
      });
      await page.click('#accTabs [data-tab=microsoft]');
      assert.equal(await page.inputValue('#accClientID'), 'saved-client');

      // The start uses the saved id, not the unsaved text of the field.
      await page.fill('#accClientID', 'typed-but-not-saved');
      const before = svc.seen('/ms/consumers/oauth2/v2.0/devicecode').length;
      // The state line changes with each poll; every text it shows is recorded.
      await page.evaluate(() => {
        window.__msStates = [];
        new MutationObserver(() => {
          const e = document.querySelector('#accMSState');
          if (e && window.__msStates[window.__msStates.length - 1] !== e.textContent) window.__msStates.push(e.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.click('#accMSGo');
      await page.waitForSelector('#accUserCode');
      const sent = svc.seen('/ms/consumers/oauth2/v2.0/devicecode');
      assert.equal(sent.length, before + 1);
      assert.match(sent[sent.length - 1].body, /client_id=saved-client/);
      assert.equal(await page.textContent('#accUserCode'), 'QWER-TYUI');
      assert.equal(await page.getAttribute('#accMSBox a.acc-uri', 'href'), 'https://www.microsoft.com/link');
      assert.equal(await page.getAttribute('#accMSBox a.acc-uri', 'target'), '_blank');
      await page.waitForFunction(() => document.querySelector('#accMSState').textContent === '等待授权…（浏览器里输入代码并同意）');
      assert.deepEqual((await page.evaluate(() => window.__msStates)).slice(0, 2), ['等待授权…', '等待授权…（浏览器里输入代码并同意）']);
      assert.deepEqual(opened, ['https://www.microsoft.com/link']);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'QWER-TYUI');

      // Another page keeps the poll running: the page asks for the state again.
      await page.click('.rail .nav[data-page=settings]');
      for (let i = 0; i < 2; i++) await page.waitForRequest((r) => r.url().endsWith('/api/accounts/ms/status'));
      assert.ok(await page.evaluate(() => S.msPoll !== null && !!document.querySelector('#accMSState')), 'the poll runs while another page is shown');
      // Showing the accounts page again redraws the form, which ends the page's poll.
      await page.click('.rail .nav[data-page=accounts]');
      await page.waitForFunction(() => S.msPoll === null);
      assert.equal(await page.$('#accMSState'), null);
      // The sign-in itself goes on: once approved, its account is stored and
      // shows up the next time the list is drawn.
      svc.state.token = [{ status: 200, body: { access_token: 'ms-access-ui', refresh_token: 'ms-refresh-ui' } }];
      svc.state.tokenCalls = 0;
      await until(() => (app.readConfig().accounts || []).length > 0, 'the account stored');
      const stored = app.readConfig().accounts[0];
      assert.equal(stored.kind, 'microsoft');
      assert.equal(stored.id, 'ms-0123456789abcdef0123456789abcdef');
      await page.click('.rail .nav[data-page=settings]');
      await page.click('.rail .nav[data-page=accounts]');
      await page.waitForSelector('#accList .acc-row');
      assert.deepEqual(await rows(page), [{ name: 'Notch', kind: '正版账号 · 01234567', on: true, inUse: true }]);
      await page.evaluate(() => refresh());
      assert.equal(await page.textContent('#accName'), 'Notch');

      // A second sign-in followed to its end on the page.
      await page.click('#accTabs [data-tab=microsoft]');
      await page.click('#accMSGo');
      await page.waitForFunction(() => ((document.querySelector('#accMSState') || {}).textContent || '') === '登录成功：Notch');
      await waitToast(page, '微软账号已添加');
      assert.ok(await page.evaluate(() => S.msPoll === null));
      assert.equal(await page.textContent('#accMSState'), '登录成功：Notch');
      assert.equal((await rows(page)).length, 1);

      // A declined sign-in ends with its message.
      svc.state.token = [{ status: 400, body: { error: 'authorization_declined' } }];
      svc.state.tokenCalls = 0;
      await page.click('#accTabs [data-tab=microsoft]');
      await page.click('#accMSGo');
      await page.waitForFunction(() => ((document.querySelector('#accMSState') || {}).textContent || '').startsWith('失败：'));
      assert.equal(await page.textContent('#accMSState'), '失败：你在浏览器里拒绝了授权');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    } finally {
      await app.stop();
    }
  });

  test('Microsoft form: saving the client id and a start without one', async () => {
    const app = await launch();
    try {
      const page = await openPage(browser, app.base, 'accounts');
      await page.click('#accTabs [data-tab=microsoft]');
      assert.equal(await page.getAttribute('#accClientID', 'placeholder'), 'Azure 应用的 Client ID');
      await page.click('#accMSGo');
      await waitToast(page, '请先在设置里填写你自己的 Azure 应用 ClientID');
      await page.fill('#accClientID', '  new-client-id  ');
      await page.click('#accSaveCID');
      await waitToast(page, '已保存');
      await page.waitForFunction(() => S.boot.config.azureClientID === 'new-client-id');
      assert.equal(app.readConfig().azureClientID, 'new-client-id');
      // The tabs redraw the form with the stored id.
      await page.click('#accTabs [data-tab=offline]');
      await page.click('#accTabs [data-tab=microsoft]');
      assert.equal(await page.inputValue('#accClientID'), 'new-client-id');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    } finally {
      await app.stop();
    }
  });

  test('authentication-server sign-in', async () => {
    const app = await launch();
    try {
      const page = await openPage(browser, app.base, 'accounts');
      await page.click('#accTabs [data-tab=thirdparty]');
      assert.match(await page.getAttribute('#accTPServer', 'placeholder'), /\/api\/yggdrasil$/);
      assert.equal(await page.getAttribute('#accTPPass', 'type'), 'password');
      const sends = countRequests(page, '/accounts/thirdparty');
      await page.fill('#accTPServer', '  ');
      await page.fill('#accTPUser', 'kiwi');
      await page.click('#accTPGo');
      await waitToast(page, '请填写皮肤站地址和账号');
      assert.equal(sends.n, 0);

      svc.state.ygg = { status: 403, body: { error: 'ForbiddenOperationException', errorMessage: 'Invalid credentials.' } };
      await page.fill('#accTPServer', svc.base + '/ygg/');
      await page.fill('#accTPPass', ' pass word ');
      await page.click('#accTPGo');
      await waitToast(page, '皮肤站认证失败: HTTP 403: {"error":"ForbiddenOperationException","errorMessage":"Invalid credentials."}');
      const tried = svc.seen('/ygg/authserver/authenticate');
      const sent = JSON.parse(tried[tried.length - 1].body);
      assert.equal(sent.username, 'kiwi');
      assert.equal(sent.password, ' pass word ');  // taken as typed

      svc.state.ygg = { status: 200, body: { accessToken: 'ygg-a', clientToken: 'ygg-c', selectedProfile: { id: 'f00d', name: 'Kiwi' } } };
      await page.click('#accTPGo');
      await waitToast(page, '已登录并启用');
      assert.deepEqual(await rows(page), [{ name: 'Kiwi', kind: '第三方 · ' + svc.base + '/ygg · f00d', on: true, inUse: true }]);
      assert.equal(await page.getAttribute('#accChip', 'title'), '第三方账号');
      assert.equal(await page.getAttribute('#accFace', 'class'), 'face thirdparty');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    } finally {
      await app.stop();
    }
  });

  test('faces: a skin that cannot be loaded shows the default face, the kind colours the avatar', async () => {
    const app = await launch({
      accounts: [
        { id: 'ms-1', kind: 'microsoft', name: 'kit', uuid: 'aaaaaaaa-1', skinURL: 'http://127.0.0.1:9/missing.png' },
        { id: 'x-2', kind: '', name: 'zed', uuid: 'bbbbbbbb-2' },
      ],
      currentAccount: 'ms-1',
    });
    try {
      const page = await openPage(browser, app.base, 'accounts');
      await page.waitForFunction(() => document.querySelectorAll('#accList .acc-av img').length === 2);
      const got = await page.evaluate(async () => {
        const steve = await faceFrom(STEVE_SKIN);
        return Array.from(document.querySelectorAll('#accList .acc-av')).map((a) => ({
          cls: a.className, same: a.querySelector('img').src === steve,
        }));
      });
      assert.deepEqual(got, [{ cls: 'acc-av microsoft', same: true }, { cls: 'acc-av offline', same: true }]);
      const colour = await page.evaluate(() => getComputedStyle(document.querySelector('#accList .acc-av.microsoft')).backgroundImage);
      assert.match(colour, /rgb\(95, 190, 114\).*rgb\(47, 131, 71\)/);
      // Without any face the avatar keeps the initial.
      const initial = await page.evaluate(async () => {
        faceCache.clear();
        faceCache.set(STEVE_SKIN, Promise.resolve(''));
        faceCache.set('/api/skin/remote?u=' + encodeURIComponent('http://127.0.0.1:9/missing.png'), Promise.resolve(''));
        await renderAccounts();
        // The faces come from settled promises: one task later every one has been applied.
        await Promise.all(Array.from(faceCache.values()));
        await new Promise((r) => setTimeout(r, 0));
        return Array.from(document.querySelectorAll('#accList .acc-av')).map((a) => a.textContent);
      });
      assert.deepEqual(initial, ['K', 'Z']);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    } finally {
      await app.stop();
    }
  });
});
