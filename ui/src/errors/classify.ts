// Turns the failure texts of the core, the network layer and the back-end into short sentences for the
// player. Every test is a substring test on the lower-cased text unless noted; the rules of each chain
// are tried in order and the first match decides, so the order below matters.

export interface BanInfo {
  type: 'player' | 'device';
  reason: string;
  message: string;
}

const lower = (text: string) => (text ?? '').toLowerCase();
const hasAny = (haystack: string, needles: readonly string[]) => needles.some((n) => haystack.includes(n));

export function isTransientServiceError(text: string): boolean {
  return hasAny(lower(text), ['429', 'too many requests', '503', 'service unavailable']);
}

// The core's own credential store answers a missing entry with "no se encontro una credencial guardada";
// that is the same situation as the other texts (nothing stored to renew), so it signs out quietly too.
export function isMissingStoredSession(text: string): boolean {
  const t = lower(text);
  if (
    hasAny(t, [
      'refresh token no disponible',
      'no matching entry found in secure storage',
      'not found in secure storage',
      'no se encontro una credencial guardada',
    ])
  ) {
    return true;
  }
  return t.includes('secure storage') && t.includes('not found');
}

export function rateLimitPauseMessage(pauseEndsAt: number, now: number = Date.now()): string {
  const minutes = Math.max(1, Math.ceil((pauseEndsAt - now) / 60_000));
  return `Minecraft Services no está disponible temporalmente. Espera ${minutes} min antes de reintentar.`;
}

// The JSON value between the first "{" and the last "}" of the text as received, or nothing.
export function extractJsonObject(text: string): unknown {
  const source = text ?? '';
  const start = source.indexOf('{');
  const end = source.lastIndexOf('}');
  if (start < 0 || end <= start) return undefined;
  try {
    return JSON.parse(source.slice(start, end + 1));
  } catch {
    return undefined;
  }
}

function extractedRecord(text: string): Record<string, unknown> | undefined {
  const value = extractJsonObject(text);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

export function isBanError(text: string): boolean {
  const banType = extractedRecord(text)?.ban_type;
  if (banType === 'player' || banType === 'device') return true;
  return hasAny(lower(text), ['cuenta baneada', 'dispositivo baneado']);
}

export function parseBanInfo(text: string): BanInfo | undefined {
  const record = extractedRecord(text);
  const t = lower(text);
  let type: BanInfo['type'];
  if (record?.ban_type === 'player' || record?.ban_type === 'device') type = record.ban_type;
  else if (t.includes('dispositivo baneado')) type = 'device';
  else if (t.includes('cuenta baneada')) type = 'player';
  else return undefined;
  const reason = typeof record?.reason === 'string' ? record.reason.trim() : '';
  const error = record?.error;
  return {
    type,
    reason: reason === '' ? 'Sin motivo especificado' : reason,
    message:
      typeof error === 'string' ? error : type === 'player' ? 'Cuenta baneada' : 'Dispositivo baneado',
  };
}

const MODPACK_MARKERS = ['[modpack]', '[modpack-manual]'];

// The message after the first modpack marker, or nothing when the text carries none.
function modpackMessage(text: string): string | undefined {
  let best = -1;
  let marker = '';
  for (const m of MODPACK_MARKERS) {
    const at = text.indexOf(m);
    if (at >= 0 && (best < 0 || at < best)) {
      best = at;
      marker = m;
    }
  }
  if (best < 0) return undefined;
  return text.slice(best + marker.length).trim();
}

// The core sends the player's session, Minecraft token or Discord session only to the community's own API;
// for any other back-end it refuses before sending, with this sentence (the whole text, as the core writes
// it). The social features are then shown as unavailable.
export const CREDENTIAL_HOST_REFUSED =
  'Tu sesión solo se envía a la API oficial de la comunidad; las funciones sociales no están disponibles con este backend';
export function isCredentialHostRefusal(text: string): boolean {
  return (text ?? '').includes(CREDENTIAL_HOST_REFUSED);
}

const CONNECTION_FAILED = 'No se pudo conectar con el servidor. Revisa tu conexión e intenta de nuevo.';
// A download step whose files together came in slower than the core's floor ("la descarga es demasiado lenta:
// menos de 4 KiB/s durante 60 s"), wherever it stands in the text, a modpack's included: the line is too slow,
// not the server gone.
const DOWNLOAD_TOO_SLOW =
  'La descarga es demasiado lenta: tu conexión no llegó a 4 KiB/s durante un minuto. Revisa tu conexión e intenta de nuevo.';
const isDownloadTooSlow = (text: string) => (text ?? '').includes('la descarga es demasiado lenta');
// A download step that found the disk full ("No hay espacio suficiente en el disco: {folder}"), wherever it
// stands in the text, a modpack's included: the step ended at once and the launcher removed its partial files.
// The sentence says what was being downloaded where the text tells it: the managed Java runtime (the launch
// quotes its failure after "Descarga automatica fallo: "; the preparation gives it alone, naming the client
// cache's "runtimes" folder) or the modpack (its marker, or the packwiz step's prefix). Any other download
// (game files, libraries, assets, the instance's files and packages) gets a sentence true of them all.
const DISK_FULL_TEXT = 'No hay espacio suficiente en el disco: ';
export const DISK_FULL_JAVA = 'No hay espacio suficiente en el disco para descargar Java. Libera espacio e intenta de nuevo.';
export const DISK_FULL_MODPACK =
  'No hay espacio suficiente en el disco para descargar el modpack. Libera espacio e intenta de nuevo.';
export const DISK_FULL_DURING_DOWNLOAD =
  'No hay espacio suficiente en el disco para terminar la descarga. Libera espacio e intenta de nuevo.';
const isDiskFullDuringDownload = (text: string) => (text ?? '').includes(DISK_FULL_TEXT);
// The folder of the managed Java runtimes, "{client home}/cache/runtimes", and never a folder of a game folder.
const isJavaRuntimesFolder = (folder: string) =>
  /[\\/]cache[\\/]runtimes[\\/]?$/.test(folder) && !/[\\/]instances[\\/][^\\/]+[\\/]game[\\/]/.test(folder);
function diskFullSentence(text: string, modpack: boolean): string {
  const t = lower(text);
  const folder = text.slice(text.indexOf(DISK_FULL_TEXT) + DISK_FULL_TEXT.length).trim();
  if (t.includes('descarga automatica fallo: ' + lower(DISK_FULL_TEXT)) || isJavaRuntimesFolder(folder)) return DISK_FULL_JAVA;
  if (modpack || modpackMessage(text) !== undefined || t.includes(PACKWIZ_FAILURE_PREFIX)) return DISK_FULL_MODPACK;
  return DISK_FULL_DURING_DOWNLOAD;
}
// The core's HTTP client names a request that got no answer, or lost it half-way, by its address
// ("error sending request for url (...)"); `t` is lower-cased.
const isTransportWording = (t: string) => hasAny(t, ['error sending request for url', 'error reading response body for url']);
// A Discord sign-in that a newer one took over: the sentence itself, whatever surrounds it.
const DISCORD_SIGN_IN_REPLACED = 'Acceso Discord reemplazado por uno nuevo';

// Both spellings, with and without the accent, of the claim-code texts.
const CLAIM_CODE_RULES: ReadonlyArray<[readonly string[], string]> = [
  [['codigo de instancia no existe', 'código de instancia no existe'], 'El código de la instancia no existe.'],
  [['codigo de instancia deshabilitado', 'código de instancia deshabilitado'], 'El código de la instancia está deshabilitado.'],
  [
    ['codigo de instancia sin cupos disponibles', 'código de instancia sin cupos disponibles'],
    'El código de la instancia no tiene cupos disponibles.',
  ],
  [['codigo de instancia expirado', 'código de instancia expirado'], 'El código de la instancia ha expirado.'],
  [
    ['la instancia asociada al codigo no existe', 'la instancia asociada al código no existe'],
    'La instancia asociada al código no existe.',
  ],
  [['inicia sesion antes de reclamar', 'inicia sesión antes de reclamar'], 'Inicia sesión antes de reclamar una instancia.'],
  [['codigo requerido', 'código requerido'], 'Código requerido.'],
];

export function friendlyBackendError(text: string): string {
  const source = text ?? '';
  if (isDownloadTooSlow(source)) return DOWNLOAD_TOO_SLOW;
  if (isDiskFullDuringDownload(source)) return diskFullSentence(source, false);
  const modpack = modpackMessage(source);
  if (modpack !== undefined) return modpack;
  const record = extractedRecord(source);
  if (record && typeof record.error === 'string' && record.error !== '') {
    const reason = typeof record.reason === 'string' ? record.reason : '';
    return reason === '' ? record.error : `${record.error}: ${reason}`;
  }
  if (isCredentialHostRefusal(source)) return CREDENTIAL_HOST_REFUSED;
  const t = lower(source);
  if (t.includes('acceso discord reemplazado por uno nuevo')) return DISCORD_SIGN_IN_REPLACED;
  if (hasAny(t, ['failed to fetch', 'connection refused', 'connection reset', 'err_connection'])) return CONNECTION_FAILED;
  if (isTransportWording(t)) return CONNECTION_FAILED;
  if (hasAny(t, ['unauthorized', '401'])) return 'Tu sesión no está autorizada. Vuelve a iniciar sesión.';
  if (hasAny(t, ['forbidden', '403'])) return 'No tienes permiso para acceder a este recurso.';
  if (hasAny(t, ['too many requests', '429'])) {
    return 'Hay demasiadas solicitudes en poco tiempo. Espera unos minutos e intenta de nuevo.';
  }
  if (hasAny(t, ['service unavailable', '503'])) {
    return 'El servidor no está disponible temporalmente. Intenta de nuevo en unos minutos.';
  }
  for (const [needles, sentence] of CLAIM_CODE_RULES) {
    if (hasAny(t, needles)) return sentence;
  }
  return source;
}

export function friendlyAccountError(text: string): string {
  const source = text ?? '';
  const t = lower(source);
  if (t.includes('minecraft services rechazo la skin')) return source;
  if (isTransientServiceError(source)) {
    return 'Minecraft Services no está disponible temporalmente. Intenta de nuevo en unos minutos.';
  }
  if (hasAny(t, ['xsts', 'authentication/login_with_xbox'])) {
    return 'Minecraft Services no pudo validar la sesión. Intenta de nuevo más tarde o vuelve a iniciar sesión.';
  }
  return source;
}

export function requiredJavaMessage(text: string): string {
  const match = /java\s+(\d+)\s+requerido/i.exec(text ?? '');
  if (match) return `Esta instancia necesita Java ${match[1]}. Selecciona una instalación compatible en ajustes.`;
  return 'Esta instancia necesita una versión de Java compatible. Revísalo en ajustes.';
}

const PREMIUM_REQUIRED = 'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.';
// The core refuses an installation id that cannot be a folder name ("id de instalacion invalido: {id}");
// the id itself is not shown. Tried first: the refused id is outside text and may hold any other rule's words.
const INVALID_INSTALLATION_ID = 'Esta instancia tiene un identificador no válido. Actualiza la lista de instancias.';
const isInvalidInstallationId = (text: string) => (text ?? '').includes('id de instalacion invalido: ');
// A manifest file whose local source ("file://") is a folder, a device or a pipe ("origen local no es un
// archivo: {path}"). Tried early for the same reason: the path is outside text.
const LOCAL_SOURCE_NOT_FILE =
  'Un archivo de la instancia apunta a un origen local que no es un archivo. Avisa al administrador de la instancia.';
const isLocalSourceNotFile = (text: string) => (text ?? '').includes('origen local no es un archivo: ');
// A Forge or NeoForge loader profile whose "id" is missing or cannot name a folder ("perfil Forge sin id;
// ..." / "perfil NeoForge con id invalido; ..."): the installer left an unusable profile.
const LOADER_PROFILE_WITHOUT_ID = 'El perfil del loader de esta instancia está incompleto. Prepara la instancia otra vez.';
const isLoaderProfileWithoutId = (t: string) =>
  t.startsWith('perfil ') && hasAny(t, [' sin id; prepara la instancia', ' con id invalido; prepara la instancia']);
// A game version the launcher cannot start ("Minecraft {version} no es compatible con Quillon Launcher: ..."),
// refused by the preparation and the launch alike. Tried early: the version is outside text.
const UNSUPPORTED_VERSION = 'Esta versión de Minecraft no es compatible con Quillon Launcher. Solo se pueden jugar las versiones 1.19 y posteriores.';
const isUnsupportedVersion = (text: string) => lower(text).includes(' no es compatible con quillon launcher');
// A Forge or NeoForge installer that ended well but left its profile cut short ("El instalador de {loader} dejó
// un perfil incompleto; prepara la instancia otra vez").
const PROFILE_CUT_SHORT = {
  forge: 'El instalador de Forge dejó un perfil incompleto. Prepara la instancia otra vez.',
  neoforge: 'El instalador de NeoForge dejó un perfil incompleto. Prepara la instancia otra vez.',
};
function profileCutShort(t: string): string | undefined {
  if (!t.includes('el instalador de ') || !t.includes(' dejó un perfil incompleto')) return undefined;
  return t.includes('el instalador de neoforge ') ? PROFILE_CUT_SHORT.neoforge : PROFILE_CUT_SHORT.forge;
}
// A NeoForge installer whose install profile, or the profile it left, nests deeper than the launcher reads
// ("install_profile neoforge anida demasiados niveles: ..." / "perfil neoforge anida demasiados niveles: ..."):
// preparing again meets the same installer, so the instance's administrator has to hear of it.
const LOADER_INSTALLER_DAMAGED =
  'El instalador del loader de esta instancia está dañado. Avisa al administrador de la instancia.';
const isLoaderInstallerDamaged = (t: string) => t.includes(' neoforge anida demasiados niveles: ');
// A loader or game version that could name another folder is refused before anything is fetched ("version de
// loader invalida: {version}"). Tried early: the version is outside text and may hold any other rule's words.
const INVALID_LOADER_VERSION =
  'La versión del loader de esta instancia no es válida. Avisa al administrador de la instancia.';
const isInvalidLoaderVersion = (text: string) => (text ?? '').includes('version de loader invalida: ');
// A place of the game folder that the core could not write through, in one of its texts, each followed by the
// name it concerns as the core gives it ("shaderpacks", "config/defaultoptions", "options.txt", the game folder's
// own path): a linked folder that leads nowhere (a drive not plugged in) or to no folder, a linked file that
// leads nowhere or to a folder, a link where the launcher keeps its own files (".packwiz", "quillon-updater"),
// which it never goes through, the game folder itself a link that leads nowhere, and a player's link that leads
// to a full or read-only drive. The player's links work everywhere else, so the sentence says what did not
// happen (the modpack was not updated, the game options were not applied, and at a launch the game did not
// start), names the link between quotes and says what to do; a full or read-only drive reads as a plain folder
// does, with the link named. It is drawn as the fixed start, the quoted name and the fixed end
// (installStates.ts), so that the tables translate the fixed parts and no name is ever taken for one of the
// interface's own texts. Tried first: the name is outside text and may hold any other rule's words, and a
// modpack's text carries it too. A file whose name no file system takes (a pack's or an instance's file named with
// more than 255 bytes), or whose path is longer than the system takes (more than 4,095 bytes, which the core shows
// cut around "…"), is named the same way: what was not done, the file, and who can mend it.
type PlaceKind = 'folder' | 'file' | 'launcherFolder' | 'gameFolder' | 'diskFull' | 'readOnly' | 'nameTooLong' | 'pathTooLong';
type TooLongKind = 'nameTooLong' | 'pathTooLong';
const isTooLong = (kind: PlaceKind): kind is TooLongKind => kind === 'nameTooLong' || kind === 'pathTooLong';
const PLACE_TEXTS: ReadonlyArray<[string, PlaceKind]> = [
  ['El nombre de un archivo es demasiado largo para el sistema de archivos: ', 'nameTooLong'],
  ['La ruta de un archivo es demasiado larga para el sistema de archivos: ', 'pathTooLong'],
  ['Un enlace simbólico de la carpeta del juego no lleva a una carpeta: ', 'folder'],
  ['Un enlace simbólico de la carpeta del juego no lleva a un archivo: ', 'file'],
  ['Hay un enlace simbólico en la carpeta del juego: ', 'launcherFolder'],
  ['La carpeta del juego es un enlace simbólico que no lleva a una carpeta: ', 'gameFolder'],
  ['No hay espacio suficiente en el disco al que lleva un enlace simbólico de la carpeta del juego: ', 'diskFull'],
  ['El disco al que lleva un enlace simbólico de la carpeta del juego es de solo lectura: ', 'readOnly'],
];
// The core puts this before a failure of the option steps (the performance preset, the options repair, the
// key-binding preset), which run after the modpack was updated.
const OPTION_STEPS_PREFIX = 'Error aplicando las opciones del juego: ';
export const LINK_SENTENCE_START = 'El modpack no se actualizó: el enlace simbólico ';
export const LINK_SENTENCE_START_AT_LAUNCH = 'El modpack no se actualizó y el juego no se inició: el enlace simbólico ';
export const OPTIONS_LINK_SENTENCE_START = 'Las opciones del juego no se aplicaron: el enlace simbólico ';
export const OPTIONS_LINK_SENTENCE_START_AT_LAUNCH =
  'Las opciones del juego no se aplicaron y el juego no se inició: el enlace simbólico ';
export const GAME_FOLDER_SENTENCE_START = 'La instancia no se preparó: la carpeta del juego ';
export const GAME_FOLDER_SENTENCE_START_AT_LAUNCH = 'El juego no se inició: la carpeta del juego ';
export const LINKED_DISK_FULL_STARTS = {
  modpack: 'No hay espacio suficiente para descargar el modpack en el disco al que lleva el enlace simbólico ',
  options: 'No hay espacio suficiente para guardar las opciones del juego en el disco al que lleva el enlace simbólico ',
  preparation: 'No hay espacio suficiente para preparar la instancia en el disco al que lleva el enlace simbólico ',
} as const;
export const LINKED_READ_ONLY_START = 'No se pudo escribir en el disco al que lleva el enlace simbólico ';
// A file named longer than the file system takes: the modpack's (its publisher mends it) or the instance's own.
export const NAME_TOO_LONG_STARTS = {
  modpack: 'El modpack no se actualizó: el archivo ',
  modpackAtLaunch: 'El modpack no se actualizó y el juego no se inició: el archivo ',
  instance: 'La instancia no se preparó: el archivo ',
  instanceAtLaunch: 'El juego no se inició: el archivo ',
} as const;
export const NAME_TOO_LONG_ENDS = {
  modpack: ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al equipo de QUILLON.',
  instance: ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al administrador de la instancia.',
} as const;
export const PATH_TOO_LONG_ENDS = {
  modpack: ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al equipo de QUILLON.',
  instance: ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al administrador de la instancia.',
} as const;
const TOO_LONG_ENDS: Readonly<Record<TooLongKind, { modpack: string; instance: string }>> = {
  nameTooLong: NAME_TOO_LONG_ENDS,
  pathTooLong: PATH_TOO_LONG_ENDS,
};
export const LINK_SENTENCE_ENDS: Readonly<Record<Exclude<PlaceKind, TooLongKind>, string>> = {
  folder: ' de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.',
  file: ' de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.',
  launcherFolder:
    ' de la carpeta del juego ocupa el lugar de una carpeta que el launcher usa para sus propios archivos. Cámbialo por una carpeta normal.',
  gameFolder:
    ' es un enlace simbólico que no lleva a ninguna carpeta, quizá porque el disco al que lleva no está conectado. Conecta ese disco, haz que el enlace lleve a una carpeta que exista o cámbialo por una carpeta normal.',
  diskFull: ' de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.',
  readOnly:
    ' de la carpeta del juego porque es de solo lectura. Haz que se pueda escribir en ese disco, o que el enlace lleve a otra carpeta, e intenta de nuevo.',
};
// Every fixed start above, longest first (installStates.ts splits a sentence at the one it begins with).
export const LINK_SENTENCE_STARTS: readonly string[] = [
  LINK_SENTENCE_START,
  LINK_SENTENCE_START_AT_LAUNCH,
  OPTIONS_LINK_SENTENCE_START,
  OPTIONS_LINK_SENTENCE_START_AT_LAUNCH,
  GAME_FOLDER_SENTENCE_START,
  GAME_FOLDER_SENTENCE_START_AT_LAUNCH,
  ...Object.values(LINKED_DISK_FULL_STARTS),
  LINKED_READ_ONLY_START,
  ...Object.values(NAME_TOO_LONG_STARTS),
].sort((a, b) => b.length - a.length);
// Every fixed end of those sentences.
export const PLACE_SENTENCE_ENDS: readonly string[] = [
  ...Object.values(LINK_SENTENCE_ENDS),
  ...Object.values(NAME_TOO_LONG_ENDS),
  ...Object.values(PATH_TOO_LONG_ENDS),
];

// The step a failure text comes from, by what stands before the place's text: the option steps' prefix, a
// modpack's marker or the packwiz step's prefix, else the preparation itself.
type Step = 'modpack' | 'options' | 'preparation';
function stepBefore(head: string): Step {
  if (head.includes(OPTION_STEPS_PREFIX)) return 'options';
  if (modpackMessage(head) !== undefined || lower(head).includes(PACKWIZ_FAILURE_PREFIX)) return 'modpack';
  return 'preparation';
}

function placeSentenceStart(kind: PlaceKind, step: Step, atLaunch: boolean): string {
  switch (kind) {
    case 'nameTooLong':
    case 'pathTooLong':
      if (step === 'modpack') return atLaunch ? NAME_TOO_LONG_STARTS.modpackAtLaunch : NAME_TOO_LONG_STARTS.modpack;
      return atLaunch ? NAME_TOO_LONG_STARTS.instanceAtLaunch : NAME_TOO_LONG_STARTS.instance;
    case 'gameFolder':
      return atLaunch ? GAME_FOLDER_SENTENCE_START_AT_LAUNCH : GAME_FOLDER_SENTENCE_START;
    case 'diskFull':
      return LINKED_DISK_FULL_STARTS[step];
    case 'readOnly':
      return LINKED_READ_ONLY_START;
    default:
      if (step === 'options') return atLaunch ? OPTIONS_LINK_SENTENCE_START_AT_LAUNCH : OPTIONS_LINK_SENTENCE_START;
      return atLaunch ? LINK_SENTENCE_START_AT_LAUNCH : LINK_SENTENCE_START;
  }
}

// The player's sentence for the first of the core's place texts in `text`, or nothing when it holds none (or
// names nothing after it). The name is the rest of the text without the white space at its end, which the
// install state's record drops anyway; it goes between the interface's quotes «», and installStates.ts draws
// it with the quotes of the page's language.
function linkSentence(text: string, atLaunch: boolean): string | undefined {
  const source = text ?? '';
  let found: { at: number; core: string; kind: PlaceKind } | undefined;
  for (const [core, kind] of PLACE_TEXTS) {
    const at = source.indexOf(core);
    if (at >= 0 && (found === undefined || at < found.at)) found = { at, core, kind };
  }
  if (found === undefined) return undefined;
  const name = source.slice(found.at + found.core.length).trimEnd();
  if (name === '') return undefined;
  const step = stepBefore(source.slice(0, found.at));
  const start = placeSentenceStart(found.kind, step, atLaunch);
  const end = isTooLong(found.kind)
    ? TOO_LONG_ENDS[found.kind][step === 'modpack' ? 'modpack' : 'instance']
    : LINK_SENTENCE_ENDS[found.kind];
  return `${start}«${name}»${end}`;
}

// A pack whose server could not be reached, or answered with a failure (a maintenance), while a file its last
// complete install placed is missing: offline the game would start without it (a world opened without its mods
// loses their blocks), so the core refuses, with the server's text and then " y falta un archivo del modpack: "
// and the file's path as the pack names it (the packwiz step's text, bare or after its prefix, and the versioned
// modpack's after its marker). The sentence names the file between the interface's quotes, fits a player with no
// connection as well as a server that is down, and says that putting the file back also lets the game start;
// drawn as the fixed start, the quoted name and the fixed end like the link sentences (installStates.ts), and
// tried as early: the path is outside text.
const OFFLINE_FILE_MISSING_TEXT = ' y falta un archivo del modpack: ';
export const OFFLINE_FILE_MISSING_START = 'Falta el archivo ';
export const OFFLINE_FILE_MISSING_START_AT_LAUNCH = 'El juego no se inició: falta el archivo ';
export const OFFLINE_FILE_MISSING_END =
  ' del modpack y no se puede descargar otra vez porque su servidor no está disponible o no hay conexión a internet. Para jugar, vuelve a poner ese archivo en su lugar, o revisa tu conexión e intenta de nuevo más tarde.';

// A path as the core's sentences show it: whole up to 200 bytes (UTF-8), else its start and its end around "…",
// each cut between characters; the end holds the file's name (its last component) whole when a file system takes it
// (at most 255 bytes), the start giving way to it down to 50 bytes. The core already names the offline file so; a
// record an earlier release stored in the install state names it whole, however long, and the core's cut is shown
// as it is.
const SHOWN_PATH_BYTES = 200;
const SHOWN_START_BYTES = 50;
const MAX_NAME_BYTES = 255;
const GAP = '…';
const utf8Bytes = (character: string): number => {
  const code = character.codePointAt(0) ?? 0;
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
};
const bytesOf = (characters: readonly string[]): number => characters.reduce((sum, c) => sum + utf8Bytes(c), 0);
// How many characters from the start of `characters` fit in `limit` bytes.
function charactersWithin(characters: readonly string[], limit: number): number {
  let bytes = 0;
  let count = 0;
  while (count < characters.length && bytes + utf8Bytes(characters[count]) <= limit) bytes += utf8Bytes(characters[count++]);
  return count;
}
function shownPath(path: string): string {
  const characters = Array.from(path);
  const bytes = bytesOf(characters);
  if (bytes <= SHOWN_PATH_BYTES) return path;
  const gapBytes = utf8Bytes(GAP);
  const half = Math.floor((SHOWN_PATH_BYTES - gapBytes) / 2);
  // The end: the last characters within half the length, or the name with the separator before it when longer
  // (a name that just fills the end is that end, without its separator, as the core shows it).
  let from = characters.length - charactersWithin([...characters].reverse(), half);
  const separator = Math.max(characters.lastIndexOf('/'), characters.lastIndexOf('\\'));
  const nameStart = separator + 1;
  if (nameStart < from && bytesOf(characters.slice(nameStart)) <= MAX_NAME_BYTES) from = Math.max(separator, 0);
  const endBytes = bytesOf(characters.slice(from));
  const start = charactersWithin(characters, Math.max(Math.min(half, SHOWN_PATH_BYTES - gapBytes - endBytes), SHOWN_START_BYTES));
  // A cut that would not shorten the path shows it whole.
  if (bytesOf(characters.slice(0, start)) + gapBytes >= bytesOf(characters.slice(0, from))) return path;
  return `${characters.slice(0, start).join('')}${GAP}${characters.slice(from).join('')}`;
}

// The sentence for the core's text of a place it could not write through or of a pack file missing offline,
// whichever the text names first (a name may hold the other's words), or nothing when it names neither.
function placeOrFileSentence(text: string, atLaunch: boolean): string | undefined {
  const source = text ?? '';
  const missingAt = source.indexOf(OFFLINE_FILE_MISSING_TEXT);
  const placeFirst =
    missingAt < 0 ||
    PLACE_TEXTS.some(([core]) => {
      const at = source.indexOf(core);
      return at >= 0 && at < missingAt;
    });
  if (placeFirst) return linkSentence(source, atLaunch);
  const name = shownPath(source.slice(missingAt + OFFLINE_FILE_MISSING_TEXT.length).trimEnd());
  if (name === '') return undefined;
  const start = atLaunch ? OFFLINE_FILE_MISSING_START_AT_LAUNCH : OFFLINE_FILE_MISSING_START;
  return `${start}«${name}»${OFFLINE_FILE_MISSING_END}`;
}

// A failure of the option steps that no other rule names.
export const OPTIONS_FAILED = 'No se pudieron aplicar las opciones del juego de la instancia. Intenta de nuevo.';
const isOptionStepsFailure = (text: string) => (text ?? '').includes(OPTION_STEPS_PREFIX);
// A folder the system does not let the launcher write (its permissions, or a read-only drive).
const FOLDER_NOT_WRITABLE_TEXTS = ['permission denied', 'read-only file system', 'os error 13', 'os error 30'];

// ---- the core's texts of the play path: modpack, packwiz, preparation and launch ----
//
// A modpack failure reaches the interface as "[modpack] " + the sync's own text, a missing manual download as
// "[modpack-manual] " + its count, a packwiz failure of the launch as "Error al actualizar el modpack: " + the
// packwiz text, and a failed preparation's install state as "Error preparando instancia: " + its text. Those
// texts name files, addresses and digests: the player gets one of the sentences below, the core's own text
// stays in the log and in the problem report.

export const MODPACK_ORIGIN_REFUSED =
  'El modpack pide un archivo a un sitio que el launcher no permite. Avisa al equipo de QUILLON.';
export const MODPACK_PUBLISHED_FAULT = 'El modpack publicado para esta instancia tiene un error. Avisa al equipo de QUILLON.';
export const MODPACK_FILE_UNVERIFIED = 'Un archivo del modpack no pasó la verificación. Intenta de nuevo en unos minutos.';
export const MODPACK_DOWNLOAD_FAILED = 'No se pudo descargar el modpack. Revisa tu conexión e intenta de nuevo.';
export const MODPACK_OFFLINE_WITHOUT_COPY =
  'No se pudo descargar el modpack y no hay una copia instalada para jugar sin conexión. Revisa tu conexión e intenta de nuevo.';
export const MODPACK_GAME_MISMATCH =
  'El modpack publicado necesita otra versión de Minecraft o del loader. Avisa al equipo de QUILLON.';
export const MODPACK_MANUAL_COPY_WRONG =
  'Un archivo que descargaste a mano no es el correcto. Descárgalo otra vez desde «Abrir páginas» y vuelve a pulsar Jugar.';
export const MODPACK_MANUAL_MISSING =
  'Faltan mods que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a pulsar Jugar.';
export const INSTANCE_FOLDER_WRITE =
  'No se pudo escribir en la carpeta de la instancia. Cierra Minecraft y revisa el espacio libre y los permisos.';
export const MODPACK_FAILED = 'No se pudo actualizar el modpack. Intenta de nuevo.';
export const MOTOR_UNAVAILABLE = 'No se pudo obtener el Motor Quillon de esta instancia. Revisa tu conexión e intenta de nuevo.';
export const NO_JAVA_FOUND =
  'No se encontró ninguna instalación de Java válida. Elige una en Ajustes o deja la detección automática.';
// Sentences of the core that are already meant for the player and carry nothing from outside.
const MODPACK_OWN_SENTENCES = [
  'La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.',
  'Este modpack necesita una versión más nueva del launcher. Actualiza el launcher.',
];

const PACKWIZ_FAILURE_PREFIX = 'error al actualizar el modpack: ';
const PREPARE_RECORD_PREFIX = 'Error preparando instancia: ';
// The player's own cancel, as the core records it.
const CANCELLED_TEXT_START = 'Descarga cancelada.';

// Lower-cased fragments of each family, tried in this order.
const MODPACK_RULES: ReadonlyArray<[readonly string[], string]> = [
  [['no se pudo descargar pack.toml y no hay archivos locales'], MODPACK_OFFLINE_WITHOUT_COPY],
  [['la copia manual de '], MODPACK_MANUAL_COPY_WRONG],
  [
    [
      'origen de descarga no permitido',
      'url de descarga inválida',
      'url de archivo inválida',
      'url del backend inválida',
      'de r2 inválida',
      'ruta pública de r2 vacía',
      'url mrpack inválida',
      'mrpack fuera de ',
      'esquema no permitido',
    ],
    MODPACK_ORIGIN_REFUSED,
  ],
  [[' necesita minecraft '], MODPACK_GAME_MISMATCH],
  [['no se pudo reemplazar ', 'no se pudo eliminar archivo', 'no se pudo escribir archivo'], INSTANCE_FOLDER_WRITE],
  [
    [
      'no coincide con su sha512',
      'no coincide con sha512',
      'mrpack no coincide',
      'hash corrupto para ',
      'hash inválido para index.toml',
      'el archivo cambió durante la verificación',
      'checksum inválido para ',
      'tamaño inválido para ',
    ],
    MODPACK_FILE_UNVERIFIED,
  ],
  [
    [
      'manifiesto del modpack inválido',
      'formato de modpack desconocido',
      'no corresponde a esta instancia',
      'sha512 inválido',
      'apunta a un paquete inexistente',
      'tamaños incompatibles',
      'tiene archivos sin fuente',
      'no tiene fuente de descarga',
      'ruta duplicada en el modpack',
      'entrada mrpack',
      'mrpack con demasiadas entradas',
      'hash/tamaño',
      'mrpack sin sha512',
      'mrpack no contiene',
      'el paquete no contiene',
      'paquete zip inválido',
      'tamaño inesperado de ',
      'mrpack excede tamaño',
      'respuesta de versión inválida',
      'error parseando ',
      'no es utf-8 valido',
      'contenido utf-8 invalido',
      'no hay download.url',
      'ruta con componentes no permitidos',
      'ruta vacia',
      'respuesta demasiado grande',
    ],
    MODPACK_PUBLISHED_FAULT,
  ],
  [
    [
      'no se pudo descargar',
      'no se pudo comprobar el modpack',
      'el servidor respondió',
      'el servidor de descarga no respondió',
      'la descarga se quedó sin respuesta',
      'mrpack http ',
      'mrpack sin respuesta',
      'error de red descargando ',
      'error leyendo bytes de ',
      ' descargando http',
      'descarga falló ',
      'modrinth api error',
      'no se pudo determinar url de descarga',
    ],
    MODPACK_DOWNLOAD_FAILED,
  ],
];

// A packwiz text as the packwiz sync writes it: "HTTP {status} {reason} descargando {address}".
const isPackwizStatus = (t: string) => /^http \d{3}\b.* descargando /.test(t);

function isManualDownloadText(text: string): boolean {
  const t = lower(text);
  return t.startsWith('[modpack-manual]') || (t.startsWith('faltan ') && t.includes('curseforge'));
}

// The sentence for a modpack or packwiz failure text (the text after its marker or prefix).
function modpackSentence(message: string): string {
  const trimmed = message.trim();
  if (MODPACK_OWN_SENTENCES.includes(trimmed)) return trimmed;
  if (isDownloadTooSlow(trimmed)) return DOWNLOAD_TOO_SLOW;
  if (isDiskFullDuringDownload(trimmed)) return diskFullSentence(trimmed, true);
  const t = lower(trimmed);
  if (t.includes('está en uso') || t.includes('os error 32')) {
    return 'Un archivo de la instancia está en uso. Cierra Minecraft e intenta de nuevo.';
  }
  if (hasAny(t, ['no space', 'disk full', 'espacio insuficiente'])) return NO_DISK_SPACE;
  if (hasAny(t, FOLDER_NOT_WRITABLE_TEXTS)) return INSTANCE_FOLDER_WRITE;
  for (const [needles, sentence] of MODPACK_RULES) {
    if (hasAny(t, needles)) return sentence;
  }
  if (isPackwizStatus(t)) return MODPACK_DOWNLOAD_FAILED;
  if (isTransportWording(t) || hasAny(t, ['timed out', 'connection refused', 'connection reset', 'failed to lookup address'])) {
    return MODPACK_DOWNLOAD_FAILED;
  }
  return MODPACK_FAILED;
}

// The player's sentence for a failure of the modpack or packwiz step, or nothing when the text is not one.
export function friendlyModpackError(text: string): string | undefined {
  const source = text ?? '';
  const link = placeOrFileSentence(source, false);
  if (link) return link;
  if (isManualDownloadText(source)) return MODPACK_MANUAL_MISSING;
  const marked = modpackMessage(source);
  if (marked !== undefined) return modpackSentence(marked);
  const t = lower(source);
  const packwiz = t.indexOf(PACKWIZ_FAILURE_PREFIX);
  if (packwiz >= 0) return modpackSentence(source.slice(packwiz + PACKWIZ_FAILURE_PREFIX.length));
  if (t.includes('no se pudo descargar pack.toml') || t.includes('hash corrupto para ') || t.includes('error de red descargando ')) {
    return modpackSentence(source);
  }
  return undefined;
}

// The player's sentence for an install state that the core recorded as failed ("error"): the player's own
// cancel stays as it is; a preparation, modpack or manual-download record gets its sentence.
export function friendlyInstallStateError(text: string): string {
  const source = (text ?? '').trim();
  if (source.startsWith(CANCELLED_TEXT_START)) return source;
  if (source.startsWith(PREPARE_RECORD_PREFIX)) return friendlyPrepareError(source.slice(PREPARE_RECORD_PREFIX.length));
  return friendlyPrepareError(source);
}

const JAVA_DOWNLOAD_FAILED = 'No se pudo descargar Java automáticamente. Revisa tu conexión e intenta de nuevo.';
// The managed Java runtime: its metadata, download, digest or contents failed.
const JAVA_DOWNLOAD_TEXTS = [
  'descarga java fallo',
  'java automatico',
  'metadatos de java',
  'sha-256 invalido de java',
  'se descargo pero no contiene ejecutable',
  'runtime de java demasiado grande',
];
const NO_DISK_SPACE = 'No hay espacio suficiente en el disco para preparar la instancia.';
const PACKAGE_TOO_LARGE =
  'Un paquete de la instancia es demasiado grande para instalarlo. Avisa al administrador de la instancia.';

export function friendlyPrepareError(text: string): string {
  const source = text ?? '';
  const link = placeOrFileSentence(source, false);
  if (link) return link;
  if (isInvalidInstallationId(source)) return INVALID_INSTALLATION_ID;
  if (isLocalSourceNotFile(source)) return LOCAL_SOURCE_NOT_FILE;
  if (isInvalidLoaderVersion(source)) return INVALID_LOADER_VERSION;
  if (isUnsupportedVersion(source)) return UNSUPPORTED_VERSION;
  const cutShort = profileCutShort(lower(source));
  if (cutShort) return cutShort;
  if (isLoaderInstallerDamaged(lower(source))) return LOADER_INSTALLER_DAMAGED;
  const modpack = friendlyModpackError(source);
  if (modpack) return modpack;
  const backend = friendlyBackendError(source);
  const t = lower(source);
  // A download that got no answer keeps the preparation's own sentences below (Java, connection).
  if (backend !== source && !(backend === CONNECTION_FAILED && isTransportWording(t))) return backend;
  if (hasAny(t, ['premium_required', 'requiere una cuenta de microsoft'])) return PREMIUM_REQUIRED;
  // An archive refused for its entry count or declared size, before anything of it was written.
  if (t.includes('zip externo') && t.includes('demasiado grande')) return PACKAGE_TOO_LARGE;
  if (hasAny(t, ['checksum invalido', 'checksum inválido', 'objeto de contenido invalido'])) {
    return 'Un archivo de la instancia no pasó la verificación. Vuelve a preparar la instancia.';
  }
  if (hasAny(t, ['os error 32', 'esta siendo utilizado por otro proceso', 'being used by another process'])) {
    return 'Un archivo de la instancia está en uso. Cierra Minecraft, Java y cualquier antivirus que lo esté escaneando.';
  }
  if (hasAny(t, ['access is denied', 'acceso denegado', ...FOLDER_NOT_WRITABLE_TEXTS])) {
    return 'El sistema no permitió escribir en la carpeta del launcher. Revisa los permisos de la carpeta.';
  }
  if (hasAny(t, ['no space', 'disk full', 'espacio insuficiente'])) return NO_DISK_SPACE;
  if (hasAny(t, JAVA_DOWNLOAD_TEXTS)) return JAVA_DOWNLOAD_FAILED;
  if (t.includes('java') && hasAny(t, ['no coincide', 'no se pudo ejecutar'])) {
    return 'No se pudo validar Java. Selecciona una instalación compatible en Ajustes e intenta de nuevo.';
  }
  if (
    hasAny(t, [
      'timed out',
      'timeout',
      'connection reset',
      'connection refused',
      'dns',
      'failed to lookup address',
      'error trying to connect',
      'certificate',
      'tls',
    ])
  ) {
    return 'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.';
  }
  if (isTransportWording(t)) {
    return 'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.';
  }
  if (t.includes('404')) return 'Un archivo publicado ya no existe en el backend. Revisa la release en el panel admin.';
  if (hasAny(t, ['descarga fallo', 'download'])) {
    return 'No se pudo descargar un archivo necesario. Revisa tu conexión e intenta de nuevo.';
  }
  if (t.includes('installer') && t.includes('fallo')) {
    return 'No se pudo instalar el loader de esta instancia. Intenta preparar la instancia otra vez.';
  }
  if (hasAny(t, ['perfil de loader no encontrado', 'loader no soportado'])) {
    return 'La versión del loader no está disponible para esta instancia.';
  }
  if (t.includes('java') && t.includes('requerido')) return requiredJavaMessage(source);
  if (isOptionStepsFailure(source)) return OPTIONS_FAILED;
  if (t.includes('manifest')) return 'No se pudo verificar la configuración de la instancia.';
  return 'No se pudo preparar la instancia. Intenta de nuevo.';
}

function earlyExitMessage(t: string): string {
  if (hasAny(t, ['missing or unsupported mandatory dependencies', 'mod id:'])) {
    return 'Minecraft se cerró porque faltan mods o hay dependencias incompatibles.';
  }
  if (hasAny(t, ['resolutionexception', 'reads more than one module', 'duplicate'])) {
    return 'Minecraft se cerró por un conflicto entre mods o librerías.';
  }
  if (hasAny(t, ['noclassdeffounderror', 'classnotfoundexception'])) {
    return 'Minecraft se cerró porque falta una clase de un mod o loader.';
  }
  if (hasAny(t, ['invalidcredentials', 'status: 401'])) {
    return 'Minecraft no pudo validar tu sesión. Cierra sesión e inicia nuevamente.';
  }
  return 'Minecraft se cerró al iniciar. Revisa los logs para ver el detalle técnico.';
}

export function friendlyLaunchError(text: string): string {
  const source = text ?? '';
  const link = placeOrFileSentence(source, true);
  if (link) return link;
  if (isInvalidInstallationId(source)) return INVALID_INSTALLATION_ID;
  if (isLocalSourceNotFile(source)) return LOCAL_SOURCE_NOT_FILE;
  if (isUnsupportedVersion(source)) return UNSUPPORTED_VERSION;
  const modpack = friendlyModpackError(source);
  if (modpack) return modpack;
  const backend = friendlyBackendError(source);
  if (backend !== source) return backend;
  const t = lower(source);
  if (hasAny(t, ['no se pudo conectar con el servidor', 'no se encuentra disponible'])) return source;
  if (hasAny(t, ['connection refused', 'timed out', 'socket timeout'])) {
    return 'No se pudo conectar con el servidor. El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.';
  }
  if (hasAny(t, ['premium_required', 'requiere una cuenta de microsoft'])) return PREMIUM_REQUIRED;
  if (t.includes('minecraft se cerro al iniciar')) return earlyExitMessage(t);
  if (isLoaderProfileWithoutId(t)) return LOADER_PROFILE_WITHOUT_ID;
  if (t.includes('java') && t.includes('requerido')) return requiredJavaMessage(source);
  if (t.includes('no se pudo iniciar java')) return 'No se pudo abrir Java. Revisa la instalación seleccionada en ajustes.';
  if (hasAny(t, JAVA_DOWNLOAD_TEXTS)) return JAVA_DOWNLOAD_FAILED;
  if (t.includes('no se encontro ninguna instalacion java valida')) return NO_JAVA_FOUND;
  if (t.includes('motor quillon')) return MOTOR_UNAVAILABLE;
  if (t.includes('no se pudo escribir archivo de argumentos')) return INSTANCE_FOLDER_WRITE;
  if (hasAny(t, ['no hay libraries', 'prepara la instancia otra vez'])) {
    return 'La instancia está incompleta. Prepara la instancia otra vez.';
  }
  if (hasAny(t, ['os error 32', 'esta siendo utilizado por otro proceso'])) {
    return 'Un archivo de la instancia está en uso. Cierra Minecraft e intenta de nuevo.';
  }
  if (hasAny(t, FOLDER_NOT_WRITABLE_TEXTS)) return INSTANCE_FOLDER_WRITE;
  if (isOptionStepsFailure(source)) return OPTIONS_FAILED;
  return 'No se pudo iniciar Minecraft. Revisa los logs para ver el detalle técnico.';
}

// ---- report upload ----

// The core refuses to send a report to a back-end that is not the community's support, and cannot read a
// support reply it does not recognise; both in a developer's words. The player reads what it means for
// them. Every other failure of the report path is already a sentence for the player and stays as it is.
export const REPORT_BACKEND_REFUSED =
  'Los reportes solo se envían al soporte oficial de QUILLON y este launcher usa otro backend. Pide ayuda en el Discord de tu servidor.';
export const REPORT_REPLY_UNREADABLE = 'El soporte respondió algo que el launcher no entiende. Intenta de nuevo más tarde.';
export function friendlyReportError(text: string): string {
  const t = (text ?? '').toLowerCase();
  if (t.includes('api de soporte inválida') || t.includes('api de soporte invalida')) return REPORT_BACKEND_REFUSED;
  if (t.includes('respuesta de soporte inválida') || t.includes('respuesta de soporte invalida')) return REPORT_REPLY_UNREADABLE;
  return text;
}
