// Pure pieces of the self-update screens: the progress share and caption, the texts, the release notes.

export type UpdateStage = 'idle' | 'checking' | 'installing' | 'error';

export interface UpdateInfo {
  available: boolean;
  current_version?: string;
  version?: string | null;
  date?: string | null;
  notes?: string | null;
}

export interface UpdateProgress {
  stage: 'downloading' | 'installing' | string;
  downloaded: number;
  // null when the download did not announce its size
  total: number | null;
}

export const UPDATE_PROGRESS_EVENT = 'launcher-update-progress';
export const JUST_UPDATED_KEY = 'quillon.just_updated';
export const PERIODIC_CHECK_MS = 1_800_000;
export const MANUAL_NOTE_UP_TO_DATE_MS = 5_000;
export const MANUAL_NOTE_FAILED_MS = 6_000;

export const TEXT = {
  installingMessage: 'Instalando la actualizacion. El launcher se cerrara y volvera a abrir solo.',
  installed: 'Actualizacion instalada. Reiniciando el launcher...',
  installFailed: 'No se pudo instalar la actualizacion.',
  downloadingUnnamed: 'Descargando la actualizacion...',
  searching: 'Buscando la actualizacion...',
  titleError: 'No se pudo actualizar',
  title: 'Actualizando Quillon Launcher',
  progressLabel: 'Progreso de la actualizacion',
  installingCaption: 'Instalando...',
  retry: 'Reintentar',
  continueWithout: 'Seguir sin actualizar',
  whatsNew: 'Novedades de esta versión:',
  defaultNotes: 'Mejoras y correcciones.',
  understood: 'Entendido',
  noticeDetail: 'Se instala en unos segundos y el launcher se reinicia. Si estás jugando, hazlo al terminar.',
  updateNow: 'Actualizar ahora',
  later: 'Más tarde',
  manualSearching: 'Buscando...',
  manualUpToDate: 'Ya tienes la última versión',
  manualFailed: 'No se pudo comprobar. Revisa tu internet.',
  checkButton: 'Buscar actualizaciones',
  versionLabel: 'Versión ',
} as const;

export function downloadingMessage(version: string | null | undefined): string {
  return version ? `Descargando la version ${version}...` : TEXT.downloadingUnnamed;
}

export function justUpdatedTitle(version: string): string {
  return `¡Launcher actualizado a la versión ${version}!`;
}

export function noticeTitle(version: string | null | undefined): string {
  return `Hay una versión nueva del launcher${version ? ` (${version})` : ''}.`;
}

export function versionLine(appVersion: string): string {
  return `${TEXT.versionLabel}${appVersion || 'dev'}`;
}

// Percentage for the bar: 100 while installing, the rounded share with a known size, else unknown.
export function progressPercent(progress: UpdateProgress | null | undefined): number | undefined {
  if (!progress) return undefined;
  if (progress.stage === 'installing') return 100;
  const total = progress.total;
  if (typeof total === 'number' && Number.isFinite(total) && total > 0) {
    const downloaded = Number.isFinite(progress.downloaded) ? Math.max(0, progress.downloaded) : 0;
    return Math.min(100, Math.round((downloaded / total) * 100));
  }
  return undefined;
}

export function megabytes(bytes: number): string {
  const value = Number.isFinite(bytes) ? bytes : 0;
  return `${(value / 1_048_576).toFixed(1)} MB`;
}

// The caption in pieces: the sizes apart from the words, each word a text node of its own for the translator.
export function progressCaptionPieces(progress: UpdateProgress): string[] {
  if (progress.stage === 'installing') return [TEXT.installingCaption];
  const percent = progressPercent(progress);
  if (percent !== undefined) {
    return [megabytes(progress.downloaded), ' de ', `${megabytes(progress.total as number)} (${percent}%)`];
  }
  return [megabytes(progress.downloaded), ' descargados'];
}

export function progressCaption(progress: UpdateProgress): string {
  return progressCaptionPieces(progress).join('');
}

// The texts built around a version, as their fixed start, the version and the fixed end.
const AROUND_VERSION: ReadonlyArray<readonly [string, string]> = [
  ['Descargando la version ', '...'],
  ['¡Launcher actualizado a la versión ', '!'],
  ['Hay una versión nueva del launcher (', ').'],
];

// `text` cut so that the translator's whole-text tables reach the words around a version number; any other
// text is one piece.
export function versionTextPieces(text: string): string[] {
  for (const [start, end] of AROUND_VERSION) {
    if (text.startsWith(start) && text.endsWith(end) && text.length > start.length + end.length) {
      return [start, text.slice(start.length, text.length - end.length), end];
    }
  }
  return [text];
}

// The update screen's text under the title.
export function updateScreenText(message: string, found: UpdateInfo | null | undefined): string {
  if (message) return message;
  return found?.version ? downloadingMessage(found.version) : TEXT.searching;
}

// The list items of the release notes: one per non-empty line, without a leading "-", "*" or "•".
export function releaseNoteItems(notes: string | null | undefined): string[] {
  const text = notes && notes.trim() !== '' ? notes : TEXT.defaultNotes;
  return text
    .split(/\r?\n|\r/)
    .map((line) => line.replace(/^[-*•]\s*/, '').trim())
    .filter((line) => line !== '');
}
