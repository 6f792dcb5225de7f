// Install states as the interface keeps them: the merge of the interface's own records, the rule that keeps
// a running preparation from older or regressing replies, what the core's progress and exit events do to
// the map, and the modpack-update marker. No drawing and no timers here.
import {
  LINK_SENTENCE_STARTS,
  OFFLINE_FILE_MISSING_END,
  OFFLINE_FILE_MISSING_START,
  OFFLINE_FILE_MISSING_START_AT_LAUNCH,
  PLACE_SENTENCE_ENDS,
  friendlyInstallStateError,
} from '../errors/classify';
import { quoted } from '../i18n/language';
import type { InstanceRecord } from '../library/look';
import { editionOf, installationIdOf } from '../library/look';
import { type ModpackVersionInfo, modpackUpdates } from '../status/model';
import { isPlainObject } from '../storage/store';

export interface InstallState {
  instance_uuid?: string;
  status?: string;
  progress?: number | null;
  message?: string | null;
  updated_at?: string | null;
  downloaded?: boolean | null;
  release_id?: string | null;
  release_version?: string | number | null;
  release_checksum?: string | null;
  // The interface's own member: the core's text of a failure whose `message` became a player sentence,
  // kept for the problem report.
  core_message?: string;
  [extra: string]: unknown;
}

export type InstallStates = Record<string, InstallState>;

// The core's status texts that end in a value ("Preparando Java 21", "Preparando perfil Fabric"), drawn as
// the fixed start and the value in text nodes of their own, so that the translator's whole-text tables
// match the start; a game's exit with its code ("Minecraft se cerró inesperadamente (código 3)") keeps its
// sentence and " (código " apart from the number, and a server that could not be reached keeps the sentence
// around its address apart from the address; the sentence of a place of the game folder that could not be
// written through (a player's link, the game folder itself), of a file named longer than the file system takes, or
// of a pack file missing while its server cannot be reached, keeps its fixed start and end apart from the name
// between them, which is drawn between the quotes of `language` (the sentence itself holds the interface's «»);
// any other text is one piece.
const STATUS_STARTS = ['Preparando Java ', 'Preparando perfil ', 'Conectando con ', 'Minecraft iniciado ', 'Actualización de modpack disponible '];
const EXIT_WITH_CODE = /^(Minecraft se cerró inesperadamente)( \(código )(-?\d+)(\))$/;
// The packwiz sync's line before it fetches the index: a new version, or an unchanged one whose files are not all
// in place (another instance's update removed one from a shared folder, a linked folder's drive came back).
const PACK_INDEX_LINE = /^(Nueva versión detectada \(v|Faltan archivos del modpack \(v)(.+)(\)\. Obteniendo índice\.\.\.)$/s;
const UNREACHABLE_START = 'No se pudo conectar con el servidor (';
const UNREACHABLE_END = '). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.';
// A pack file missing while its server cannot be reached is named the same way, between its own fixed parts.
const LINK_STARTS = [...LINK_SENTENCE_STARTS, OFFLINE_FILE_MISSING_START_AT_LAUNCH, OFFLINE_FILE_MISSING_START].sort(
  (a, b) => b.length - a.length,
);
const LINK_ENDS = [...PLACE_SENTENCE_ENDS, OFFLINE_FILE_MISSING_END];
export function installMessagePieces(text: string, language: unknown = 'es'): string[] {
  const exit = EXIT_WITH_CODE.exec(text);
  if (exit) return exit.slice(1);
  const packIndex = PACK_INDEX_LINE.exec(text);
  if (packIndex) return packIndex.slice(1);
  if (text.startsWith(UNREACHABLE_START) && text.endsWith(UNREACHABLE_END) && text.length > UNREACHABLE_START.length + UNREACHABLE_END.length) {
    return [UNREACHABLE_START, text.slice(UNREACHABLE_START.length, text.length - UNREACHABLE_END.length), UNREACHABLE_END];
  }
  const linkStart = LINK_STARTS.find((start) => text.startsWith(start));
  const linkEnd = LINK_ENDS.find((end) => text.endsWith(end));
  if (linkStart !== undefined && linkEnd !== undefined) {
    const name = text.slice(linkStart.length, text.length - linkEnd.length);
    if (name.length > 2 && name.startsWith('«') && name.endsWith('»')) return [linkStart, quoted(language, name.slice(1, -1)), linkEnd];
  }
  const start = STATUS_STARTS.find((prefix) => text.startsWith(prefix) && text.length > prefix.length);
  return start ? [start, text.slice(start.length)] : [text];
}

// A state the core reports as failed shows the player's sentence for its text; the core's text stays in
// `core_message`. Any other state, and one whose text was already turned, is returned unchanged.
export function failureForPlayer(state: InstallState): InstallState {
  if (state.status !== 'error' || typeof state.message !== 'string' || state.message === '' || typeof state.core_message === 'string') return state;
  return { ...state, message: friendlyInstallStateError(state.message), core_message: state.message };
}

export interface ManualDownload {
  path?: string;
  file_name?: string | null;
  [extra: string]: unknown;
}

// Whether an installation counts as downloaded after `previous`, when the new record says nothing itself.
function downloadedAfter(previous: InstallState | undefined): boolean {
  if (previous && typeof previous.downloaded === 'boolean') return previous.downloaded;
  return previous?.status === 'ready';
}

// The interface's own record over the held one: once downloaded, a later checking, error or progress record
// keeps the installation downloaded.
export function mergeInstallState(previous: InstallState | undefined, next: InstallState): InstallState {
  let downloaded: boolean;
  if (typeof next.downloaded === 'boolean') downloaded = next.downloaded;
  else if (next.status === 'ready') downloaded = true;
  else downloaded = downloadedAfter(previous);
  return { ...next, downloaded };
}

function dateOf(text: unknown): number | undefined {
  if (typeof text !== 'string' || text.trim() === '') return undefined;
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? undefined : parsed;
}

function progressOf(state: InstallState): number {
  return typeof state.progress === 'number' && Number.isFinite(state.progress) ? state.progress : 0;
}

// Whether a reply of the core is ignored in favour of the held state. `polled`: the installation's
// preparation is running and its state is being read on a timer.
export function isStaleReply(held: InstallState | undefined, reply: InstallState, polled: boolean): boolean {
  if (!held) return false;
  const heldAt = dateOf(held.updated_at);
  const replyAt = dateOf(reply.updated_at);
  if (heldAt !== undefined && replyAt !== undefined && replyAt < heldAt) return true;
  if (!polled || (held.status !== 'checking' && held.status !== 'downloading')) return false;
  switch (reply.status) {
    case 'error':
      return false;
    case 'not_installed':
    case 'ready':
      return true;
    case 'checking':
    case 'downloading':
      return progressOf(reply) < progressOf(held);
    default:
      return false;
  }
}

// The map after a reply of `install_state` under an installation id. A stale reply leaves the held state,
// apart from the reply's `downloaded` when it carries the member (null included) with another value.
export function applyStateReply(states: InstallStates, installationId: string, reply: unknown, polled: boolean): InstallStates {
  if (!isPlainObject(reply)) return states;
  const next = reply as InstallState;
  const held = states[installationId];
  if (!isStaleReply(held, next, polled)) return { ...states, [installationId]: failureForPlayer(next) };
  if (!('downloaded' in next) || held.downloaded === next.downloaded) return states;
  return { ...states, [installationId]: { ...held, downloaded: next.downloaded } };
}

// ---- events ----

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function payloadOf(payload: unknown): Record<string, unknown> {
  return isPlainObject(payload) ? payload : {};
}

export interface GameExitEvent {
  instanceUuid: string;
  // The installation id the state lives under.
  stateKey: string;
  success: boolean;
  exitCode: number | undefined;
  elapsedMs: number | undefined;
  crashed: boolean;
  message: string;
}

// Reads "minecraft-exited"; undefined when the payload names no instance.
export function readGameExit(payload: unknown): GameExitEvent | undefined {
  const fields = payloadOf(payload);
  const instanceUuid = text(fields.instance_uuid) ?? '';
  const modpackId = text(fields.modpack_id);
  const stateKey = modpackId && modpackId !== '' ? modpackId : instanceUuid;
  if (stateKey === '') return undefined;
  const success = fields.success === true;
  const exitCode = finiteNumber(fields.exit_code);
  const crashReport = text(fields.crash_report);
  const message = success ? 'Minecraft cerrado' : `Minecraft se cerró inesperadamente${exitCode !== undefined ? ` (código ${exitCode})` : ''}`;
  return {
    instanceUuid,
    stateKey,
    success,
    exitCode,
    elapsedMs: finiteNumber(fields.elapsed_ms),
    crashed: !success && crashReport !== undefined && crashReport !== '',
    message,
  };
}

export function statesAfterExit(states: InstallStates, exit: GameExitEvent): InstallStates {
  const next = mergeInstallState(states[exit.stateKey], {
    instance_uuid: exit.instanceUuid,
    status: exit.success ? 'ready' : 'error',
    progress: 100,
    message: exit.message,
  });
  return { ...states, [exit.stateKey]: next };
}

export interface PackwizProgress {
  instanceUuid: string;
  status: 'ready' | 'downloading';
  progress: number;
  message: string | null;
}

export function readPackwizProgress(payload: unknown): PackwizProgress | undefined {
  const fields = payloadOf(payload);
  const instanceUuid = text(fields.instance_uuid);
  if (!instanceUuid) return undefined;
  const done = fields.step === 'ready' || fields.step === 'offline';
  return { instanceUuid, status: done ? 'ready' : 'downloading', progress: finiteNumber(fields.percent) ?? 0, message: text(fields.message) ?? null };
}

export function statesAfterPackwiz(states: InstallStates, event: PackwizProgress, now: number): InstallStates {
  const previous = states[event.instanceUuid];
  const done = event.status === 'ready';
  return {
    ...states,
    [event.instanceUuid]: {
      instance_uuid: event.instanceUuid,
      status: event.status,
      progress: event.progress,
      message: event.message,
      updated_at: new Date(now).toISOString(),
      downloaded: done ? true : downloadedAfter(previous),
    },
  };
}

export interface ModpackProgress {
  instanceUuid: string;
  phase: string;
  status: string;
  progress: number;
  message: string;
  // The core's text as sent, tag included.
  coreMessage: string;
  manuals: ManualDownload[];
}

const PHASE_STATUS: Record<string, string> = {
  listo: 'ready',
  error: 'error',
  descarga_manual: 'error',
  comprobando: 'checking',
  sin_instalar: 'not_installed',
};
const MODPACK_TAG = /^\[(?:modpack|modpack-manual)\]\s*/;

export function readModpackProgress(payload: unknown): ModpackProgress | undefined {
  const fields = payloadOf(payload);
  const instanceUuid = text(fields.instance_uuid);
  if (!instanceUuid) return undefined;
  const phase = text(fields.fase) ?? '';
  const manuals = Array.isArray(fields.manuales) ? (fields.manuales.filter(isPlainObject) as ManualDownload[]) : [];
  return {
    instanceUuid,
    phase,
    status: Object.hasOwn(PHASE_STATUS, phase) ? PHASE_STATUS[phase] : 'downloading',
    progress: finiteNumber(fields.porcentaje) ?? 0,
    message: (text(fields.mensaje) ?? '').replace(MODPACK_TAG, ''),
    coreMessage: text(fields.mensaje) ?? '',
    manuals,
  };
}

export function statesAfterModpack(states: InstallStates, event: ModpackProgress, now: number): InstallStates {
  const previous = states[event.instanceUuid];
  const { core_message: _earlier, ...kept } = previous ?? {};
  void _earlier;
  const next: InstallState = {
    ...kept,
    instance_uuid: previous?.instance_uuid ?? event.instanceUuid,
    status: event.status,
    progress: event.progress,
    message: event.status === 'error' ? event.coreMessage : event.message,
    updated_at: new Date(now).toISOString(),
    downloaded: event.phase === 'listo' ? true : downloadedAfter(previous),
  };
  return { ...states, [event.instanceUuid]: failureForPlayer(next) };
}

export function manualsAfterModpack(manuals: Record<string, ManualDownload[]>, event: ModpackProgress): Record<string, ManualDownload[]> {
  if (event.phase === 'descarga_manual') return { ...manuals, [event.instanceUuid]: event.manuals };
  if (event.phase === 'listo' && Object.hasOwn(manuals, event.instanceUuid)) {
    const { [event.instanceUuid]: _gone, ...rest } = manuals;
    void _gone;
    return rest;
  }
  return manuals;
}

// ---- the modpack-update marker ----

// Marks every installation whose published modpack version differs from its instance's release, except the
// installation of the operation in progress.
export function statesAfterModpackVersions(
  states: InstallStates,
  modpacks: readonly ModpackVersionInfo[] | undefined,
  instances: readonly InstanceRecord[],
  selectedEditions: Readonly<Record<string, string>>,
  currentOperation: string | undefined,
  now: number,
): InstallStates {
  let next = states;
  for (const update of modpackUpdates(modpacks, instances, (instance) => editionOf(instance, selectedEditions))) {
    if (update.installationId === currentOperation) continue;
    const previous = next[update.installationId];
    next = {
      ...next,
      [update.installationId]: {
        instance_uuid: update.installationId,
        status: 'not_installed',
        progress: 0,
        message: `Actualización de modpack disponible (${update.version})`,
        updated_at: new Date(now).toISOString(),
        downloaded: downloadedAfter(previous),
      },
    };
  }
  return next;
}

// ---- the sweep over every installation of the list ----

export interface InstallationPair {
  uuid: string;
  edition: string;
  installationId: string;
}

// One pair per edition the instance offers ("full" alone when it names none), in list order, each
// installation id once.
export function installationPairs(instances: readonly InstanceRecord[]): InstallationPair[] {
  const seen = new Set<string>();
  const pairs: InstallationPair[] = [];
  for (const instance of instances) {
    const editions = instance.available_editions?.length ? instance.available_editions : ['full'];
    for (const edition of editions) {
      const installationId = installationIdOf(instance.uuid, edition);
      if (seen.has(installationId)) continue;
      seen.add(installationId);
      pairs.push({ uuid: instance.uuid, edition, installationId });
    }
  }
  return pairs;
}

export function pairsKey(pairs: readonly InstallationPair[]): string {
  return pairs.map((pair) => `${pair.uuid}/${pair.edition}`).join('\n');
}

// Reads the pairs one after another; each reply is handed on as it arrives. `stopped` is asked before every
// read: the sweep ends there once it says so.
export async function sweepInstallStates(
  pairs: readonly InstallationPair[],
  read: (pair: InstallationPair) => Promise<void>,
  stopped: () => boolean,
): Promise<void> {
  for (const pair of pairs) {
    if (stopped()) return;
    await read(pair);
  }
}

// The state of each instance of the list for its current edition, by uuid.
export function statesByInstance(
  instances: readonly InstanceRecord[],
  states: InstallStates,
  selectedEditions: Readonly<Record<string, string>>,
): InstallStates {
  const byUuid: InstallStates = {};
  for (const instance of instances) {
    const state = states[installationIdOf(instance.uuid, editionOf(instance, selectedEditions))];
    if (state) byUuid[instance.uuid] = state;
  }
  return byUuid;
}
