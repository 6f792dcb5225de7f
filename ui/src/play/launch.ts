// Starting a game: which memory it gets, whether the held install state lets it start without a
// preparation, the preparation with its polling, and the launch itself. Every outside effect comes through
// the deps, so the whole procedure runs against a scripted core in tests.
import { friendlyLaunchError, friendlyPrepareError, isBanError } from '../errors/classify';
import { type InstanceRecord, installationIdOf } from '../library/look';
import { type ServerStatus, applyInstanceAvailability, applyServerStatus } from '../status/model';
import type { PingResult } from '../status/fetch';
import { COBBLE_MIN_MEMORY_MB, MIN_MEMORY_MB, isCobbleInstance } from '../storage/instances';
import { isPlainObject } from '../storage/store';
import { type InstallState, failureForPlayer, mergeInstallState } from './installStates';

export const LIGHT_MEMORY_MB = 3072;
export const FULL_MEMORY_MB = 6144;

export const PREMIUM_ONLY_TEXT = 'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.';
export const CANCELLED_TEXT = 'Descarga cancelada. Puedes volver a instalar cuando quieras.';
export const BUSY_NOTICE = 'Ya hay una instancia en curso. Termínala o cancélala antes de iniciar otra.';
export const POLL_MS = 700;

function usableMemory(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

// The memory a launch gets when the player chose none.
export function defaultLaunchMemory(uuid: string, edition: string, memory?: number | null): number {
  const endsLight = uuid.endsWith('-light');
  let value: number;
  if (edition === 'light' || endsLight) value = endsLight && usableMemory(memory) ? memory : LIGHT_MEMORY_MB;
  else value = usableMemory(memory) ? memory : isCobbleInstance(uuid) ? COBBLE_MIN_MEMORY_MB : FULL_MEMORY_MB;
  return isCobbleInstance(uuid) ? Math.max(value, COBBLE_MIN_MEMORY_MB) : value;
}

// The publisher's memory for an instance: the value its manifest reported, kept in storage (`stored`), else
// the record's own. A list reload puts the record's value back to the built-in one, or drops it for a
// private instance; the kept value stays, so the instance page, the settings page and a launch read the same.
export function publishedMemory(instance: InstanceRecord, stored: number | undefined): number | undefined {
  if (stored !== undefined) return stored;
  return usableMemory(instance.memory_mb) ? instance.memory_mb : undefined;
}

// The memory a launch without the player's own choice starts from, and the one pages call recommended.
export function recommendedMemory(instance: InstanceRecord, edition: string, stored: number | undefined): number {
  return defaultLaunchMemory(instance.uuid, edition, publishedMemory(instance, stored));
}

export interface MemoryInputs {
  uuid: string;
  edition: string;
  // The player's own choice for the instance and edition.
  choice: number | undefined;
  useServerMemory: boolean;
  // The default after the published memory was taken into account.
  serverDefault: number;
  settingsMemory: number;
}

export function launchMemory(inputs: MemoryInputs): number {
  let value: number;
  if (inputs.choice !== undefined) value = inputs.choice;
  else if (inputs.useServerMemory && inputs.serverDefault >= MIN_MEMORY_MB) value = inputs.serverDefault;
  else value = inputs.settingsMemory;
  return isCobbleInstance(inputs.uuid) ? Math.max(value, COBBLE_MIN_MEMORY_MB) : value;
}

function idText(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function versionNumber(value: unknown): string {
  return value === undefined || value === null || value === '' ? '0' : String(value);
}

// Whether the held state is ready for the instance's current release (so no preparation is needed).
export function installStateIsCurrent(state: InstallState | undefined, instance: InstanceRecord): boolean {
  if (!state || state.status !== 'ready') return false;
  const releaseId = instance.current_release_id;
  const checksum = instance.release_checksum;
  const hasId = releaseId !== undefined && releaseId !== null && releaseId !== '';
  const hasChecksum = checksum !== undefined && checksum !== null && checksum !== '';
  if (!hasId && !hasChecksum) return true;
  if (!hasChecksum && idText(state.release_id) === idText(releaseId) && versionNumber(state.release_version) === versionNumber(instance.release_version)) return true;
  const held = [idText(state.release_id), versionNumber(state.release_version), idText(state.release_checksum)].join(':');
  const wanted = [idText(releaseId), versionNumber(instance.release_version), idText(checksum)].join(':');
  return held === wanted;
}

export function isPremiumLocked(instance: InstanceRecord): boolean {
  return instance.access_locked === true || instance.access_lock_reason === 'premium_required';
}

// A manifest failure that only says the instance needs a Microsoft account with the game.
export function isPremiumManifestFailure(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes('premium_required') || lower.includes('requiere una cuenta de microsoft');
}

export interface LaunchSettings {
  backend_url: string;
  java_path: string;
  microsoft_client_id: string;
  memory_mb: number;
  use_server_memory: boolean;
}

export interface LaunchDeps {
  desktop: boolean;
  signedIn: boolean;
  profile: { id: string | null; name: string | null };
  settings: LaunchSettings;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // The held state under an installation id, and its writer.
  heldState(installationId: string): InstallState | undefined;
  writeState(installationId: string, state: InstallState): void;
  signOut(message: string): void;
  // Fetches the status anew and publishes it; yields the record to go on with.
  fetchStatus(): Promise<ServerStatus>;
  ping(address: string): Promise<PingResult>;
  // The list's current record of an instance.
  currentRecord(uuid: string): InstanceRecord | undefined;
  setInstances(update: (list: InstanceRecord[]) => InstanceRecord[]): void;
  markRunning(instance: InstanceRecord): void;
  recordLaunch(uuid: string, edition: string): void;
  presence(state: 'launcher' | 'downloading' | 'playing', name?: string | null): void;
  setControllable(controllable: boolean): void;
  readChoice(uuid: string, edition: string): number | undefined;
  // The publisher's memory kept from an earlier manifest, and its writer.
  readServerMemory(uuid: string): number | undefined;
  storeServerMemory(uuid: string, memoryMb: number): void;
  logError(context: string, text: string): void;
  onBan(text: string): void;
  // The timed reads of the install state while the preparation runs.
  startPolling(installationId: string): void;
  stopPolling(installationId: string): void;
  readInstallState(): Promise<void>;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  failureText(error: unknown): string;
}

// The arguments every instance command of a launch carries.
function instanceArgs(uuid: string, deps: LaunchDeps) {
  return { instanceUuid: uuid, backendUrl: deps.settings.backend_url, profileId: deps.profile.id, profileName: deps.profile.name };
}

function errorState(uuid: string, progress: number, message: string): InstallState {
  return { instance_uuid: uuid, status: 'error', progress, message };
}

// The preparation of an installation; yields the resulting state.
export async function prepareInstallation(instance: InstanceRecord, edition: string, deps: LaunchDeps): Promise<InstallState> {
  const id = installationIdOf(instance.uuid, edition);
  const write = (state: InstallState, merge = true) => {
    const next = merge ? mergeInstallState(deps.heldState(id), state) : state;
    deps.writeState(id, next);
    return next;
  };
  if (isPremiumLocked(instance)) return write(errorState(instance.uuid, 0, PREMIUM_ONLY_TEXT));
  deps.presence('downloading', instance.display_name);
  write({ instance_uuid: instance.uuid, status: 'checking', progress: 12, message: 'Verificando manifest' });
  if (!deps.desktop) return write({ instance_uuid: instance.uuid, status: 'ready', progress: 100, message: 'Instancia lista' });

  deps.startPolling(id);
  let reading = false;
  const timer = deps.setInterval(() => {
    if (reading) return;
    reading = true;
    void deps.readInstallState().finally(() => {
      reading = false;
    });
  }, POLL_MS);
  deps.setControllable(true);
  try {
    const reply = await deps.invoke('prepare_instance', { ...instanceArgs(instance.uuid, deps), javaPath: deps.settings.java_path, edition });
    const state: InstallState = isPlainObject(reply) ? failureForPlayer(reply as InstallState) : errorState(instance.uuid, 0, friendlyPrepareError(''));
    return write(state, false);
  } catch (error) {
    const text = deps.failureText(error);
    deps.presence('launcher');
    deps.logError('prepare_instance', text);
    // The player's own cancel is not a failure of the preparation.
    const message = text.includes('Descarga cancelada') ? CANCELLED_TEXT : friendlyPrepareError(text);
    const state = write({ ...errorState(instance.uuid, 0, message), core_message: text });
    if (isBanError(text)) deps.onBan(text);
    return state;
  } finally {
    deps.clearInterval(timer);
    deps.stopPolling(id);
  }
}

// The launch of an instance in an edition (the operation guard is the caller's).
export async function runLaunch(instance: InstanceRecord, edition: string, deps: LaunchDeps): Promise<void> {
  const id = installationIdOf(instance.uuid, edition);
  const write = (state: InstallState, merge = true) => deps.writeState(id, merge ? mergeInstallState(deps.heldState(id), state) : state);

  if (!deps.signedIn) {
    deps.signOut('Inicia sesión antes de jugar');
    return;
  }
  if (isPremiumLocked(instance)) {
    write(errorState(instance.uuid, 0, PREMIUM_ONLY_TEXT));
    return;
  }

  const status = await deps.fetchStatus();
  const record = deps.currentRecord(instance.uuid) ?? instance;
  const applied = applyInstanceAvailability(applyServerStatus(record, status), status.instance_availability, edition);
  if (applied.can_play === false || status.maintenance?.global) {
    const reason = status.maintenance?.global
      ? status.maintenance.reason || 'Mantenimiento global'
      : applied.play_blocked_reason || 'Servidor en mantenimiento. El acceso está bloqueado temporalmente.';
    write(errorState(instance.uuid, 0, reason));
    return;
  }

  // Whether the installation is current is judged on the state held before the reachability check drew
  // its own record over it.
  const current = installStateIsCurrent(deps.heldState(id), instance);
  const address = typeof instance.server_address === 'string' ? instance.server_address : '';
  if (address !== '') {
    write({ instance_uuid: instance.uuid, status: 'checking', progress: 50, message: `Conectando con ${address}...` });
    const ping = await deps.ping(address);
    if (!ping.reachable) {
      write(errorState(instance.uuid, 0, ping.friendly_message));
      return;
    }
  }

  if (!deps.desktop) {
    deps.markRunning(instance);
    deps.recordLaunch(instance.uuid, edition);
    return;
  }

  if (!current) {
    const prepared = await prepareInstallation(instance, edition, deps);
    if (prepared.status !== 'ready') return;
  }

  deps.setControllable(false);
  write({ instance_uuid: instance.uuid, status: 'checking', progress: 100, message: 'Iniciando Minecraft' });

  let serverDefault = recommendedMemory(instance, edition, deps.readServerMemory(instance.uuid));
  const choice = deps.readChoice(instance.uuid, edition);
  if (deps.settings.use_server_memory && edition !== 'light' && choice === undefined) {
    try {
      const manifest = await deps.invoke('instance_manifest', { ...instanceArgs(instance.uuid, deps), edition });
      const published = isPlainObject(manifest) ? manifest.memory_mb : undefined;
      if (usableMemory(published) && published >= MIN_MEMORY_MB) {
        deps.storeServerMemory(instance.uuid, published);
        serverDefault = defaultLaunchMemory(instance.uuid, edition, published);
        const memory = serverDefault;
        deps.setInstances((list) => list.map((entry) => (entry.uuid === instance.uuid ? { ...entry, memory_mb: memory } : entry)));
      }
    } catch (error) {
      deps.logError('instance_manifest.memory', deps.failureText(error));
    }
  }
  const memoryMb = launchMemory({
    uuid: instance.uuid,
    edition,
    choice,
    useServerMemory: deps.settings.use_server_memory,
    serverDefault,
    settingsMemory: deps.settings.memory_mb,
  });

  deps.setControllable(true);
  let reply: unknown;
  try {
    reply = await deps.invoke('launch_instance', {
      instanceUuid: instance.uuid,
      instanceName: instance.display_name,
      clientId: deps.settings.microsoft_client_id,
      memoryMb,
      javaPath: deps.settings.java_path,
      backendUrl: deps.settings.backend_url,
      profileId: deps.profile.id,
      profileName: deps.profile.name,
      edition,
    });
  } catch (error) {
    const text = deps.failureText(error);
    deps.presence('launcher');
    deps.logError('launch_instance', text);
    const message = text.includes('Descarga cancelada') ? CANCELLED_TEXT : friendlyLaunchError(text);
    write({ instance_uuid: instance.uuid, status: 'error', progress: 100, message, core_message: text });
    if (isBanError(text)) deps.onBan(text);
    return;
  }
  deps.recordLaunch(instance.uuid, edition);
  deps.markRunning(instance);
  deps.presence('playing', instance.display_name);
  const pid = isPlainObject(reply) ? reply.pid : undefined;
  const started = pid === undefined || pid === null ? 'Minecraft iniciado' : `Minecraft iniciado (${String(pid)})`;
  write({ instance_uuid: instance.uuid, status: 'ready', progress: 100, message: started });
}
