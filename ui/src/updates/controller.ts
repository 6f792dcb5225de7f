// The launcher's self-update as the interface runs it: the check-and-install cycle (at start, when the
// automatic-update or back-end settings change, and on each retry), the half-hourly check that only
// announces, the manual check of the settings page, the progress from the core and the just-updated
// notice. Framework-free: the screens read `state` and subscribe to changes.
import { type CorePort, type Unsubscribe, desktopCorePort, failureText } from '../storage/corePort';
import { type KeyValueStore, browserStore, isPlainObject, parseJson, readText, removeQuietly, writeTextQuietly } from '../storage/store';
import {
  JUST_UPDATED_KEY,
  MANUAL_NOTE_FAILED_MS,
  MANUAL_NOTE_UP_TO_DATE_MS,
  PERIODIC_CHECK_MS,
  TEXT,
  UPDATE_PROGRESS_EVENT,
  type UpdateInfo,
  type UpdateProgress,
  type UpdateStage,
  downloadingMessage,
} from './model';

export interface UpdateSettings {
  auto_update: boolean;
  backend_url: string;
}

export interface JustUpdatedNotice {
  version: string;
  notes: string;
}

export interface UpdateState {
  stage: UpdateStage;
  message: string;
  progress: UpdateProgress | null;
  found: UpdateInfo | null;
  announcement: UpdateInfo | null;
  justUpdated: JustUpdatedNotice | null;
  appVersion: string;
  manualNote: string;
  retryCount: number;
}

export interface UpdateTimers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimers: UpdateTimers = {
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface UpdateControllerOptions {
  core?: CorePort;
  store?: KeyValueStore;
  timers?: UpdateTimers;
  log?: (line: string, detail: unknown) => void;
}

const LOG_PREFIX = '[Quillon Launcher] ';

function messageFromFailure(error: unknown): string {
  const text = failureText(error).trim();
  return text === '' ? TEXT.installFailed : text;
}

function toUpdateInfo(reply: unknown): UpdateInfo {
  if (!isPlainObject(reply)) return { available: false };
  return reply as unknown as UpdateInfo;
}

export class UpdateController {
  private readonly core: CorePort;
  private readonly store: KeyValueStore;
  private readonly timers: UpdateTimers;
  private readonly log: (line: string, detail: unknown) => void;
  private readonly listeners = new Set<() => void>();

  private current: UpdateState = {
    stage: 'idle',
    message: '',
    progress: null,
    found: null,
    announcement: null,
    justUpdated: null,
    appVersion: '',
    manualNote: '',
    retryCount: 0,
  };

  private settings: UpdateSettings | null = null;
  private installStarted = false;
  // Increased whenever the cycle's inputs change or the controller goes away; older replies are ignored.
  private generation = 0;
  private periodicHandle: unknown = null;
  private noteHandle: unknown = null;
  private unlistenProgress: Unsubscribe | null = null;
  private started = false;
  private disposed = false;
  // Each start is one session; a subscription that completes for an ended session is dropped at once.
  private session = 0;

  constructor(options: UpdateControllerOptions = {}) {
    this.core = options.core ?? desktopCorePort;
    this.store = options.store ?? browserStore();
    this.timers = options.timers ?? realTimers;
    this.log = options.log ?? ((line, detail) => console.error(line, detail));
  }

  get state(): UpdateState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<UpdateState>): void {
    this.current = { ...this.current, ...patch };
    this.listeners.forEach((listener) => listener());
  }

  private get inShell(): boolean {
    return !this.disposed && this.core.isDesktopShell();
  }

  private checkArgs(): Record<string, unknown> {
    const trimmed = (this.settings?.backend_url ?? '').trim();
    return trimmed === '' ? {} : { backendUrl: trimmed };
  }

  // Starts everything at once inside the desktop shell; outside it nothing is checked. A controller that
  // was disposed may be started again (a view that mounts twice).
  start(settings: UpdateSettings): void {
    this.disposed = false;
    if (this.started || !this.inShell) return;
    this.started = true;
    this.session += 1;
    this.settings = null;
    this.subscribeProgress();
    void this.readJustUpdated();
    this.configure(settings);
  }

  // Called with the held settings whenever they change; reruns the cycle when what it depends on changed.
  configure(settings: UpdateSettings): void {
    const previous = this.settings;
    this.settings = { auto_update: settings.auto_update, backend_url: settings.backend_url };
    if (!this.started) return;
    if (previous && previous.auto_update === settings.auto_update && previous.backend_url === settings.backend_url) return;
    this.generation += 1;
    this.restartPeriodic();
    void this.runCycle();
  }

  dispose(): void {
    this.disposed = true;
    this.started = false;
    this.generation += 1;
    if (this.periodicHandle !== null) this.timers.clearInterval(this.periodicHandle);
    if (this.noteHandle !== null) this.timers.clearTimeout(this.noteHandle);
    this.periodicHandle = null;
    this.noteHandle = null;
    if (this.unlistenProgress) this.unlistenProgress();
    this.unlistenProgress = null;
  }

  private subscribeProgress(): void {
    const session = this.session;
    this.core
      .listen<UpdateProgress>(UPDATE_PROGRESS_EVENT, (payload) => {
        if (session === this.session) this.onProgress(payload);
      })
      .then((unlisten) => {
        if (this.disposed || session !== this.session) unlisten();
        else this.unlistenProgress = unlisten;
      })
      .catch((error) => this.log(`${LOG_PREFIX}${UPDATE_PROGRESS_EVENT}:`, error));
  }

  onProgress(payload: UpdateProgress): void {
    if (this.disposed || !payload || typeof payload !== 'object') return;
    const progress: UpdateProgress = {
      stage: payload.stage,
      downloaded: typeof payload.downloaded === 'number' ? payload.downloaded : 0,
      total: typeof payload.total === 'number' ? payload.total : null,
    };
    this.set(progress.stage === 'installing' ? { progress, message: TEXT.installingMessage } : { progress });
  }

  private async readJustUpdated(): Promise<void> {
    let version: string;
    try {
      version = await this.core.appVersion();
    } catch {
      this.set({ appVersion: '' });
      return;
    }
    if (this.disposed) return;
    this.set({ appVersion: version });
    const text = readText(this.store, JUST_UPDATED_KEY);
    if (text === null) return;
    const marker = parseJson(text);
    if (isPlainObject(marker) && typeof marker.version === 'string' && marker.version !== '' && marker.version === version) {
      this.set({ justUpdated: { version: marker.version, notes: typeof marker.notes === 'string' ? marker.notes : '' } });
    }
    removeQuietly(this.store, JUST_UPDATED_KEY);
  }

  private restartPeriodic(): void {
    if (this.periodicHandle !== null) this.timers.clearInterval(this.periodicHandle);
    this.periodicHandle = null;
    if (!this.settings?.auto_update) return;
    this.periodicHandle = this.timers.setInterval(() => void this.periodicCheck(), PERIODIC_CHECK_MS);
  }

  private async periodicCheck(): Promise<void> {
    if (!this.inShell || !this.settings?.auto_update) return;
    const generation = this.generation;
    try {
      const info = toUpdateInfo(await this.core.invoke('check_launcher_update', this.checkArgs()));
      if (generation !== this.generation) return;
      if (info.available && !this.installStarted) this.set({ announcement: info });
    } catch {
      // A failed background check says nothing to the player.
    }
  }

  async runCycle(): Promise<void> {
    if (!this.inShell || !this.settings?.auto_update) return;
    const generation = this.generation;
    if (this.current.stage !== 'installing') this.set({ stage: 'checking' });
    const args = this.checkArgs();
    let info: UpdateInfo;
    try {
      info = toUpdateInfo(await this.core.invoke('check_launcher_update', args));
    } catch (error) {
      if (generation !== this.generation || this.disposed) return;
      this.log(`${LOG_PREFIX}check_launcher_update:`, error);
      if (!this.installStarted) {
        this.set({ stage: this.current.stage === 'installing' ? 'error' : 'idle', message: messageFromFailure(error) });
      }
      return;
    }
    if (generation !== this.generation || this.disposed) return;
    if (this.installStarted) return;
    if (!info.available) {
      this.set({ found: null, stage: 'idle' });
      return;
    }
    await this.install(info, args);
  }

  private async install(info: UpdateInfo, args: Record<string, unknown>): Promise<void> {
    this.installStarted = true;
    this.set({ found: info, progress: null, announcement: null, stage: 'installing' });
    writeTextQuietly(this.store, JUST_UPDATED_KEY, JSON.stringify({ version: info.version ?? '', notes: info.notes ?? '' }));
    this.set({ message: downloadingMessage(info.version) });
    try {
      await this.core.invoke('install_launcher_update', args);
      this.set({ message: TEXT.installed });
    } catch (error) {
      this.log(`${LOG_PREFIX}install_launcher_update:`, error);
      this.installStarted = false;
      this.set({ progress: null, stage: 'error', message: messageFromFailure(error) });
    }
  }

  // "Reintentar" on the update screen: keeps the screen and runs the cycle again.
  retry(): void {
    this.generation += 1;
    this.set({ message: '', stage: 'installing', retryCount: this.current.retryCount + 1 });
    void this.runCycle();
  }

  // "Seguir sin actualizar".
  continueWithoutUpdate(): void {
    this.set({ stage: 'idle', message: '' });
  }

  // "Actualizar ahora" on the notice: the cycle checks again and installs.
  updateNow(): void {
    this.generation += 1;
    this.set({ retryCount: this.current.retryCount + 1 });
    void this.runCycle();
  }

  // "Más tarde": hidden until a later periodic check finds the version again.
  dismissAnnouncement(): void {
    this.set({ announcement: null });
  }

  dismissJustUpdated(): void {
    this.set({ justUpdated: null });
  }

  private showNote(note: string, clearAfterMs?: number): void {
    if (this.noteHandle !== null) this.timers.clearTimeout(this.noteHandle);
    this.noteHandle = null;
    this.set({ manualNote: note });
    if (clearAfterMs !== undefined) {
      this.noteHandle = this.timers.setTimeout(() => {
        this.noteHandle = null;
        this.set({ manualNote: '' });
      }, clearAfterMs);
    }
  }

  // "Buscar actualizaciones" on the settings page.
  async onCheckUpdates(): Promise<void> {
    if (!this.inShell) return;
    this.showNote(TEXT.manualSearching);
    try {
      const info = toUpdateInfo(await this.core.invoke('check_launcher_update', this.checkArgs()));
      if (this.disposed) return;
      if (info.available) {
        this.showNote('');
        this.generation += 1;
        this.set({ retryCount: this.current.retryCount + 1 });
        await this.runCycle();
      } else {
        this.showNote(TEXT.manualUpToDate, MANUAL_NOTE_UP_TO_DATE_MS);
      }
    } catch {
      if (!this.disposed) this.showNote(TEXT.manualFailed, MANUAL_NOTE_FAILED_MS);
    }
  }
}
