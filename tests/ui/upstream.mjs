// A stand-in for every outside service on 127.0.0.1: each real base address
// is mapped through VELMORA_ENDPOINTS onto a path prefix of one local server,
// so nothing a test starts can reach the internet. Requests without a
// handler answer 404.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';

export const BASES = {
  pistonMeta: 'https://piston-meta.mojang.com', launcherMeta: 'https://launchermeta.mojang.com',
  pistonData: 'https://piston-data.mojang.com', launcherData: 'https://launcher.mojang.com',
  libraries: 'https://libraries.minecraft.net', resources: 'https://resources.download.minecraft.net',
  bmclapi: 'https://bmclapi2.bangbang93.com', mcmirror: 'https://mcmirror.invalid',
  fabricMeta: 'https://meta.fabricmc.net', fabricMaven: 'https://maven.fabricmc.net',
  quiltMeta: 'https://meta.quiltmc.org', quiltMaven: 'https://maven.quiltmc.org/repository/release',
  forgeFiles: 'https://files.minecraftforge.net', forgeMaven: 'https://maven.minecraftforge.net',
  neoforgeMaven: 'https://maven.neoforged.net', modrinthAPI: 'https://api.modrinth.com',
  modrinthCDN: 'https://cdn.modrinth.com', mcim: 'https://mod.mcimirror.top',
  tuna: 'https://mirrors.tuna.tsinghua.edu.cn/Adoptium', adoptiumAPI: 'https://api.adoptium.net',
  zulu: 'https://cdn.azul.com/zulu/bin', msJDK: 'https://aka.ms/download-jdk',
  msLogin: 'https://login.microsoftonline.com', xbox: 'https://user.auth.xboxlive.com', xsts: 'https://xsts.auth.xboxlive.com',
  mcServices: 'https://api.minecraftservices.com', session: 'https://sessionserver.mojang.com',
  textures: 'https://textures.minecraft.net', authlib: 'https://authlib-injector.yushi.moe',
  paper: 'https://fill.papermc.io', purpur: 'https://api.purpurmc.org', serverCores: 'https://api.mslmc.cn',
  mcNet: 'https://www.minecraft.net', content: 'https://launchercontent.mojang.com', status: 'https://uapis.cn',
  fortune: 'https://60s.viki.moe', update: 'https://update.velmora.invalid', updateMirror: 'https://mirror.velmora.invalid',
  share: 'https://share.velmora.invalid',
};

// handlers: { '<key>/<rest of path>': (req, res) => void } matched by prefix.
// omit: keys of BASES left unmapped (a placeholder address then stays unset).
export async function startUpstream(handlers = {}, { omit = [] } = {}) {
  const server = http.createServer((req, res) => {
    const url = req.url.replace(/^\/x\//, '');
    const key = Object.keys(handlers).filter((k) => url.startsWith(k)).sort((a, b) => b.length - a.length)[0];
    if (key) return handlers[key](req, res);
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  server.keepAliveTimeout = 500;
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = 'http://127.0.0.1:' + server.address().port + '/x/';
  const map = {};
  for (const [k, v] of Object.entries(BASES)) if (!omit.includes(k)) map[v] = base + k;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-up-'));
  const file = path.join(dir, 'endpoints.json');
  fs.writeFileSync(file, JSON.stringify(map));
  return {
    env: { VELMORA_ENDPOINTS: file },
    async stop() {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Sends size bytes (or the asked range; `bytes` when given, else filler) in
// small pieces so that a transfer stays running for a while; stops when the
// client goes away.
export function slowBody(size, { chunk = 16384, every = 60, bytes = null } = {}) {
  return (req, res) => {
    let start = 0;
    let end = size - 1;
    const m = /bytes=(\d+)-(\d*)/.exec(req.headers.range || '');
    const head = { 'Content-Type': 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    if (m) {
      start = Number(m[1]);
      if (m[2]) end = Math.min(end, Number(m[2]));
      head['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    head['Content-Length'] = String(end - start + 1);
    res.writeHead(m ? 206 : 200, head);
    if (req.method === 'HEAD') return res.end();
    let pos = start;
    const timer = setInterval(() => {
      if (res.destroyed) { clearInterval(timer); return; }
      const n = Math.min(chunk, end - pos + 1);
      if (n <= 0) { clearInterval(timer); res.end(); return; }
      res.write(bytes ? bytes.subarray(pos, pos + n) : Buffer.alloc(n, 7));
      pos += n;
    }, every);
    res.on('close', () => clearInterval(timer));
  };
}

// A small Modrinth: search, projects, version lists, versions by id, the
// update lookup by SHA-1 and the files themselves, answered the same on the
// official API and on the mirror. `projects` holds
//   { id, slug, title, description, project_type, categories, game_versions, loaders, downloads, author, icon_url, body,
//     versions: [{ id, name, version_number, version_type, game_versions, loaders, date_published, dependencies,
//                  files: [{ filename, content, primary, slow }] }] }
// Every file gets its real sha1 and sha512, its size and an address on the
// official file host; a `slow` file is sent in small pieces (see slowBody).
// `requests` lists what arrived, newest last.
export function modrinthMock(projects) {
  const requests = [];
  const fileBytes = new Map();
  const norm = projects.map((p) => ({
    slug: p.id, description: '', body: '', categories: [], game_versions: [], loaders: [], downloads: 0, author: 'someone', icon_url: '',
    license: { id: 'MIT', name: 'MIT License' }, ...p,
    versions: (p.versions || []).map((v) => ({
      name: v.id, version_number: v.id, version_type: 'release', game_versions: [], loaders: [], dependencies: [], date_published: '2024-01-01T00:00:00Z', downloads: 0,
      ...v,
      project_id: p.id,
      files: (v.files || []).map((f) => {
        const buf = Buffer.from(f.content ?? f.filename);
        const urlPath = `data/${p.id}/versions/${v.id}/${encodeURIComponent(f.filename)}`;
        fileBytes.set(urlPath, { buf, slow: !!f.slow });
        return {
          filename: f.filename, primary: !!f.primary, size: buf.length, url: `${BASES.modrinthCDN}/${urlPath}`,
          hashes: { sha1: crypto.createHash('sha1').update(buf).digest('hex'), sha512: crypto.createHash('sha512').update(buf).digest('hex') },
        };
      }),
    })),
  }));
  const byKey = (key) => norm.find((p) => p.id === key || p.slug === key);
  const json = (res, status, v) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(v)); };
  const newest = (vs) => vs.slice().sort((a, b) => (a.date_published < b.date_published ? 1 : a.date_published > b.date_published ? -1 : 0));
  const projectJSON = (p) => { const { versions, ...rest } = p; return { ...rest, versions: versions.map((v) => v.id) }; };
  const api = (req, res, rest) => {
    const u = new URL(rest, 'http://x/');
    const parts = u.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    const q = Object.fromEntries(u.searchParams);
    const rec = { method: req.method, path: u.pathname, query: q, body: null };
    requests.push(rec);
    if (parts[0] === 'search') {
      const facets = q.facets ? JSON.parse(q.facets).map((f) => f[0]) : [];
      const want = (p) => facets.every((f) => {
        const [k, val] = [f.slice(0, f.indexOf(':')), f.slice(f.indexOf(':') + 1)];
        if (k === 'project_type') return p.project_type === val;
        if (k === 'categories') return p.categories.includes(val) || p.loaders.includes(val);
        if (k === 'versions') return p.game_versions.includes(val);
        return true;
      });
      // Loosely like the real search: a project matches when one word of the
      // query (numbers and short words left out) is part of its title or slug.
      const words = (q.query || '').toLowerCase().split(/[^a-z0-9]+/).filter((w) => w.length > 2 && !/^\d+$/.test(w));
      const all = norm.filter((p) => want(p) && (!q.query || words.some((w) => (p.title + ' ' + p.slug).toLowerCase().includes(w))));
      const offset = Number(q.offset) || 0;
      const limit = Number(q.limit) || 10;
      const hits = all.slice(offset, offset + limit).map((p) => ({
        project_id: p.id, slug: p.slug, title: p.title, description: p.description, author: p.author, icon_url: p.icon_url, downloads: p.downloads,
        follows: 0, categories: [...p.categories, ...p.loaders.filter((l) => !p.categories.includes(l))], versions: p.game_versions, project_type: p.project_type,
        license: p.license.id, date_modified: '2024-01-01T00:00:00Z', client_side: 'required', server_side: 'optional',
      }));
      return json(res, 200, { hits, offset, limit, total_hits: all.length });
    }
    if (parts[0] === 'project' && parts[1]) {
      const p = byKey(parts[1]);
      if (!p) return json(res, 404, { error: 'not_found', description: 'project not found' });
      if (parts[2] !== 'version') return json(res, 200, projectJSON(p));
      const gv = q.game_versions ? JSON.parse(q.game_versions) : null;
      const ld = q.loaders ? JSON.parse(q.loaders) : null;
      const list = p.versions.filter((v) => (!gv || v.game_versions.some((g) => gv.includes(g))) && (!ld || v.loaders.some((l) => ld.includes(l))));
      return json(res, 200, newest(list));
    }
    if (parts[0] === 'version' && parts[1]) {
      for (const p of norm) {
        const v = p.versions.find((x) => x.id === parts[1]);
        if (v) return json(res, 200, v);
      }
      return json(res, 404, { error: 'not_found', description: 'version not found' });
    }
    if (parts[0] === 'version_files' && parts[1] === 'update' && req.method === 'POST') {
      let raw = '';
      req.on('data', (c) => { raw += c; });
      req.on('end', () => {
        const body = JSON.parse(raw || '{}');
        rec.body = body;
        const out = {};
        for (const h of body.hashes || []) {
          const p = norm.find((x) => x.versions.some((v) => v.files.some((f) => f.hashes.sha1 === h)));
          if (!p) continue;
          const fit = newest(p.versions.filter((v) => (!body.game_versions || !body.game_versions.length || v.game_versions.some((g) => body.game_versions.includes(g))) &&
            (!body.loaders || v.loaders.some((l) => body.loaders.includes(l)))));
          if (fit.length) out[h] = { ...fit[0], hash: h };
        }
        json(res, 200, out);
      });
      return undefined;
    }
    return json(res, 404, { error: 'not_found' });
  };
  const file = (req, res, rest) => {
    requests.push({ method: req.method, path: '/' + rest.split('?')[0], query: {}, body: null });
    const f = fileBytes.get(rest.split('?')[0]);
    if (!f) { res.writeHead(404); res.end(); return; }
    if (f.slow) { slowBody(f.buf.length, { chunk: 16384, every: 60, bytes: f.buf })(req, res); return; }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(f.buf.length) });
    res.end(req.method === 'HEAD' ? undefined : f.buf);
  };
  const strip = (prefix) => (fn) => (req, res) => fn(req, res, req.url.replace(/^\/x\//, '').slice(prefix.length));
  return {
    requests,
    projects: norm,
    handlers: {
      'modrinthAPI/v2/': strip('modrinthAPI/v2/')(api),
      'mcim/modrinth/v2/': strip('mcim/modrinth/v2/')(api),
      'modrinthCDN/': strip('modrinthCDN/')(file),
      'mcim/data/': strip('mcim/')(file),
      'mcim/translate/': (req, res) => json(res, 404, { error: 'not_found' }),
    },
  };
}

// The server-core mirror: `lists` maps a core id to its version list (a core
// left out answers 404), and every download link points at `jar` on the same
// mirror. `requests` lists the paths asked, newest last.
export function serverCoresMock({ lists, jar }) {
  const requests = [];
  const json = (res, status, v) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(v)); };
  const handler = (req, res) => {
    const rest = req.url.replace(/^\/x\/serverCores\//, '').split('?')[0];
    requests.push(rest);
    const parts = rest.split('/').filter(Boolean).map(decodeURIComponent);
    if (parts[0] === 'v4' && parts[1] === 'mirrors' && lists[parts[2]]) {
      return json(res, 200, { code: 200, data: { description: parts[2] + ' mirror', versions: lists[parts[2]] } });
    }
    if (parts[0] === 'v4' && parts[1] === 'download' && parts[2] === 'server' && (lists[parts[3]] || []).includes(parts[4])) {
      return json(res, 200, { code: 200, data: { url: `${BASES.serverCores}/jars/${parts[3]}-${parts[4]}.jar` } });
    }
    if (parts[0] === 'jars') {
      res.writeHead(200, { 'Content-Type': 'application/java-archive', 'Content-Length': String(jar.length) });
      return res.end(req.method === 'HEAD' ? undefined : jar);
    }
    return json(res, 404, { code: 404, message: 'not found' });
  };
  return { requests, handlers: { 'serverCores/': handler } };
}
