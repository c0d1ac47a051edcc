// The home page's news card against a stand-in for the official site: the
// newest card with its picture through the cover route, the globe when the
// picture fails, and the fallback card when the news cannot be read.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { newContext, reusedPage, startBrowser, startLauncher, until } from './harness.mjs';
import { startUpstream } from './upstream.mjs';

const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082', 'hex');

const card = (slug, title, img) => '<div class="MC_tiledHeroA_card"><a href="/zh-hans/article/' + slug + '">' +
  (img ? '<img src="' + img + '">' : '') + '</a><h3>' + title + '</h3><div class="MC_tiledHeroA_blurb"><p>Teaser of ' + slug + '</p></div></div>';
const article = (t) => '<meta property="article:published_time" content="' + t + '">';

describe('news card', () => {
  let up;
  let app;
  let browser;
  let pages;
  let coverHits = 0;
  before(async () => {
    const send = (type, body) => (req, res) => { res.setHeader('Content-Type', type); res.end(body); };
    up = await startUpstream({
      'mcNet/zh-hans/article/old-news': send('text/html', article('2024-04-01T08:00:00Z')),
      'mcNet/zh-hans/article/new-news': send('text/html', article('2024-05-02T08:00:00Z')),
      'mcNet/zh-hans/article': send('text/html', '<html>' + card('old-news', 'Old one', '/content/dam/old.png') +
        card('new-news', 'Caves &amp; <b>Cliffs</b>', '/content/dam/new.png?w=1&amp;h=2') + '</html>'),
      'mcNet/content/dam/new.png': (req, res) => { coverHits++; send('application/octet-stream', PNG)(req, res); },
    });
    app = await startLauncher({ config: { network: { source: 'official' } }, env: up.env });
    browser = await startBrowser();
    pages = reusedPage(browser, app.base);
  });
  afterEach((t) => pages.release(t));
  after(async () => {
    if (pages) await pages.close();
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  test('the newest card with its picture, and the link opened by the system', async () => {
    const page = await pages.load('home');
    const opened = [];
    await page.route('**/api/openurl*', (route) => {
      opened.push(new URL(route.request().url()).searchParams.get('url'));
      route.fulfill({ json: { ok: true } });
    });
    await page.waitForFunction(() => document.querySelector('#homeNews .news-title')?.textContent === 'Caves & Cliffs');
    assert.match(await page.textContent('#homeNews .hint'), /官方资讯 · 2024-05-02/);
    assert.equal(await page.textContent('#homeNews .news-sum'), 'Teaser of new-news');
    const src = await page.getAttribute('#homeNews img.news-pic', 'src');
    assert.equal(src, '/api/news/cover?u=' + encodeURIComponent('https://www.minecraft.net/content/dam/new.png?w=1&h=2'));
    await page.waitForFunction(() => document.querySelector('#homeNews img.news-pic')?.naturalWidth === 1);
    assert.equal(coverHits, 1);
    await page.click('#homeNews a.btn');
    await until(() => opened.length > 0, 'the article opened');
    assert.deepEqual(opened, ['https://www.minecraft.net/zh-hans/article/new-news']);

    // Another drawing of the home page keeps the card without asking again.
    let asked = 0;
    page.on('request', (r) => { if (r.url().endsWith('/api/news')) asked++; });
    await page.evaluate(() => { go('settings'); go('home'); });
    assert.equal(await page.textContent('#homeNews .news-title'), 'Caves & Cliffs');
    assert.equal(asked, 0);
    assert.deepEqual(page.errors, []);
  });

  test('the picture is asked for as soon as the news names it, not once the home page draws the card', async () => {
    const context = await newContext(browser);
    try {
      const page = await context.newPage();
      let coverAsked;
      const asked = new Promise((r) => { coverAsked = r; });
      page.on('request', (r) => { if (r.url().includes('/api/news/cover?u=')) coverAsked(); });
      // The home page's script, which draws the card, is held until the
      // picture has been asked for (or long past when it should have been).
      let beforeCard = null;
      await page.route('**/pages/home.js*', async (route) => {
        let timer;
        beforeCard = await Promise.race([asked.then(() => true), new Promise((r) => { timer = setTimeout(() => r(false), 15000); })]);
        clearTimeout(timer);
        await route.continue();
      });
      await page.goto(app.base + '/');
      await page.waitForFunction(() => document.querySelector('#homeNews img.news-pic')?.naturalWidth === 1);
      assert.equal(beforeCard, true, 'the picture was asked for only after the home page drew the card');
    } finally {
      await context.close();
    }
  });

  test('a picture that fails shows the globe; a failed request shows the fallback card', async () => {
    let page = await pages.load('home');
    await page.route('**/api/news', (route) => route.fulfill({ json: { ok: true, news: { title: 'No pic', image: 'https://www.minecraft.net/content/dam/gone.png', url: 'javascript:alert(1)' } } }));
    await page.evaluate(() => { newsCache = null; newsLoading = null; renderNews(); });
    await page.waitForSelector('#homeNews .news-globe');
    assert.equal(await page.textContent('#homeNews .news-title'), 'No pic');
    assert.equal(await page.textContent('#homeNews .news-sum'), '点右侧按钮到官网看完整内容。');
    // Only web addresses become the link.
    assert.equal(await page.getAttribute('#homeNews a.btn', 'href'), 'https://www.minecraft.net/zh-hans/article');

    page = await pages.load('home');
    await page.route('**/api/news', (route) => route.abort());
    await page.evaluate(() => { newsCache = null; newsLoading = null; renderNews(); });
    await page.waitForFunction(() => document.querySelector('#homeNews .news-title')?.textContent === '暂时拿不到官网资讯');
    assert.ok(await page.$('#homeNews .news-globe'));
    assert.equal(await page.getAttribute('#homeNews a.btn', 'href'), 'https://www.minecraft.net/zh-hans/article');
  });
});
