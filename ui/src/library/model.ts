// The instance library's rules, free of any drawing or timer: the official overrides merged into the
// built-in list, what a reply or a failure of the list does to the list, the selection and the ban record,
// the claim of an access code, and the library page's composition and light-edition suggestion.
import { type BanInfo, friendlyBackendError, isBanError, parseBanInfo } from '../errors/classify';
import { type InstanceAvailability, applyInstanceAvailability } from '../status/model';
import type { InstanceStats } from '../storage/instances';
import { agoText } from '../i18n/language';
import { isPlainObject } from '../storage/store';
import { type InstallStateRecord, type InstanceRecord, OFFICIAL_PATTERN, OFFICIAL_UUIDS, builtInInstances, installationIdOf, serverKindOf } from './look';

export interface ClaimResult {
  ok: boolean;
  message: string;
}

// The members a built-in record takes from its server's override whenever the override carries them.
const OVERRIDE_MEMBERS = ['can_play', 'play_blocked_reason', 'access_locked', 'access_lock_reason', 'online_players'] as const;

function isRecord(value: unknown): value is InstanceRecord {
  return isPlainObject(value) && typeof value.uuid === 'string';
}

// The built-in official list with the reply's overrides applied, followed by the reply's other records.
// Per server the first override counts and a later one replaces it, unless the later one is a light one.
export function mergeOfficialInstances(reply: readonly unknown[]): InstanceRecord[] {
  const overrides = new Map<string, InstanceRecord>();
  const others: InstanceRecord[] = [];
  for (const record of reply) {
    if (!isRecord(record)) continue;
    const official = OFFICIAL_PATTERN.exec(record.uuid);
    if (!official) {
      if (!OFFICIAL_UUIDS.includes(record.uuid)) others.push(record);
      continue;
    }
    const server = `quillon-${official[1]}`;
    if (!overrides.has(server) || official[2] !== 'light') overrides.set(server, record);
  }
  const merged = builtInInstances().map((builtIn) => {
    const override = overrides.get(builtIn.uuid);
    if (!override) return builtIn;
    const next: InstanceRecord = { ...builtIn };
    for (const member of OVERRIDE_MEMBERS) {
      if (override[member] !== undefined) (next as Record<string, unknown>)[member] = override[member];
    }
    if (override.status === 'locked' || override.status === 'archived') next.status = override.status;
    if (typeof override.updated_at === 'string' && override.updated_at !== '') next.updated_at = override.updated_at;
    return next;
  });
  return [...merged, ...others];
}

// The running instance shows as running and complete.
export function markRunning(list: readonly InstanceRecord[], runningId: string | undefined): InstanceRecord[] {
  return list.map((instance) => (runningId !== undefined && instance.uuid === runningId ? { ...instance, status: 'running', progress: 100 } : instance));
}

export interface ListState {
  instances: InstanceRecord[];
  selectedId: string;
  ban: BanInfo | null;
}

export interface ReplyContext {
  applyStatus: (list: InstanceRecord[]) => InstanceRecord[];
  runningId: string | undefined;
}

// A reply to the list: the ban goes, the merged list replaces the old one, and the selection stays only
// when the new list still holds it.
export function listAfterReply(state: ListState, reply: unknown, context: ReplyContext): ListState {
  const list = markRunning(context.applyStatus(mergeOfficialInstances(Array.isArray(reply) ? reply : [])), context.runningId);
  const keeps = list.some((instance) => instance.uuid === state.selectedId);
  return { instances: list, selectedId: keeps ? state.selectedId : (list[0]?.uuid ?? ''), ban: null };
}

// A ban empties the list and the selection.
function banned(text: string): ListState | undefined {
  if (!isBanError(text)) return undefined;
  const ban = parseBanInfo(text);
  return ban ? { instances: [], selectedId: '', ban } : undefined;
}

// A failed load: a ban empties everything; otherwise the list stays (the built-in one when it was empty)
// and the selection falls back to the first official instance unless it names an official one.
export function listAfterFailure(state: ListState, text: string): ListState {
  const ban = banned(text);
  if (ban) return ban;
  const instances = state.instances.length > 0 ? state.instances : builtInInstances();
  const selectedId = OFFICIAL_UUIDS.includes(state.selectedId) ? state.selectedId : OFFICIAL_UUIDS[0];
  return { ...state, instances, selectedId };
}

export interface ClaimContext {
  signedIn: boolean;
  desktop: boolean;
  // The core's claim; resolves with the claimed record.
  claim: (code: string) => Promise<unknown>;
  // Reloads the list and resolves once the reply (or failure) is in.
  reload: () => Promise<void>;
  select: (uuid: string) => void;
  addDemo: (record: InstanceRecord) => void;
  onBan: (text: string) => void;
  logError: (context: string, text: string) => void;
  failureText: (error: unknown) => string;
  now: () => number;
}

// Adds a private instance by its access code.
export async function claimInstanceCode(raw: string, context: ClaimContext): Promise<ClaimResult> {
  const code = raw.trim();
  if (code === '') return { ok: false, message: 'Código requerido.' };
  if (!context.signedIn) return { ok: false, message: 'Inicia sesión antes de reclamar una instancia.' };
  if (!context.desktop) {
    const uuid = `demo-evento-${context.now()}`;
    context.addDemo({
      uuid,
      display_name: `Evento ${code.slice(-4).toUpperCase()}`,
      launcher_label: 'Instancia privada',
      available_editions: ['full'],
      default_edition: 'full',
      status: 'ready',
    });
    context.select(uuid);
    return { ok: true, message: 'Instancia agregada en modo demo.' };
  }
  let claimed: unknown;
  try {
    claimed = await context.claim(code);
  } catch (error) {
    const text = context.failureText(error);
    context.logError('claim_instance_code', text);
    if (isBanError(text)) context.onBan(text);
    return { ok: false, message: friendlyBackendError(text) };
  }
  await context.reload();
  if (isRecord(claimed)) context.select(claimed.uuid);
  return { ok: true, message: 'Instancia agregada.' };
}

// What a ban does to the list, for failures outside the list load (a claim, preparing or launching).
export function listAfterBan(state: ListState, text: string): ListState {
  return banned(text) ?? state;
}

// ---- the library page ----

const KIND_TITLES: Record<string, string> = { cobble: 'Cobble Quillon', rpg: 'RPG Quillon', vanilla: 'Vanilla Quillon' };

// The card title's parts: the name (the server's for an official instance) and the edition's word.
export function editionTitleParts(instance: InstanceRecord, edition: string): [string, string] {
  const name = OFFICIAL_UUIDS.includes(instance.uuid) ? KIND_TITLES[serverKindOf(instance)] : String(instance.display_name ?? '');
  return [name, edition === 'light' ? 'Light' : 'Completa'];
}

export function editionTitle(instance: InstanceRecord, edition: string): string {
  const [name, word] = editionTitleParts(instance, edition);
  return `${name} — ${word}`;
}

const STATUS_LABELS: Record<string, string> = {
  updating: 'Actualizando',
  downloading: 'Descargando',
  running: 'En ejecución',
  archived: 'Archivada',
  locked: 'Bloqueada',
};

export function instanceStatusLabel(status: string | undefined): string | undefined {
  return status === undefined ? undefined : STATUS_LABELS[status];
}

export interface Pair {
  // The instance as the card shows it: the availability of this edition applied.
  instance: InstanceRecord;
  edition: string;
  installationId: string;
}

export function editionsOf(instance: InstanceRecord): string[] {
  return instance.available_editions?.length ? instance.available_editions : ['full'];
}

export function pairsOf(instances: readonly InstanceRecord[], availability: readonly InstanceAvailability[] | undefined): Pair[] {
  return instances.flatMap((instance) =>
    editionsOf(instance).map((edition) => ({
      instance: applyInstanceAvailability(instance, availability, edition),
      edition,
      installationId: installationIdOf(instance.uuid, edition),
    })),
  );
}

export function isDownloaded(state: InstallStateRecord | undefined): boolean {
  if (!state) return false;
  if (state.downloaded === true || state.downloaded === false) return state.downloaded;
  return state.status === 'ready';
}

export interface LibraryInputs {
  instances: readonly InstanceRecord[];
  installStates: Readonly<Record<string, InstallStateRecord>>;
  recentlyPlayed: readonly string[];
  availability?: readonly InstanceAvailability[];
  statsOf: (uuid: string) => InstanceStats;
}

export interface LibraryGroup {
  cards: Pair[];
  // The cards plus the featured pair when it belongs here.
  count: number;
  holdsFeatured: boolean;
}

export interface LibraryLayout {
  featured: Pair | undefined;
  downloaded: LibraryGroup;
  available: LibraryGroup;
}

function featuredInstance(inputs: LibraryInputs): InstanceRecord | undefined {
  for (const id of inputs.recentlyPlayed) {
    const found = inputs.instances.find((instance) => instance.uuid === id);
    if (found) return found;
  }
  let best: InstanceRecord | undefined;
  let bestAt = -Infinity;
  for (const instance of inputs.instances) {
    const at = Date.parse(inputs.statsOf(instance.uuid).lastPlayedAt ?? '');
    if (Number.isFinite(at) && at > bestAt) {
      best = instance;
      bestAt = at;
    }
  }
  return best;
}

export function composeLibrary(inputs: LibraryInputs): LibraryLayout {
  const pairs = pairsOf(inputs.instances, inputs.availability);
  const chosen = featuredInstance(inputs);
  let featured: Pair | undefined;
  if (chosen) {
    const edition = inputs.statsOf(chosen.uuid).lastPlayedEdition ?? chosen.default_edition ?? 'full';
    const own = pairs.filter((pair) => pair.instance.uuid === chosen.uuid);
    featured = own.find((pair) => pair.edition === edition) ?? own[0];
  }
  const rest = pairs.filter((pair) => pair !== featured);
  const official = (pair: Pair) => OFFICIAL_UUIDS.includes(pair.instance.uuid);
  const ordered = [
    ...rest.filter((pair) => official(pair) && pair.edition !== 'light'),
    ...rest.filter((pair) => official(pair) && pair.edition === 'light'),
    ...rest.filter((pair) => !official(pair)),
  ];
  const downloaded = (pair: Pair) => isDownloaded(inputs.installStates[pair.installationId]);
  const group = (cards: Pair[], holdsFeatured: boolean): LibraryGroup => ({ cards, count: cards.length + (holdsFeatured ? 1 : 0), holdsFeatured });
  const featuredDownloaded = featured !== undefined && downloaded(featured);
  return {
    featured,
    downloaded: group(ordered.filter(downloaded), featuredDownloaded),
    available: group(
      ordered.filter((pair) => !downloaded(pair)),
      featured !== undefined && !featuredDownloaded,
    ),
  };
}

const BUSY_STATUSES = ['running', 'locked', 'archived', 'downloading', 'updating'];

export interface PlayButton {
  disabled: boolean;
  label: string;
  tooltip: string | undefined;
}

// The featured card's play button.
export function playButtonOf(pair: Pair, installState: InstallStateRecord | undefined): PlayButton {
  const { instance } = pair;
  const blocked = instance.can_play === false;
  const reason = (instance.play_blocked_reason as string | null | undefined) || 'Mantenimiento';
  const disabled = blocked || BUSY_STATUSES.includes(String(instance.status ?? '')) || installState?.status === 'checking' || installState?.status === 'downloading';
  let label = 'Jugar';
  if (instance.status === 'running') label = 'Jugando';
  else if (blocked) label = reason;
  else if (disabled) label = 'No disponible';
  return { disabled, label, tooltip: blocked ? reason : undefined };
}

// Weak hardware for the light edition: both figures known, and little memory or few cores.
export function isLowHardware(reply: unknown): boolean {
  if (!isPlainObject(reply)) return false;
  const memory = Number(reply.total_memory_mb);
  const cores = Number(reply.logical_cores);
  if (!Number.isFinite(memory) || !Number.isFinite(cores) || memory === 0 || cores === 0) return false;
  return memory < 10240 || cores < 4;
}

export type SuggestionReason = 'hardware' | 'crash';

// Whether opening or playing this edition suggests the light one first, and why.
export function suggestionReason(instance: InstanceRecord, edition: string, lowHardware: boolean, stats: InstanceStats): SuggestionReason | undefined {
  const crashed = stats.crashedAt !== undefined;
  const kind = serverKindOf(instance);
  if (edition !== 'full' || !editionsOf(instance).includes('light') || (kind !== 'cobble' && kind !== 'rpg')) return undefined;
  if (!lowHardware && !crashed) return undefined;
  return crashed ? 'crash' : 'hardware';
}

// The featured card's last-played line in pieces: the fixed start, then how long ago in `language` (in
// whole minutes, hours or days), so that the start is a text of its own for the translator.
export function lastPlayedPieces(timestamp: string | undefined | null, now: number, language: unknown): string[] {
  const at = typeof timestamp === 'string' && timestamp !== '' ? Date.parse(timestamp) : Number.NaN;
  if (!Number.isFinite(at)) return ['Última partida: fecha no registrada'];
  if (now - at < 60_000) return ['Última partida: hace un momento'];
  return ['Última partida: ', agoText(at, now, language, '')];
}
