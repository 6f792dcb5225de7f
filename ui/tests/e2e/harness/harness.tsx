// A page for the browser tests: a small Spanish page for the translator, and the update screen driven by
// a scripted stand-in for the desktop shell whose progress events the test sends itself.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { LanguageSelect } from '../../../src/i18n/LanguageSelect';
import { applyLanguage } from '../../../src/i18n/translator';
import { UpdateController } from '../../../src/updates/controller';
import { UpdateScreen, updateScreenVisible, useUpdateState } from '../../../src/updates/UpdateViews';
import type { CorePort } from '../../../src/storage/corePort';
import { memoryStore } from '../../../src/storage/store';
import type { UpdateProgress } from '../../../src/updates/model';

interface HarnessHooks {
  emitUpdateProgress(payload: UpdateProgress): void;
  failInstall(text: string): void;
  setLanguage(language: string): void;
  calls: Array<{ command: string; args: unknown }>;
}

declare global {
  interface Window {
    harness: HarnessHooks;
  }
}

const progressHandlers = new Set<(payload: UpdateProgress) => void>();
let rejectInstall: ((error: unknown) => void) | null = null;
const calls: HarnessHooks['calls'] = [];

const scriptedShell: CorePort = {
  isDesktopShell: () => true,
  invoke: async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push({ command, args });
    if (command === 'check_launcher_update') {
      return { available: true, current_version: '0.1.26', version: '0.2.0', date: null, notes: '- Chat nuevo' } as T;
    }
    if (command === 'install_launcher_update') {
      return new Promise<T>((_resolve, reject) => {
        rejectInstall = reject;
      });
    }
    throw new Error(`comando no disponible: ${command}`);
  },
  listen: async <T,>(_event: string, handler: (payload: T) => void) => {
    const entry = handler as unknown as (payload: UpdateProgress) => void;
    progressHandlers.add(entry);
    return () => progressHandlers.delete(entry);
  },
  appVersion: async () => '0.1.26',
};

function TranslatorPage() {
  const [count, setCount] = useState(0);
  const [saved, setSaved] = useState(false);
  const [language, setLanguage] = useState('es');
  return (
    <div>
      <header>
        <button type="button" id="close" aria-label="Cerrar" title="Cerrar">
          ×
        </button>
        <button type="button" id="minimize" aria-label="Minimizar" title="Minimizar">
          _
        </button>
      </header>
      <nav aria-label="Navegación principal">
        <a id="nav-home">Inicio</a>
        <a id="nav-downloads">Descargas</a>
        <a id="nav-settings">Ajustes</a>
      </nav>
      <main>
        <h1 id="title">Cargando Quillon Launcher</h1>
        <p id="status">No conectado</p>
        <LanguageSelect value={language} onChange={(next) => {
          setLanguage(next);
          applyLanguage(next);
        }} />
        <input id="code" placeholder="Código de acceso" />
        <button type="button" id="save" onClick={() => setSaved(!saved)}>
          {saved ? '¡Guardado!' : 'Guardar'}
        </button>
        <button type="button" id="add" onClick={() => setCount(count + 1)}>
          Agregar instancia
        </button>
        <ul id="added">
          {Array.from({ length: count }, (_, index) => (
            <li key={index}>Jugar</li>
          ))}
        </ul>
      </main>
    </div>
  );
}

const controller = new UpdateController({ core: scriptedShell, store: memoryStore(), log: () => {} });

function UpdatePage() {
  const state = useUpdateState(controller);
  if (!updateScreenVisible(state)) return <p id="idle">Sin actualizaciones</p>;
  return (
    <UpdateScreen
      state={state}
      onRetry={() => controller.retry()}
      onContinue={() => controller.continueWithoutUpdate()}
      titleBar={<div className="title-bar">Quillon Launcher</div>}
    />
  );
}

const mode = new URLSearchParams(window.location.search).get('view');

window.harness = {
  emitUpdateProgress: (payload) => progressHandlers.forEach((handler) => handler(payload)),
  failInstall: (text) => rejectInstall?.(text),
  setLanguage: (language) => applyLanguage(language),
  calls,
};

createRoot(document.getElementById('root')!).render(mode === 'update' ? <UpdatePage /> : <TranslatorPage />);
if (mode === 'update') controller.start({ auto_update: true, backend_url: 'https://api.example.test' });
else applyLanguage('es');
