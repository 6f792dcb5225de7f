import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  appVersion,
  closeWindow,
  installLinkInterception,
  invokeCommand,
  isDesktopShell,
  listen,
  minimizeWindow,
  startWindowDrag,
  toggleMaximizeWindow,
} from './bridge/core';
import { installHttpShellIfRequested } from './bridge/http';
import './main.css';

const CORE_EVENTS = ['launcher-update-progress', 'modpack-progress', 'packwiz-progress', 'minecraft-exited'];

function failure(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function TitleBar() {
  const onMouseDown = (event: React.MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    if ((event.target as Element).closest('[data-window-control]')) return;
    void startWindowDrag();
  };
  const onDoubleClick = (event: React.MouseEvent) => {
    if ((event.target as Element).closest('[data-window-control]')) return;
    void toggleMaximizeWindow();
  };
  return (
    <header className="titlebar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="wordmark">Quillon Launcher</div>
      <button type="button" data-window-control aria-label="Minimizar" title="Minimizar" onClick={() => void minimizeWindow()}>
        –
      </button>
      <button type="button" data-window-control aria-label="Maximizar" title="Maximizar" onClick={() => void toggleMaximizeWindow()}>
        □
      </button>
      <button type="button" data-window-control className="close" aria-label="Cerrar" title="Cerrar" onClick={() => void closeWindow()}>
        ×
      </button>
    </header>
  );
}

// A first screen that proves the bridge: the shell's version, one command and the core's events.
function BridgeCheck() {
  const desktop = isDesktopShell();
  const [status, setStatus] = useState(desktop ? 'Conectando con el launcher…' : 'Modo demo: abre el launcher de escritorio.');
  const [reply, setReply] = useState('');
  const [lastEvent, setLastEvent] = useState('');

  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    appVersion().then(
      (version) => !gone && setStatus(`Quillon Launcher ${version}`),
      (error) => !gone && setStatus(`Sin conexión con el launcher: ${failure(error)}`),
    );
    const stops = CORE_EVENTS.map((name) =>
      listen(name, (event) => setLastEvent(`${event.event} ${JSON.stringify(event.payload)}`)),
    );
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [desktop]);

  const probe = () => {
    setReply('…');
    invokeCommand('edition_recommendation').then(
      (value) => setReply(JSON.stringify(value)),
      (error) => setReply(`Error: ${failure(error)}`),
    );
  };

  return (
    <main className="check">
      <h1 id="bridge-status">{status}</h1>
      <button type="button" className="probe" id="bridge-probe" onClick={probe}>
        Probar el puente
      </button>
      <pre id="bridge-reply" aria-live="polite">{reply}</pre>
      <pre id="bridge-event" aria-live="polite">{lastEvent}</pre>
    </main>
  );
}

function App() {
  return (
    <div className="frame">
      <TitleBar />
      <BridgeCheck />
    </div>
  );
}

installHttpShellIfRequested();
installLinkInterception();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
