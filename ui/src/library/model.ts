// The instance list's rules, free of any drawing or timer: the official overrides merged into the built-in
// list, what a reply or a failure of the list does to the list, the selection and the ban record, and the
// claim of an access code.
import { type BanInfo, friendlyBackendError, isBanError, parseBanInfo } from '../errors/classify';
import { type InstanceRecord, OFFICIAL_PATTERN, OFFICIAL_UUIDS, builtInInstances } from './look';
import { isPlainObject } from '../storage/store';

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
