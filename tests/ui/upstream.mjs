// A stand-in for every outside service on 127.0.0.1: each real base address
// is mapped through VELMORA_ENDPOINTS onto a path prefix of one local server,
// so nothing a test starts can reach the internet. Requests without a
// handler answer 404.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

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
  paper: 'https://api.papermc.io', purpur: 'https://api.purpurmc.org', serverCores: 'https://server-cores.velmora.invalid',
  mcNet: 'https://www.minecraft.net', content: 'https://launchercontent.mojang.com', status: 'https://status.velmora.invalid',
  fortune: 'https://fortune.velmora.invalid', update: 'https://update.velmora.invalid', updateMirror: 'https://mirror.velmora.invalid',
  share: 'https://share.velmora.invalid',
};

// handlers: { '<key>/<rest of path>': (req, res) => void } matched by prefix.
export async function startUpstream(handlers = {}) {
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
  for (const [k, v] of Object.entries(BASES)) map[v] = base + k;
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

// Sends size bytes (or the asked range) in small pieces so that a transfer
// stays running for a while; stops when the client goes away.
export function slowBody(size, { chunk = 16384, every = 60 } = {}) {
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
      res.write(Buffer.alloc(n, 7));
      pos += n;
    }, every);
    res.on('close', () => clearInterval(timer));
  };
}
