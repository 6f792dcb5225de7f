// Browser tests of the interface's frame on the real build: the built resources hold every file the page,
// bundle and style sheet name; the screens (loading, sign-in, shell with rail, update) in demonstration mode
// and with a scripted stand-in for the desktop shell; the title bar reaching the shell's window operations.
// Screenshots of each screen land in QUILLON_E2E_OUT (the build folder under ctest).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join, relative, sep } from 'node:path';
import { PROFILE, STORED_PROFILE, quietSettings, startKit } from './kit.mjs';

let kit;
let siteDir;

function filesBelow(root) {
  return readdirSync(root).flatMap((name) => {
    const path = join(root, name);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

before(async () => {
  kit = await startKit({ shotPrefix: 'shell-' });
  siteDir = kit.siteDir;
});

after(async () => {
  await kit?.close();
});

const QUIET_SETTINGS = quietSettings();
const openPage = (options) => kit.openPage(options);
const shoot = (page, name) => kit.shoot(page, name);

// ---- the built resources ----

describe('built resources', () => {
  it('hold every file that the page, the bundle and the style sheet refer to, and each is what its name says', async () => {
    const files = new Set(filesBelow(siteDir).map((file) => '/' + relative(siteDir, file).split(sep).join('/')));
    const page = await readFile(join(siteDir, 'index.html'), 'utf8');
    const referenced = new Set();
    for (const match of page.matchAll(/(?:src|href)="(\/[^"]+)"/g)) referenced.add(match[1]);
    assert.ok(referenced.has('/favicon.png'));
    const texts = [...files].filter((file) => /\.(js|css)$/.test(file));
    assert.ok(texts.some((file) => file.endsWith('.js')) && texts.some((file) => file.endsWith('.css')));
    for (const file of texts) {
      // Inline pictures (the grain) are no file references.
      const text = (await readFile(join(siteDir, file), 'utf8')).replace(/url\((["'])data:.*?\1\)/g, '');
      for (const match of text.matchAll(/["'`(](\/(?:assets|icons)\/[A-Za-z0-9_.\/-]+\.(?:webp|png|woff2?|js|css|ico|gltf))/g)) referenced.add(match[1]);
      // the style sheet's own relative references (fonts)
      if (file.endsWith('.css')) for (const match of text.matchAll(/url\(["']?([^)"']+)["']?\)/g)) if (!match[1].startsWith('data:')) referenced.add(new URL(match[1], `http://x${file}`).pathname);
    }
    const missing = [...referenced].filter((path) => !files.has(path));
    assert.deepEqual(missing, []);
    // The page names the bundle and the style sheet; the style sheet names the nine font files, WOFF2 only,
    // and the build carries no other font file.
    assert.equal([...referenced].filter((path) => /\/assets\/index-[^/]+\.(js|css)$/.test(path)).length, 2);
    assert.deepEqual([...files].filter((path) => /\.(woff|ttf|otf|eot)$/.test(path)), []);
    const fonts = [...referenced].filter((path) => /\.woff2?$/.test(path)).map((path) => path.replace(/-[A-Za-z0-9_-]{8}\.woff2/, '.woff2'));
    const expectedFonts = [
      ...['400', '500', '600', '700'].flatMap((w) => [`barlow-latin-${w}-normal`]),
      'cinzel-latin-600-normal',
      'cinzel-latin-700-normal',
      'jetbrains-mono-latin-400-normal',
      'jetbrains-mono-latin-500-normal',
    ].map((name) => `/assets/${name}.woff2`);
    assert.deepEqual(fonts.sort(), [...expectedFonts, '/assets/minecraft.woff2'].sort());
    // The bundle names the instance icons and the start picture by their plain names (the icons of other
    // editions are composed at run time; the screen tests load them).
    for (const path of ['/icons/rpg-completa-512.webp', '/icons/cobble-completa-512.webp', '/assets/img/launcher/launcher-inicio.webp']) {
      assert.ok(referenced.has(path), path);
    }

    // Every picture and font is what its extension says.
    const signature = (bytes, path) => {
      if (path.endsWith('.webp')) return bytes.toString('latin1', 0, 4) === 'RIFF' && bytes.toString('latin1', 8, 12) === 'WEBP';
      if (path.endsWith('.png')) return bytes.readUInt32BE(0) === 0x89504e47;
      if (path.endsWith('.ico')) return bytes.readUInt32BE(0) === 0x00000100;
      if (path.endsWith('.woff2')) return bytes.toString('latin1', 0, 4) === 'wOF2';
      if (path.endsWith('.woff')) return bytes.toString('latin1', 0, 4) === 'wOFF';
      return true;
    };
    for (const path of files) {
      const bytes = await readFile(join(siteDir, path));
      assert.ok(signature(bytes, path), `${path} is not what its name says`);
    }
  });

  it('carry the pictures served under their plain names: icons, launcher pictures, banners and the store', async () => {
    const has = (path) => existsSync(join(siteDir, path));
    const plain = [
      '/favicon.ico',
      '/favicon.png',
      '/assets/img/cabecera-quillon-1200.webp',
      ...['rpg', 'cobble', 'vanilla'].flatMap((kind) => [`/icons/${kind}-completa-512.webp`, `/icons/${kind}-light-512.webp`]),
      ...['rpg', 'cobble'].flatMap((kind) => [`/icons/${kind}-quillon-icono-512.webp`, `/icons/${kind}-quillon-icono-512.png`]),
      ...['inicio', 'login', 'rpg', 'cobble'].map((name) => `/assets/img/launcher/launcher-${name}.webp`),
      ...['rpg', 'cobble'].flatMap((kind) => [640, 1200].map((w) => `/assets/img/modpacks/${kind}-quillon-banner-${w}.webp`)),
    ];
    assert.deepEqual(plain.filter((path) => !has(path)), []);
    const sections = filesBelow(join(siteDir, 'assets/img/tienda/secciones'));
    assert.equal(sections.length, 22);
    const items = filesBelow(join(siteDir, 'assets/tienda')).filter((file) => file.endsWith('.png'));
    assert.equal(items.length, 31);
    // Items that share a picture carry identical bytes; the others all differ from one another.
    const contents = await Promise.all(items.map((file) => readFile(file)));
    const distinct = new Set(contents.map((bytes) => bytes.toString('base64')));
    assert.equal(distinct.size, 27);
    // The instance icons are 512 pixels square (width and height in the VP8/VP8L/VP8X header).
    const icon = await readFile(join(siteDir, 'icons/rpg-completa-512.webp'));
    const kind = icon.toString('latin1', 12, 16);
    const size =
      kind === 'VP8X'
        ? [1 + icon.readUIntLE(24, 3), 1 + icon.readUIntLE(27, 3)]
        : kind === 'VP8L'
          ? [1 + (icon.readUInt32LE(21) & 0x3fff), 1 + ((icon.readUInt32LE(21) >> 14) & 0x3fff)]
          : [icon.readUInt16LE(26) & 0x3fff, icon.readUInt16LE(28) & 0x3fff];
    assert.deepEqual(size, [512, 512]);
  });
});

// ---- screens ----

describe('screens in demonstration mode', () => {
  it('signed out: the sign-in screen under the title bar, with transparent corners and the theme fonts', async () => {
    const { context, page, errors } = await openPage({ storage: { 'quillon-settings': QUIET_SETTINGS } });
    try {
      await page.waitForSelector('[data-screen="signin"]');
      assert.equal(await page.locator('.titlebar__wordmark').textContent(), 'Quillon Launcher');
      assert.equal(await page.getByRole('heading', { name: 'Iniciar sesión' }).count(), 1);
      const frame = await page.evaluate(() => {
        const style = (element) => getComputedStyle(element);
        return {
          html: style(document.documentElement).backgroundColor,
          body: style(document.body).backgroundColor,
          root: style(document.getElementById('root')).backgroundColor,
          radius: style(document.getElementById('root')).borderTopLeftRadius,
          overflow: style(document.getElementById('root')).overflow,
          titlebar: style(document.querySelector('.titlebar')).height,
        };
      });
      assert.deepEqual(frame, { html: 'rgba(0, 0, 0, 0)', body: 'rgba(0, 0, 0, 0)', root: 'rgb(5, 5, 5)', radius: '12px', overflow: 'hidden', titlebar: '38px' });
      // Every face loads, the launcher's own pixel face included (the browser's font checker accepts it).
      const faces = await page.evaluate(async () => {
        const wanted = ['400 16px Barlow', '700 16px Barlow', '600 16px Cinzel', '700 16px Cinzel', '400 16px "JetBrains Mono"', '500 16px "JetBrains Mono"', '16px Minecraft'];
        const loaded = await Promise.all(wanted.map((font) => document.fonts.load(font, 'Aá').then((list) => list.length)));
        return Object.fromEntries(wanted.map((font, i) => [font, loaded[i]]));
      });
      for (const [font, count] of Object.entries(faces)) assert.equal(count, 1, `${font} did not load`);
      // The pixel face draws with its own advances: a grid pixel is a tenth of the em, and each glyph
      // advances by its width plus one pixel ("i" one pixel wide, "m" five).
      const widths = await page.evaluate(() => {
        const canvas = document.createElement('canvas').getContext('2d');
        canvas.font = '40px Minecraft';
        return [canvas.measureText('iiii').width, canvas.measureText('mmmm').width].map(Math.round);
      });
      assert.deepEqual(widths, [32, 96]);
      await shoot(page, 'signin');

      // Window controls and the drag do nothing outside the shell, and never fail.
      await page.click('button[aria-label="Minimizar"]');
      await page.mouse.dblclick(300, 19);
      // A demonstration sign-in passes through the waiting state and lands in the shell. The waiting state lasts
      // under a second, which a busy machine can spend before the click returns: the page itself notes it as it
      // is drawn.
      await page.evaluate(() => {
        window.__sawWaiting = false;
        new MutationObserver(() => {
          if (document.body.textContent.includes('Esperando redirect local en 127.0.0.1:8114')) window.__sawWaiting = true;
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.click('text=Iniciar sesión con Microsoft');
      await page.waitForSelector('[data-screen="shell"]');
      assert.equal(await page.evaluate(() => window.__sawWaiting), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('signed in: the shell with the rail; pages switch, the claim dialog opens empty each time', async () => {
    const { context, page, errors } = await openPage({ storage: { 'quillon-settings': QUIET_SETTINGS, 'quillon-auth-profile': STORED_PROFILE } });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      const rail = page.getByRole('navigation', { name: 'Navegación principal' });
      const names = await rail.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));
      assert.deepEqual(names, ['Inicio', 'Skins', 'Tienda', 'Descargas', 'Guías', 'Ayuda', 'Ajustes', 'Cuenta']);
      assert.equal(await rail.getByRole('button', { name: 'Inicio' }).getAttribute('aria-current'), 'page');
      assert.equal(await rail.getByRole('button', { name: 'Skins' }).isEnabled(), true);
      const metrics = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        return { rail: box('.rail').width, button: box('.rail__button').width, frame: box('.shell__frame').height };
      });
      assert.deepEqual(metrics, { rail: 68, button: 40, frame: 720 - 38 });
      await page.evaluate(() => document.querySelectorAll('.instance-artwork img').forEach((img) => img.decode?.().catch(() => {})));
      await page.waitForFunction(() => [...document.querySelectorAll('img')].every((img) => img.complete && img.naturalWidth > 0));
      await shoot(page, 'main');

      await rail.getByRole('button', { name: 'Tienda' }).click();
      assert.equal(await page.locator('.workspace [data-page]').getAttribute('data-page'), 'store');
      assert.equal(await rail.getByRole('button', { name: 'Tienda' }).getAttribute('aria-current'), 'page');
      assert.equal(await rail.getByRole('button', { name: 'Inicio' }).getAttribute('aria-current'), null);
      await page.click('text=Volver a Instancias');
      assert.equal(await page.locator('.workspace [data-page]').getAttribute('data-page'), 'home');

      // The claim dialog covers the workspace only; reopened, it is empty and without feedback.
      await page.click('.library__action:has-text("Código")');
      const dialog = page.getByRole('dialog', { name: 'Agregar instancia' });
      await dialog.waitFor();
      const layer = await page.locator('.workspace-layer').boundingBox();
      assert.deepEqual([layer.x, layer.y], [68, 38]);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'QUILLON-0000');
      await dialog.getByRole('button', { name: 'Agregar instancia' }).click();
      assert.equal(await page.locator('.dialog__feedback').textContent(), 'Código requerido.');
      await page.fill('input[placeholder="QUILLON-0000"]', 'quillon-ab12');
      await dialog.getByRole('button', { name: 'Cerrar' }).click();
      await page.click('.library__action:has-text("Código")');
      assert.equal(await page.inputValue('input[placeholder="QUILLON-0000"]'), '');
      assert.equal(await page.locator('.dialog__feedback').textContent(), '');
      await page.fill('input[placeholder="QUILLON-0000"]', 'quillon-ab12');
      await dialog.getByRole('button', { name: 'Agregar instancia' }).click();
      await page.waitForSelector('.library-card:has-text("Evento AB12")');
      assert.equal(await page.getByRole('dialog', { name: 'Agregar instancia' }).count(), 0);

      // The account button toggles the popover; signing out returns to the sign-in screen.
      await rail.getByRole('button', { name: 'Cuenta' }).click();
      await page.getByRole('dialog', { name: 'Cuenta' }).getByRole('button', { name: 'Cerrar sesión' }).click();
      await page.waitForSelector('[data-screen="signin"]');
      assert.equal(await page.evaluate(() => localStorage.getItem('quillon-auth-profile')), null);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a Discord account cannot open the skins page', async () => {
    const discord = JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'discord:1', name: 'Nube', auth_provider: 'discord' } });
    const { context, page } = await openPage({ storage: { 'quillon-settings': QUIET_SETTINGS, 'quillon-auth-profile': discord } });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      assert.equal(await page.getByRole('button', { name: 'Skins' }).isDisabled(), true);
    } finally {
      await context.close();
    }
  });
});

describe('screens inside the desktop shell', () => {
  const installed = { status: 'ready', downloaded: true, progress: 100 };
  const missing = { status: 'not_installed', downloaded: false, progress: 0 };
  const shellConfig = {
    commands: {
      refresh_auth: 'pending',
      instances: [],
      install_state: { byEdition: { 'quillon-rpg/full': installed, 'quillon-cobble/light': installed }, otherwise: missing },
    },
    storage: {
      'quillon-settings': QUIET_SETTINGS,
      'quillon-recently-played-instances': JSON.stringify(['quillon-vanilla', 'quillon-rpg', 'gone-instance', 'quillon-cobble']),
    },
  };

  it('restoring the session shows only the loading screen, then the shell with the recent instances', async () => {
    const { context, page, errors } = await openPage({ shell: shellConfig });
    try {
      await page.waitForSelector('[data-screen="loading"]');
      assert.equal(await page.getByRole('status').textContent(), 'Cargando Quillon Launcher');
      assert.equal(await page.locator('.rail').count(), 0);
      await shoot(page, 'loading');
      assert.deepEqual(await page.evaluate(() => window.__test.calls.map(([name]) => name)), ['refresh_auth']);

      await page.evaluate((profile) => window.__test.settle('refresh_auth', { status: 'profile_loaded', message: 'Perfil cargado', profile }), PROFILE);
      await page.waitForSelector('[data-screen="shell"]');
      assert.deepEqual(await page.evaluate(() => window.__test.screens), ['loading', 'shell']);
      // The restored sign-in is stored for the next start.
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quillon-auth-profile'))).profile.name, 'Arboleda');
      // Only installed editions of known instances get a button: vanilla has none, the unknown id is gone.
      const recent = page.getByRole('list', { name: 'Instancias jugadas recientemente' });
      await recent.getByRole('button').nth(1).waitFor();
      assert.deepEqual(await recent.getByRole('button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), ['RPG QUILLON', 'COBBLE QUILLON']);
      assert.deepEqual(await recent.locator('img').evaluateAll((images) => images.map((img) => new URL(img.src).pathname)), [
        '/icons/rpg-completa-512.webp',
        '/icons/cobble-light-512.webp',
      ]);
      assert.deepEqual(await recent.locator('.recent-icon').evaluateAll((icons) => icons.map((icon) => icon.textContent)), ['RQ', 'CQ']);
      await page.waitForFunction(() => [...document.querySelectorAll('img')].every((img) => img.complete && img.naturalWidth > 0));
      await shoot(page, 'main-desktop');

      // A recent button opens that instance with its edition, and is marked current.
      await recent.getByRole('button', { name: 'COBBLE QUILLON' }).click();
      assert.equal(await page.locator('.workspace [data-page]').getAttribute('data-page'), 'detail');
      assert.equal(await recent.getByRole('button', { name: 'COBBLE QUILLON' }).getAttribute('aria-current'), 'page');
      assert.equal(await page.evaluate(() => localStorage.getItem('quillon-selected-editions')), JSON.stringify({ 'quillon-cobble': 'light' }));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a restore that ends signed out goes from the loading screen straight to the sign-in screen', async () => {
    const { context, page, errors } = await openPage({ shell: shellConfig });
    try {
      await page.waitForSelector('[data-screen="loading"]');
      await page.evaluate(() => window.__test.settle('refresh_auth', { status: 'signed_out', message: 'No conectado' }));
      await page.waitForSelector('[data-screen="signin"]');
      assert.deepEqual(await page.evaluate(() => window.__test.screens), ['loading', 'signin']);
      // The plain signed-out message is not shown as an error.
      assert.equal(await page.locator('.sign-in__message').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('the title bar calls the window operations; a press on a control never drags, a double click on the bar maximizes', async () => {
    const { context, page } = await openPage({ shell: { ...shellConfig, commands: { ...shellConfig.commands, refresh_auth: { status: 'signed_out', message: 'No conectado' } } } });
    try {
      await page.waitForSelector('[data-screen="signin"]');
      const ops = () =>
        page.evaluate(() => {
          const taken = window.__test.operations.filter((op) => op.startsWith('window:'));
          window.__test.operations.length = 0;
          return taken;
        });
      await ops();
      await page.click('button[aria-label="Minimizar"]');
      await page.click('button[aria-label="Maximizar"]');
      await page.click('button[aria-label="Cerrar"]');
      await page.waitForFunction(() => window.__test.operations.includes('window:close'));
      assert.deepEqual(await ops(), ['window:minimize', 'window:toggle_maximize', 'window:close']);

      // A press on the bar drags (after asking whether the window is maximized).
      await page.mouse.move(400, 19);
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForFunction(() => window.__test.operations.includes('window:start_dragging'));
      assert.deepEqual(await ops(), ['window:is_maximized', 'window:start_dragging']);

      // A double click on the bar: the first press drags, the second does not; then maximize.
      await page.mouse.dblclick(400, 19);
      await page.waitForFunction(() => window.__test.operations.includes('window:toggle_maximize'));
      assert.deepEqual(await ops(), ['window:is_maximized', 'window:start_dragging', 'window:toggle_maximize']);

      // A double click on a window control is two clicks of that control, never a drag or a maximize.
      await page.dblclick('button[aria-label="Minimizar"]');
      await page.waitForFunction(() => window.__test.operations.filter((op) => op === 'window:minimize').length === 2);
      assert.deepEqual(await ops(), ['window:minimize', 'window:minimize']);
      // The wordmark takes no pointer input.
      assert.equal(await page.locator('.titlebar__wordmark').evaluate((element) => getComputedStyle(element).pointerEvents), 'none');
    } finally {
      await context.close();
    }
  });

  it('an installing update hides every other screen, the sign-in screen included', async () => {
    const config = {
      commands: {
        refresh_auth: { status: 'signed_out', message: 'No conectado' },
        check_launcher_update: { available: true, current_version: '0.1.26', version: '0.2.0', notes: '- Novedades' },
        install_launcher_update: 'pending',
      },
      storage: { 'quillon-settings': JSON.stringify({ auto_update: true, backend_url: 'http://127.0.0.1:8787' }) },
    };
    const { context, page, errors } = await openPage({ shell: config });
    try {
      await page.waitForSelector('.update-screen');
      assert.equal(await page.locator('[data-screen="signin"]').count(), 0);
      assert.equal(await page.locator('.update-screen .titlebar').count(), 1);
      await page.evaluate(() => window.__test.emit('launcher-update-progress', { stage: 'downloading', downloaded: 22_020_096, total: 52_428_800 }));
      await page.waitForSelector('[role="progressbar"][aria-valuenow="42"]');
      const panel = await page.locator('.update-screen__panel').boundingBox();
      assert.equal(panel.width, 360);
      assert.equal(await page.locator('.update-screen__bar').evaluate((bar) => getComputedStyle(bar).height), '6px');
      await shoot(page, 'update');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('reduced motion', () => {
  it('stills the loading mark', async () => {
    const config = { commands: { refresh_auth: 'pending' }, storage: { 'quillon-settings': QUIET_SETTINGS } };
    for (const [motion, expected] of [
      ['no-preference', 'loading-mark'],
      ['reduce', 'none'],
    ]) {
      const { context, page } = await openPage({ shell: config, reducedMotion: motion });
      try {
        await page.waitForSelector('.loading-mark');
        assert.equal(await page.locator('.loading-mark').evaluate((mark) => getComputedStyle(mark).animationName), expected);
      } finally {
        await context.close();
      }
    }
  });
});
