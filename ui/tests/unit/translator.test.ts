// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { applyLanguage, installTranslator, stopTranslator } from '../../src/i18n/translator';
import { EN } from '../../src/i18n/en';
import { FR } from '../../src/i18n/fr';

// Lets the mutation observer deliver its records.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.body.innerHTML = `
    <nav aria-label="Navegación principal"><a id="settings">Ajustes</a><a id="home">Inicio</a></nav>
    <p id="padded"> Ajustes</p>
    <p id="pieces">Espera <b>5</b> min</p>
    <button id="close" aria-label="Cerrar" title="Cerrar">x</button>
    <button id="min" aria-label="Minimizar" title="Minimizar">_</button>
    <input id="code" placeholder="Código de acceso">
    <script id="js" type="text/plain">Ajustes</script>
    <style id="css">Ajustes</style>`;
});

afterEach(() => stopTranslator());

const text = (id: string) => document.getElementById(id)!.textContent;
const attr = (id: string, name: string) => document.getElementById(id)!.getAttribute(name);

describe('translator', () => {
  it('switches whole texts and the three attributes between es, en and fr', () => {
    applyLanguage('en');
    expect(document.documentElement.lang).toBe('en');
    expect(document.documentElement.dataset.language).toBe('en');
    expect(text('settings')).toBe('Settings');
    expect(text('home')).toBe('Home');
    expect(attr('close', 'aria-label')).toBe('Close');
    expect(attr('close', 'title')).toBe('Close');
    expect(attr('code', 'placeholder')).toBe('Access code');
    expect(document.querySelector('nav')!.getAttribute('aria-label')).toBe('Main navigation');

    applyLanguage('fr');
    expect(text('settings')).toBe('Paramètres');
    expect(text('home')).toBe('Accueil');
    expect(attr('close', 'title')).toBe('Fermer');

    applyLanguage('es');
    expect(text('settings')).toBe('Ajustes');
    expect(attr('close', 'aria-label')).toBe('Cerrar');
    expect(attr('code', 'placeholder')).toBe('Código de acceso');
  });

  it('matches only whole texts, leaves untranslated texts, script and style alone', () => {
    applyLanguage('fr');
    expect(text('padded')).toBe(' Ajustes');
    expect(document.getElementById('pieces')!.innerHTML).toBe('Espera <b>5</b> min');
    expect(attr('min', 'title')).toBe('Réduire');
    expect(text('js')).toBe('Ajustes');
    expect(text('css')).toBe('Ajustes');
  });

  it('follows added nodes and rewritten texts, and a rewrite becomes the new source', async () => {
    applyLanguage('en');
    const added = document.createElement('div');
    added.innerHTML = '<span id="added">Jugar</span><button id="added-btn" title="Cerrar">Cancelar</button>';
    document.body.appendChild(added);
    await settle();
    expect(text('added')).toBe('Play');
    expect(attr('added-btn', 'title')).toBe('Close');
    expect(text('added-btn')).toBe('Cancel');

    const node = document.getElementById('settings')!.firstChild as Text;
    node.data = 'Descargas';
    await settle();
    expect(node.data).toBe('Downloads');
    node.data = 'Texto sin entrada';
    await settle();
    expect(node.data).toBe('Texto sin entrada');

    applyLanguage('fr');
    expect(text('added')).toBe('Jouer');
    applyLanguage('es');
    expect(text('added')).toBe('Jugar');
    expect(node.data).toBe('Texto sin entrada');
  });

  it('attribute rewrites wait until a node is added nearby', async () => {
    applyLanguage('en');
    const close = document.getElementById('close')!;
    close.setAttribute('title', 'Ajustes');
    await settle();
    expect(close.getAttribute('title')).toBe('Ajustes');
    close.appendChild(document.createElement('i'));
    await settle();
    expect(close.getAttribute('title')).toBe('Settings');
  });

  it('script and style text added later is left alone too', async () => {
    applyLanguage('en');
    const style = document.createElement('style');
    style.textContent = 'Ajustes';
    document.head.appendChild(style);
    const inBody = document.createElement('style');
    inBody.textContent = 'Jugar';
    document.body.appendChild(inBody);
    await settle();
    expect(inBody.textContent).toBe('Jugar');
    (inBody.firstChild as Text).data = 'Ajustes';
    await settle();
    expect(inBody.textContent).toBe('Ajustes');
    style.remove();
  });

  it('its own writes do not feed back, and a stopped translator stops following', async () => {
    const stop = installTranslator('en');
    const span = document.createElement('span');
    span.textContent = 'Jugar';
    document.body.appendChild(span);
    await settle();
    await settle();
    expect(span.textContent).toBe('Play');
    stop();
    const later = document.createElement('span');
    later.textContent = 'Jugar';
    document.body.appendChild(later);
    await settle();
    expect(later.textContent).toBe('Jugar');
  });

  it('the tables keep the fixed rows', () => {
    expect(EN['Cargando Quillon Launcher']).toBe('Loading Quillon Launcher');
    expect(FR['Cargando Quillon Launcher']).toBe("Chargement d'Quillon Launcher");
    expect(FR['No conectado']).toBe('Non connecté');
    expect(FR.Inicio).toBe('Accueil');
    expect(EN.Minimizar).toBe('Minimize');
    expect(FR.Minimizar).toBe('Réduire');
  });
});
