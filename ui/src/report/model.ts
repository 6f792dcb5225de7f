// What the report dialog reads from the core's draft and receipt, and the small rules it applies to them:
// the edition a server choice brings, the form the core checks and the preview's size heading.
import { type InstanceRecord, editionOf } from '../shell/instanceLook';

export const MAX_DESCRIPTION = 4000;

export type LogKey = 'launcher' | 'launch' | 'crash';

// The attached logs in the order the preview shows them.
export const LOG_LABELS: ReadonlyArray<readonly [LogKey, string]> = [
  ['launcher', 'Registro del launcher'],
  ['launch', 'Último inicio de Minecraft'],
  ['crash', 'Cierre inesperado reciente (menos de 1 hora)'],
];

// The form as the core receives it.
export interface ReportInput {
  description: string;
  instance_id: string;
  server: string;
  edition: string;
  player_name: string;
  attach_logs: boolean;
}

// The form as the core redacted it, with what the core adds.
export interface ReportPayload extends ReportInput {
  launcher_version: string;
  os: string;
  ram_mb: number;
  cpu: string;
  logs?: Partial<Record<LogKey, string>>;
}

export interface ReportDraft {
  draft_id: string;
  payload: ReportPayload;
  bytes: number;
}

export interface ReportReceipt {
  code: string;
}

export interface ReportForm {
  description: string;
  instanceId: string;
  edition: string;
  attachLogs: boolean;
}

// The edition that comes with choosing a server: the instance's selected edition, else its default, else
// "full"; the launcher itself has "full".
export function editionForServer(instanceId: string, instances: readonly InstanceRecord[], selectedEditions: Readonly<Record<string, string>>): string {
  const instance = instances.find((entry) => entry.uuid === instanceId);
  return instance ? editionOf(instance, selectedEditions) : 'full';
}

// The description is sent as typed (not trimmed); the server is the chosen instance's name, or "Launcher"
// when no instance of the list is chosen.
export function reportInput(form: ReportForm, instances: readonly InstanceRecord[], playerName: string): ReportInput {
  const instance = form.instanceId ? instances.find((entry) => entry.uuid === form.instanceId) : undefined;
  return {
    description: form.description,
    instance_id: form.instanceId,
    server: instance ? instance.display_name : 'Launcher',
    edition: form.edition,
    player_name: playerName,
    attach_logs: form.attachLogs,
  };
}

// The payload size in KiB with one decimal (1,536 bytes read "1.5").
export function draftSize(bytes: number): string {
  return (bytes / 1024).toFixed(1);
}

// A log of the draft, or nothing when the core did not attach it.
export function draftLog(payload: ReportPayload, key: LogKey): string | undefined {
  const text = payload.logs?.[key];
  return typeof text === 'string' ? text : undefined;
}
