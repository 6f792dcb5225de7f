import { describe, expect, it } from 'vitest';
import {
  DISK_FULL_DURING_DOWNLOAD,
  DISK_FULL_JAVA,
  DISK_FULL_MODPACK,
  extractJsonObject,
  friendlyAccountError,
  CREDENTIAL_HOST_REFUSED,
  friendlyBackendError,
  friendlyInstallStateError,
  friendlyLaunchError,
  friendlyModpackError,
  friendlyPrepareError,
  INSTANCE_FOLDER_WRITE,
  LINK_SENTENCE_ENDS,
  LINK_SENTENCE_START,
  LINK_SENTENCE_START_AT_LAUNCH,
  MODPACK_DOWNLOAD_FAILED,
  MODPACK_FAILED,
  MODPACK_FILE_UNVERIFIED,
  MODPACK_GAME_MISMATCH,
  MODPACK_MANUAL_COPY_WRONG,
  MODPACK_MANUAL_MISSING,
  MODPACK_OFFLINE_WITHOUT_COPY,
  MODPACK_ORIGIN_REFUSED,
  MODPACK_PUBLISHED_FAULT,
  MOTOR_UNAVAILABLE,
  NO_JAVA_FOUND,
  OFFLINE_FILE_MISSING_END,
  OFFLINE_FILE_MISSING_START,
  OFFLINE_FILE_MISSING_START_AT_LAUNCH,
  OPTIONS_FAILED,
  friendlyReportError,
  REPORT_BACKEND_REFUSED,
  REPORT_REPLY_UNREADABLE,
  isBanError,
  isMissingStoredSession,
  isTransientServiceError,
  parseBanInfo,
  rateLimitPauseMessage,
} from '../../src/errors/classify';
import SHOWN_PATHS from '../../../tests/files/shown_paths.json';
import { EN } from '../../src/i18n/en';
import { FR } from '../../src/i18n/fr';
import { installMessagePieces } from '../../src/play/installStates';

const CONNECTION = 'No se pudo conectar con el servidor. Revisa tu conexión e intenta de nuevo.';
const UNAUTHORIZED = 'Tu sesión no está autorizada. Vuelve a iniciar sesión.';
const FORBIDDEN = 'No tienes permiso para acceder a este recurso.';
const TOO_MANY = 'Hay demasiadas solicitudes en poco tiempo. Espera unos minutos e intenta de nuevo.';
const UNAVAILABLE = 'El servidor no está disponible temporalmente. Intenta de nuevo en unos minutos.';
const PREMIUM = 'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.';
const JAVA_DOWNLOAD = 'No se pudo descargar Java automáticamente. Revisa tu conexión e intenta de nuevo.';
const PREPARE_FALLBACK = 'No se pudo preparar la instancia. Intenta de nuevo.';
const LOCAL_NOT_FILE =
  'Un archivo de la instancia apunta a un origen local que no es un archivo. Avisa al administrador de la instancia.';
const INVALID_ID = 'Esta instancia tiene un identificador no válido. Actualiza la lista de instancias.';
const PROFILE_WITHOUT_ID = 'El perfil del loader de esta instancia está incompleto. Prepara la instancia otra vez.';
const UNSUPPORTED_VERSION = 'Esta versión de Minecraft no es compatible con Quillon Launcher. Solo se pueden jugar las versiones 1.19 y posteriores.';
const INVALID_LOADER_VERSION =
  'La versión del loader de esta instancia no es válida. Avisa al administrador de la instancia.';
// The core's three texts of a link in the game folder, each followed by the name it concerns.
const LINK_TEXTS = {
  folder: 'Un enlace simbólico de la carpeta del juego no lleva a una carpeta: ',
  file: 'Un enlace simbólico de la carpeta del juego no lleva a un archivo: ',
  launcherFolder: 'Hay un enlace simbólico en la carpeta del juego: ',
} as const;
type LinkKind = keyof typeof LINK_TEXTS;
// The player's Spanish sentence for each, naming the quoted link; at a launch it also says the game did not start.
const LINK_ENDS: Record<LinkKind, string> = {
  folder: ' de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.',
  file: ' de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.',
  launcherFolder:
    ' de la carpeta del juego ocupa el lugar de una carpeta que el launcher usa para sus propios archivos. Cámbialo por una carpeta normal.',
};
const linkSentence = (kind: LinkKind, name: string, atLaunch = false) =>
  `El modpack no se actualizó${atLaunch ? ' y el juego no se inició' : ''}: el enlace simbólico «${name}»${LINK_ENDS[kind]}`;
const LAUNCH_FALLBACK = 'No se pudo iniciar Minecraft. Revisa los logs para ver el detalle técnico.';
const EARLY_EXIT = 'Minecraft se cerro al iniciar (exit code: 1). Log: /home/p/.local/share/quillon/logs/launch.log. Ultimas lineas: ';

// A sentence as the translator draws its pieces: each text node looked up whole in the language's table.
const drawnAs = (sentence: string, language: string, table: Readonly<Record<string, string>> | undefined) =>
  installMessagePieces(sentence, language)
    .map((piece) => (table && Object.prototype.hasOwnProperty.call(table, piece) ? table[piece] : piece))
    .join('');

const BAN_BODY = '{"error":"Cuenta baneada","reason":"","ban_type":"player"}';

describe('simple detectors', () => {
  it.each([
    ['Minecraft Services rechazo XSTS: 429 Too Many Requests. ', true],
    ['Minecraft profile fallo: 503 Service Unavailable. ', true],
    ['HTTP status client error (Too Many Requests)', true],
    ['the service unavailable page', true],
    ['descarga fallo: 1429 bytes', true],
    ['Microsoft refresh fallo: 400 Bad Request. invalid_grant', false],
    ['', false],
  ])('isTransientServiceError(%j) is %s', (text, expected) => {
    expect(isTransientServiceError(text)).toBe(expected);
  });

  it.each([
    ['refresh token no disponible', true],
    ['No matching entry found in secure storage', true],
    ['Item not found in secure storage', true],
    ['secure storage: entry not found', true],
    ['no se encontro una credencial guardada', true],
    ['secure storage locked', false],
    ['Microsoft refresh fallo: 400 Bad Request. invalid_grant', false],
  ])('isMissingStoredSession(%j) is %s', (text, expected) => {
    expect(isMissingStoredSession(text)).toBe(expected);
  });

  const now = 1_000_000;
  it.each([
    [now + 61_000, 2],
    [now + 60_000, 1],
    [now + 600_000, 10],
    [now + 1, 1],
    [now - 5_000, 1],
  ])('pause ending at %d gives %d min', (end, minutes) => {
    expect(rateLimitPauseMessage(end, now)).toBe(
      `Minecraft Services no está disponible temporalmente. Espera ${minutes} min antes de reintentar.`,
    );
  });

  it.each([
    ['backend rechazo acceso a instancia: 403 Forbidden. {"error":"X","n":1}', { error: 'X', n: 1 }],
    ['a {b} c', undefined],
    ['} before {', undefined],
    ['only {', undefined],
    ['{"a":{"b":2}} trailing', { a: { b: 2 } }],
    ['{"Error":"Mayúsculas"}', { Error: 'Mayúsculas' }],
    ['[1,2]', undefined],
  ])('extractJsonObject(%j)', (text, expected) => {
    expect(extractJsonObject(text)).toEqual(expected);
  });
});

describe('bans', () => {
  it.each([
    [`backend rechazo acceso a instancia: 403 Forbidden. ${BAN_BODY}`, { type: 'player', reason: 'Sin motivo especificado', message: 'Cuenta baneada' }],
    ['backend rechazo lista de instancias: 403 Forbidden. {"ban_type":"device","reason":"  chargeback  "}', { type: 'device', reason: 'chargeback', message: 'Dispositivo baneado' }],
    ['backend rechazo lista de instancias: 403 Forbidden. Dispositivo baneado', { type: 'device', reason: 'Sin motivo especificado', message: 'Dispositivo baneado' }],
    ['CUENTA BANEADA por trampas', { type: 'player', reason: 'Sin motivo especificado', message: 'Cuenta baneada' }],
    ['{"ban_type":"ip","error":"Cuenta baneada"}', { type: 'player', reason: 'Sin motivo especificado', message: 'Cuenta baneada' }],
    ['{"ban_type":"player","error":"Baneo temporal","reason":"spam"}', { type: 'player', reason: 'spam', message: 'Baneo temporal' }],
  ])('a ban: %j', (text, expected) => {
    expect(isBanError(text)).toBe(true);
    expect(parseBanInfo(text)).toEqual(expected);
  });

  it.each([
    'backend rechazo acceso a instancia: 403 Forbidden. {"ban_type":"ip","error":"otra cosa"}',
    '{"ban_type": broken, cuenta ...',
    '',
  ])('not a ban: %j', (text) => {
    expect(isBanError(text)).toBe(false);
    expect(parseBanInfo(text)).toBeUndefined();
  });

  it('a banned player gets the back-end error from the backend chain', () => {
    expect(friendlyBackendError(`backend rechazo acceso a instancia: 403 Forbidden. ${BAN_BODY}`)).toBe('Cuenta baneada');
  });
});

describe('friendlyBackendError', () => {
  it.each([
    ['\n[modpack]   \n  Error al actualizar el modpack: sin espacio  ', 'Error al actualizar el modpack: sin espacio'],
    ['prepare fallo\n[modpack-manual] Faltan 2 descargas manuales\n', 'Faltan 2 descargas manuales'],
    ['[modpack] a [modpack-manual] b', 'a [modpack-manual] b'],
    // the marker wins over everything, even a JSON body
    ['[modpack] {"error":"x"} 401', '{"error":"x"} 401'],
    ['backend rechazo codigo de instancia: 404 Not Found. {"error":"Codigo expirado","reason":"evento cerrado"}', 'Codigo expirado: evento cerrado'],
    ['backend rechazo codigo de instancia: 404 Not Found. {"error":"Codigo expirado","reason":""}', 'Codigo expirado'],
    // an empty error falls through to the remaining rules
    ['backend rechazo lista de instancias: 401 Unauthorized. {"error":""}', UNAUTHORIZED],
    ['error trying to connect: tcp connect error: Connection refused (os error 111)', CONNECTION],
    ['TypeError: Failed to fetch', CONNECTION],
    ['connection reset by peer', CONNECTION],
    ['net::ERR_CONNECTION_TIMED_OUT', CONNECTION],
    ['backend rechazo lista de instancias: 401 Unauthorized. ', UNAUTHORIZED],
    ['backend rechazo acceso a instancia: 403 Forbidden. ', FORBIDDEN],
    ['backend rechazo codigo de instancia: 429 Too Many Requests. ', TOO_MANY],
    ['backend rechazo lista de instancias: 503 Service Unavailable. ', UNAVAILABLE],
    // digits anywhere count, also inside a longer number
    ['descarga fallo: 14012 bytes', UNAUTHORIZED],
    ['backend rechazo codigo de instancia: 404 Not Found. codigo de instancia no existe', 'El código de la instancia no existe.'],
    ['Código de instancia deshabilitado', 'El código de la instancia está deshabilitado.'],
    ['codigo de instancia sin cupos disponibles', 'El código de la instancia no tiene cupos disponibles.'],
    ['Codigo de instancia expirado', 'El código de la instancia ha expirado.'],
    ['CÓDIGO DE INSTANCIA EXPIRADO', 'El código de la instancia ha expirado.'],
    ['La instancia asociada al codigo no existe', 'La instancia asociada al código no existe.'],
    ['Inicia sesion antes de reclamar', 'Inicia sesión antes de reclamar una instancia.'],
    ['codigo requerido', 'Código requerido.'],
    ['{not json} código requerido', 'Código requerido.'],
    ['backend rechazo codigo de instancia: 500 Internal Server Error. ', 'backend rechazo codigo de instancia: 500 Internal Server Error. '],
    // the core's refusal to send credentials elsewhere is its own sentence, even with a status around it
    [`HTTP 401 ${CREDENTIAL_HOST_REFUSED}`, CREDENTIAL_HOST_REFUSED],
    ['', ''],
  ])('%j', (text, expected) => {
    expect(friendlyBackendError(text)).toBe(expected);
  });
});

describe('a replaced Discord sign-in', () => {
  const REPLACED = 'Acceso Discord reemplazado por uno nuevo';
  it.each([
    [REPLACED],
    // the sentence wins over the rules after it, whatever the text carries besides
    ['login_discord: ACCESO DISCORD REEMPLAZADO POR UNO NUEVO (connection reset, 401)'],
  ])('%j gives the sentence, translated for the player', (text) => {
    const shown = friendlyBackendError(text);
    expect(shown).toBe(REPLACED);
    expect(EN[shown]).toBe('Discord sign-in replaced by a newer one');
    expect(FR[shown]).toBe('Connexion Discord remplacée par une nouvelle');
  });
});

describe('friendlyAccountError', () => {
  it.each([
    ['Minecraft Services rechazo la skin: 400 Bad Request. Invalid skin texture', 'Minecraft Services rechazo la skin: 400 Bad Request. Invalid skin texture'],
    // the skin refusal is kept even when it carries a transient status
    ['Minecraft Services rechazo la skin: 429 Too Many Requests. ', 'Minecraft Services rechazo la skin: 429 Too Many Requests. '],
    ['Minecraft Services rechazo XSTS: 503 Service Unavailable. ', 'Minecraft Services no está disponible temporalmente. Intenta de nuevo en unos minutos.'],
    ['Minecraft Services rechazo XSTS: 403 Forbidden. Invalid app registration', 'Minecraft Services no pudo validar la sesión. Intenta de nuevo más tarde o vuelve a iniciar sesión.'],
    ['XSTS rechazo el token: 401 Unauthorized. La cuenta no tiene perfil de Xbox', 'Minecraft Services no pudo validar la sesión. Intenta de nuevo más tarde o vuelve a iniciar sesión.'],
    ['POST /authentication/login_with_xbox respondio 500', 'Minecraft Services no pudo validar la sesión. Intenta de nuevo más tarde o vuelve a iniciar sesión.'],
    ['Microsoft refresh fallo: 400 Bad Request. invalid_grant', 'Microsoft refresh fallo: 400 Bad Request. invalid_grant'],
    ['', ''],
  ])('%j', (text, expected) => {
    expect(friendlyAccountError(text)).toBe(expected);
  });
});

describe('friendlyPrepareError', () => {
  it.each([
    ['backend rechazo manifest de instancia: 401 Unauthorized. token invalido', UNAUTHORIZED],
    // the general 403 rule comes before the premium rule
    ['backend rechazo acceso a instancia: 403 Forbidden. premium_required', FORBIDDEN],
    ['backend rechazo acceso a instancia: 402 Payment Required. Esta instancia requiere una cuenta de Microsoft', PREMIUM],
    ['error trying to connect: tcp connect error: Connection refused (os error 111)', CONNECTION],
    ['[modpack] La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.', 'La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.'],
    ['checksum invalido de descarga para [url]', 'Un archivo de la instancia no pasó la verificación. Vuelve a preparar la instancia.'],
    ['checksum invalido para paquete sodium', 'Un archivo de la instancia no pasó la verificación. Vuelve a preparar la instancia.'],
    ['El proceso no tiene acceso al archivo porque está siendo utilizado por otro proceso. (os error 32)', 'Un archivo de la instancia está en uso. Cierra Minecraft, Java y cualquier antivirus que lo esté escaneando.'],
    ['The process cannot access the file because it is being used by another process.', 'Un archivo de la instancia está en uso. Cierra Minecraft, Java y cualquier antivirus que lo esté escaneando.'],
    ['Permission denied (os error 13)', 'El sistema no permitió escribir en la carpeta del launcher. Revisa los permisos de la carpeta.'],
    ['No space left on device (os error 28)', 'No hay espacio suficiente en el disco para preparar la instancia.'],
    // before the 404 and download rules, whatever the package is called
    ['ZIP externo descarga-404.zip demasiado grande', 'Un paquete de la instancia es demasiado grande para instalarlo. Avisa al administrador de la instancia.'],
    ['Error preparando instancia: ZIP externo Mi paquete.zip demasiado grande', 'Un paquete de la instancia es demasiado grande para instalarlo. Avisa al administrador de la instancia.'],
    // before every other rule, whatever the version is called
    ['Minecraft 1.18.2 no es compatible con Quillon Launcher: solo se pueden jugar las versiones 1.19 y posteriores', UNSUPPORTED_VERSION],
    ['Minecraft 1.16.5-401 timeout no es compatible con Quillon Launcher: solo se pueden jugar las versiones 1.19 y posteriores', UNSUPPORTED_VERSION],
    ['El instalador de Forge dejó un perfil incompleto; prepara la instancia otra vez', 'El instalador de Forge dejó un perfil incompleto. Prepara la instancia otra vez.'],
    ['El instalador de NeoForge dejó un perfil incompleto; prepara la instancia otra vez', 'El instalador de NeoForge dejó un perfil incompleto. Prepara la instancia otra vez.'],
    ['Error preparando instancia: El instalador de NeoForge dejó un perfil incompleto; prepara la instancia otra vez', 'El instalador de NeoForge dejó un perfil incompleto. Prepara la instancia otra vez.'],
    ['install_profile neoforge anida demasiados niveles: recursion limit exceeded at line 1 column 199', 'El instalador del loader de esta instancia está dañado. Avisa al administrador de la instancia.'],
    ['Error preparando instancia: perfil neoforge anida demasiados niveles: recursion limit exceeded at line 3 column 12', 'El instalador del loader de esta instancia está dañado. Avisa al administrador de la instancia.'],
    // the Java download rule comes before the connection rule
    ['descarga Java fallo: operation timed out', JAVA_DOWNLOAD],
    ['Java 21 descargado no coincide con la version requerida: no se pudo ejecutar /opt/j/bin/java: No such file or directory', 'No se pudo validar Java. Selecciona una instalación compatible en Ajustes e intenta de nuevo.'],
    ['operation timed out', 'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.'],
    ['dns error: failed to lookup address information: Name or service not known', 'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.'],
    ['invalid peer certificate: UnknownIssuer', 'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.'],
    // 404 comes before the general download rule
    ['descarga fallo: [url] 404 Not Found', 'Un archivo publicado ya no existe en el backend. Revisa la release en el panel admin.'],
    ['descarga fallo: [url] 500 Internal Server Error', 'No se pudo descargar un archivo necesario. Revisa tu conexión e intenta de nuevo.'],
    ['installer neoforge fallo: Exception in thread "main"', 'No se pudo instalar el loader de esta instancia. Intenta preparar la instancia otra vez.'],
    ['perfil de loader no encontrado: neoforge-21.1.77', 'La versión del loader no está disponible para esta instancia.'],
    ['Java 21 requerido para esta instancia. Detectadas: /usr/bin/java usa Java 17. Descarga automatica fallo: archivo corrupto', 'Esta instancia necesita Java 21. Selecciona una instalación compatible en ajustes.'],
    ['JAVA\t17\nREQUERIDO', 'Esta instancia necesita Java 17. Selecciona una instalación compatible en ajustes.'],
    ['java requerido para esta instancia', 'Esta instancia necesita una versión de Java compatible. Revísalo en ajustes.'],
    ['el manifest activa Motor Quillon pero no trae su paquete', 'No se pudo verificar la configuración de la instancia.'],
    // the refused id comes first: it is outside text and may look like any other rule's words
    ['id de instalacion invalido: ../x', INVALID_ID],
    ['id de instalacion invalido: {"error":"401 Forbidden timeout"}', INVALID_ID],
    ['[modpack] id de instalacion invalido: a b', INVALID_ID],
    // the refused local source comes first too: its path may hold any other rule's words
    ['origen local no es un archivo: /dev/zero', LOCAL_NOT_FILE],
    ['origen local no es un archivo: /tmp/404/download/checksum invalido', LOCAL_NOT_FILE],
    // a refused loader version too: the version is outside text
    ['version de loader invalida: ../47.3.0', INVALID_LOADER_VERSION],
    ['version de loader invalida: 404/download/timeout', INVALID_LOADER_VERSION],
    // a link in the game folder, also inside a modpack's text; the name is outside text
    ['Un enlace simbólico de la carpeta del juego no lleva a una carpeta: shaderpacks', linkSentence('folder', 'shaderpacks')],
    ['[modpack] Un enlace simbólico de la carpeta del juego no lleva a una carpeta: config/404/checksum invalido', linkSentence('folder', 'config/404/checksum invalido')],
    ['no se pudo escribir: hay un enlace simbolico', PREPARE_FALLBACK],
    ['Id De Instalacion Invalido: x', PREPARE_FALLBACK],
    ['instance uuid requerido', PREPARE_FALLBACK],
    ['', PREPARE_FALLBACK],
  ])('%j', (text, expected) => {
    expect(friendlyPrepareError(text)).toBe(expected);
  });
});

describe('friendlyLaunchError', () => {
  it.each([
    ['error trying to connect: tcp connect error: Connection refused (os error 111)', CONNECTION],
    ['[modpack-manual] Descarga a mano 2 archivos', MODPACK_MANUAL_MISSING],
    ['El servidor de juego no se encuentra disponible ahora', 'El servidor de juego no se encuentra disponible ahora'],
    ['operation timed out', 'No se pudo conectar con el servidor. El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.'],
    ['socket timeout while joining', 'No se pudo conectar con el servidor. El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.'],
    ['premium_required', PREMIUM],
    [`${EARLY_EXIT}Mod ID: 'sodium' requires 'fabric-api'`, 'Minecraft se cerró porque faltan mods o hay dependencias incompatibles.'],
    [`${EARLY_EXIT}Missing or unsupported mandatory dependencies:`, 'Minecraft se cerró porque faltan mods o hay dependencias incompatibles.'],
    [`${EARLY_EXIT}java.lang.module.ResolutionException: Modules a and b export package x`, 'Minecraft se cerró por un conflicto entre mods o librerías.'],
    [`${EARLY_EXIT}DuplicateModsFoundException`, 'Minecraft se cerró por un conflicto entre mods o librerías.'],
    [`${EARLY_EXIT}java.lang.NOCLASSDEFFOUNDERROR: net/minecraft/client/Main`, 'Minecraft se cerró porque falta una clase de un mod o loader.'],
    [`${EARLY_EXIT}ClassNotFoundException: cpw.mods.bootstraplauncher`, 'Minecraft se cerró porque falta una clase de un mod o loader.'],
    [`${EARLY_EXIT}AuthenticationException: InvalidCredentials`, 'Minecraft no pudo validar tu sesión. Cierra sesión e inicia nuevamente.'],
    // the general 401 rule runs first, so the game's "status: 401" gets the general sentence
    [`${EARLY_EXIT}Status: 401`, UNAUTHORIZED],
    ['Minecraft se cerro al iniciar (exit code: 0xc0000005). Log: /l/launch.log', 'Minecraft se cerró al iniciar. Revisa los logs para ver el detalle técnico.'],
    ['Java 17 requerido para esta instancia. No se encontro ninguna instalacion Java valida. Descarga automatica fallo: x', 'Esta instancia necesita Java 17. Selecciona una instalación compatible en ajustes.'],
    ['no se pudo iniciar Java: No such file or directory (os error 2)', 'No se pudo abrir Java. Revisa la instalación seleccionada en ajustes.'],
    ['descarga Java fallo: corrupt archive', JAVA_DOWNLOAD],
    ['no hay libraries descargadas; prepara la instancia otra vez', 'La instancia está incompleta. Prepara la instancia otra vez.'],
    ['client jar no existe; prepara la instancia otra vez', 'La instancia está incompleta. Prepara la instancia otra vez.'],
    ['El archivo esta siendo utilizado por otro proceso (os error 32)', 'Un archivo de la instancia está en uso. Cierra Minecraft e intenta de nuevo.'],
    ['id de instalacion invalido: quillon rpg', INVALID_ID],
    ['id de instalacion invalido: premium_required socket timeout', INVALID_ID],
    ['origen local no es un archivo: /srv/packs/connection refused', LOCAL_NOT_FILE],
    ['perfil Forge sin id; prepara la instancia otra vez', PROFILE_WITHOUT_ID],
    ['perfil NeoForge con id invalido; prepara la instancia otra vez', PROFILE_WITHOUT_ID],
    ['perfil NeoForge no encontrado en metadata; prepara la instancia otra vez', 'La instancia está incompleta. Prepara la instancia otra vez.'],
    ['Minecraft 1.16.5 no es compatible con Quillon Launcher: solo se pueden jugar las versiones 1.19 y posteriores', UNSUPPORTED_VERSION],
    ['Minecraft 403 connection refused no es compatible con Quillon Launcher: solo se pueden jugar las versiones 1.19 y posteriores', UNSUPPORTED_VERSION],
    [
      'Java 21 requerido para esta instancia. No se encontro ninguna instalacion Java valida. Descarga automatica fallo: x',
      'Esta instancia necesita Java 21. Selecciona una instalación compatible en ajustes.',
    ],
    ['sesion Minecraft no cacheada; fallo al renovarla: refresh token no disponible', LAUNCH_FALLBACK],
    ['', LAUNCH_FALLBACK],
  ])('%j', (text, expected) => {
    expect(friendlyLaunchError(text)).toBe(expected);
  });
});

describe('the refused installation id', () => {
  it('has English and French sentences', () => {
    expect(EN[INVALID_ID]).toBe('This instance has an invalid identifier. Refresh the instance list.');
    expect(FR[INVALID_ID]).toBe('Cette instance a un identifiant non valide. Actualise la liste des instances.');
  });
});

describe('a link of the game folder that could not be written through', () => {
  // Each row: the core's text and the name after it (as the core gives it, never translated nor cut). The
  // sentence is the same bare, after each prefix the core puts before it, and in the install state; at a
  // launch it also says that the game did not start.
  it.each<[string, LinkKind, string]>([
    ['a linked folder leading nowhere', 'folder', 'shaderpacks'],
    ['a nested linked folder', 'folder', 'config/defaultoptions'],
    ['a linked file leading nowhere', 'file', 'options.txt'],
    ['a nested linked file', 'file', 'config/defaultoptions/keybindings.txt'],
    ["the launcher's packwiz folder linked", 'launcherFolder', '.packwiz'],
    ["the launcher's updater folder linked", 'launcherFolder', 'quillon-updater'],
    ['blanks, accents and separators', 'folder', 'Mis packs/Texturas de año'],
    ['quotes and markup', 'file', 'resourcepacks/Pack «ES» & <i>x #1.zip'],
    ["another rule's words", 'folder', 'config/404 timeout checksum invalido/no space/premium_required'],
    ['refusal texts of other rules', 'file', 'id de instalacion invalido: origen local no es un archivo: version de loader invalida: x'],
    ["another link text: the first one decides", 'file', 'a/Un enlace simbólico de la carpeta del juego no lleva a una carpeta: mods'],
    ['an interface text', 'launcherFolder', 'Ajustes'],
    ['a leading blank', 'folder', ' mods'],
  ])('%s', (_case, kind, name) => {
    const core = `${LINK_TEXTS[kind]}${name}`;
    const prepared = linkSentence(kind, name);
    const launched = linkSentence(kind, name, true);
    for (const prefix of ['', '[modpack] ', '[modpack] No se pudo reemplazar x: ', 'Error al actualizar el modpack: ']) {
      expect(friendlyPrepareError(`${prefix}${core}`)).toBe(prepared);
      expect(friendlyInstallStateError(`Error preparando instancia: ${prefix}${core}`)).toBe(prepared);
      expect(friendlyLaunchError(`${prefix}${core}`)).toBe(launched);
    }
    expect(friendlyInstallStateError(`[modpack] ${core}`)).toBe(prepared);
    expect(friendlyModpackError(`[modpack] ${core}`)).toBe(prepared);
  });

  it('names the link without the white space after it, on every path alike', () => {
    const core = `${LINK_TEXTS.folder}mods \n`;
    expect(friendlyPrepareError(core)).toBe(linkSentence('folder', 'mods'));
    expect(friendlyLaunchError(core)).toBe(linkSentence('folder', 'mods', true));
    expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(linkSentence('folder', 'mods'));
    expect(friendlyModpackError(`[modpack] ${core}`)).toBe(linkSentence('folder', 'mods'));
  });

  it('names nothing when the core text names nothing, and leaves the text to the other rules', () => {
    for (const core of Object.values(LINK_TEXTS)) {
      expect(friendlyPrepareError(core)).toBe(PREPARE_FALLBACK);
      expect(friendlyPrepareError(`${core}  `)).toBe(PREPARE_FALLBACK);
      expect(friendlyLaunchError(core)).toBe(LAUNCH_FALLBACK);
      expect(friendlyModpackError(`[modpack] ${core}`)).toBe(MODPACK_FAILED);
    }
  });

  // What the player reads in each language: the fixed parts from the tables, the name between the language's
  // quotes (French with no-break spaces inside them and before the colon).
  it.each<[string, LinkKind, string, boolean, string, string, string]>([
    [
      'a folder, prepared',
      'folder',
      'shaderpacks',
      false,
      'El modpack no se actualizó: el enlace simbólico «shaderpacks» de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.',
      'The modpack was not updated: the symbolic link “shaderpacks” in the game folder does not lead to a folder. Make it lead to a folder that exists, or replace it with a normal folder.',
      "Le modpack n'a pas été mis à jour\u00a0: le lien symbolique «\u00a0shaderpacks\u00a0» du dossier du jeu ne mène à aucun dossier. Fais-le mener à un dossier qui existe, ou remplace-le par un dossier normal.",
    ],
    [
      'a folder, at a launch',
      'folder',
      'config/defaultoptions',
      true,
      'El modpack no se actualizó y el juego no se inició: el enlace simbólico «config/defaultoptions» de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.',
      'The modpack was not updated and the game did not start: the symbolic link “config/defaultoptions” in the game folder does not lead to a folder. Make it lead to a folder that exists, or replace it with a normal folder.',
      "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le lien symbolique «\u00a0config/defaultoptions\u00a0» du dossier du jeu ne mène à aucun dossier. Fais-le mener à un dossier qui existe, ou remplace-le par un dossier normal.",
    ],
    [
      'a file, prepared',
      'file',
      'options.txt',
      false,
      'El modpack no se actualizó: el enlace simbólico «options.txt» de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.',
      'The modpack was not updated: the symbolic link “options.txt” in the game folder does not lead to a file. Make it lead to a file that exists, or replace it with a normal file.',
      "Le modpack n'a pas été mis à jour\u00a0: le lien symbolique «\u00a0options.txt\u00a0» du dossier du jeu ne mène à aucun fichier. Fais-le mener à un fichier qui existe, ou remplace-le par un fichier normal.",
    ],
    [
      'a file, at a launch',
      'file',
      'options.txt',
      true,
      'El modpack no se actualizó y el juego no se inició: el enlace simbólico «options.txt» de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.',
      'The modpack was not updated and the game did not start: the symbolic link “options.txt” in the game folder does not lead to a file. Make it lead to a file that exists, or replace it with a normal file.',
      "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le lien symbolique «\u00a0options.txt\u00a0» du dossier du jeu ne mène à aucun fichier. Fais-le mener à un fichier qui existe, ou remplace-le par un fichier normal.",
    ],
    [
      "the launcher's own folder, prepared",
      'launcherFolder',
      '.packwiz',
      false,
      'El modpack no se actualizó: el enlace simbólico «.packwiz» de la carpeta del juego ocupa el lugar de una carpeta que el launcher usa para sus propios archivos. Cámbialo por una carpeta normal.',
      'The modpack was not updated: the symbolic link “.packwiz” in the game folder takes the place of a folder the launcher uses for its own files. Replace it with a normal folder.',
      "Le modpack n'a pas été mis à jour\u00a0: le lien symbolique «\u00a0.packwiz\u00a0» du dossier du jeu prend la place d'un dossier que le launcher utilise pour ses propres fichiers. Remplace-le par un dossier normal.",
    ],
    [
      "the launcher's own folder, at a launch",
      'launcherFolder',
      'quillon-updater',
      true,
      'El modpack no se actualizó y el juego no se inició: el enlace simbólico «quillon-updater» de la carpeta del juego ocupa el lugar de una carpeta que el launcher usa para sus propios archivos. Cámbialo por una carpeta normal.',
      'The modpack was not updated and the game did not start: the symbolic link “quillon-updater” in the game folder takes the place of a folder the launcher uses for its own files. Replace it with a normal folder.',
      "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le lien symbolique «\u00a0quillon-updater\u00a0» du dossier du jeu prend la place d'un dossier que le launcher utilise pour ses propres fichiers. Remplace-le par un dossier normal.",
    ],
  ])('%s reads the same in Spanish, English and French', (_case, kind, name, atLaunch, spanish, english, french) => {
    const core = `${LINK_TEXTS[kind]}${name}`;
    const sentence = atLaunch ? friendlyLaunchError(core) : friendlyPrepareError(core);
    expect(sentence).toBe(spanish);
    // As the translator draws the pieces: each text node looked up whole in the language's table.
    const drawn = (language: string, table: Readonly<Record<string, string>> | undefined) =>
      installMessagePieces(sentence, language)
        .map((piece) => (table && Object.prototype.hasOwnProperty.call(table, piece) ? table[piece] : piece))
        .join('');
    expect(drawn('es', undefined)).toBe(spanish);
    expect(drawn('en', EN)).toBe(english);
    expect(drawn('fr', FR)).toBe(french);
  });

  it('is drawn as the fixed start, the quoted name and the fixed end, the name never looked up', () => {
    const sentence = friendlyLaunchError(`${LINK_TEXTS.launcherFolder}Ajustes`);
    expect(installMessagePieces(sentence)).toEqual([LINK_SENTENCE_START_AT_LAUNCH, '«Ajustes»', LINK_SENTENCE_ENDS.launcherFolder]);
    expect(installMessagePieces(sentence, 'en')[1]).toBe('“Ajustes”');
    expect(installMessagePieces(sentence, 'fr')[1]).toBe('«\u00a0Ajustes\u00a0»');
    for (const language of ['es', 'en', 'fr']) {
      const name = installMessagePieces(sentence, language)[1];
      for (const table of [EN, FR]) expect(Object.prototype.hasOwnProperty.call(table, name)).toBe(false);
    }
    // a name that holds the quotes and the fixed texts themselves is still drawn whole
    const tricky = `«x» de la carpeta del juego no lleva a ninguna carpeta. ${LINK_SENTENCE_START}»`;
    const pieces = installMessagePieces(friendlyPrepareError(`${LINK_TEXTS.folder}${tricky}`), 'en');
    expect(pieces).toEqual([LINK_SENTENCE_START, `“${tricky}”`, LINK_SENTENCE_ENDS.folder]);
  });

  it('leaves a text that only looks like the sentence in one piece', () => {
    for (const text of [
      `${LINK_SENTENCE_START}shaderpacks${LINK_SENTENCE_ENDS.folder}`,
      `${LINK_SENTENCE_START}«»${LINK_SENTENCE_ENDS.folder}`,
      `${LINK_SENTENCE_START}«shaderpacks» de la carpeta del juego.`,
    ]) {
      expect(installMessagePieces(text, 'en')).toEqual([text]);
    }
  });
});

describe('the game folder, a full or read-only drive behind a link, and the option steps', () => {
  // The core's texts, each followed by the name it concerns.
  const GAME_FOLDER = 'La carpeta del juego es un enlace simbólico que no lleva a una carpeta: ';
  const DISK_FULL = 'No hay espacio suficiente en el disco al que lleva un enlace simbólico de la carpeta del juego: ';
  const READ_ONLY = 'El disco al que lleva un enlace simbólico de la carpeta del juego es de solo lectura: ';
  const OPTIONS = 'Error aplicando las opciones del juego: ';
  const GAME_FOLDER_END =
    ' es un enlace simbólico que no lleva a ninguna carpeta, quizá porque el disco al que lleva no está conectado. Conecta ese disco, haz que el enlace lleve a una carpeta que exista o cámbialo por una carpeta normal.';
  const FULL_END = ' de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.';
  const READ_ONLY_SENTENCE = (name: string) =>
    `No se pudo escribir en el disco al que lleva el enlace simbólico «${name}» de la carpeta del juego porque es de solo lectura. Haz que se pueda escribir en ese disco, o que el enlace lleve a otra carpeta, e intenta de nuevo.`;
  const FULL_FOR = {
    modpack: 'No hay espacio suficiente para descargar el modpack en el disco al que lleva el enlace simbólico ',
    options: 'No hay espacio suficiente para guardar las opciones del juego en el disco al que lleva el enlace simbólico ',
    preparation: 'No hay espacio suficiente para preparar la instancia en el disco al que lleva el enlace simbólico ',
  };
  type Step = keyof typeof FULL_FOR;
  // What stands before the core's text, and the step it tells.
  const PREFIXES: ReadonlyArray<[string, Step]> = [
    ['', 'preparation'],
    ['[modpack] ', 'modpack'],
    ['[modpack] no se pudo escribir archivo extraido /j/instances/a/game/mods/x.jar: ', 'modpack'],
    ['Error al actualizar el modpack: ', 'modpack'],
    [OPTIONS, 'options'],
    [`${OPTIONS}No se pudo preparar DefaultOptions: `, 'options'],
  ];
  const NAMES = [
    '/home/ana/.local/share/quillon/instances/abc_full/game',
    '/media/Disco de año/Juegos «Mine» & "x"/game',
    'mods',
    'config/defaultoptions',
    'config/404 timeout checksum invalido/no space/permission denied/premium_required',
    `a/${READ_ONLY}b`,
  ];

  it.each(NAMES)('names the game folder %s and says what to do, in every context', (name) => {
    const prepared = `La instancia no se preparó: la carpeta del juego «${name}»${GAME_FOLDER_END}`;
    const launched = `El juego no se inició: la carpeta del juego «${name}»${GAME_FOLDER_END}`;
    for (const [prefix] of PREFIXES) {
      const core = `${prefix}${GAME_FOLDER}${name}`;
      expect(friendlyPrepareError(core)).toBe(prepared);
      expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(prepared);
      expect(friendlyLaunchError(core)).toBe(launched);
    }
    expect(friendlyModpackError(`[modpack] ${GAME_FOLDER}${name}`)).toBe(prepared);
  });

  it.each(NAMES)('names the link %s of a full drive with the step that needed the space', (name) => {
    for (const [prefix, step] of PREFIXES) {
      const sentence = `${FULL_FOR[step]}«${name}»${FULL_END}`;
      const core = `${prefix}${DISK_FULL}${name}`;
      expect(friendlyPrepareError(core)).toBe(sentence);
      expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(sentence);
      // a full drive reads the same at a launch, as a plain folder's does
      expect(friendlyLaunchError(core)).toBe(sentence);
    }
    expect(friendlyModpackError(`[modpack] ${DISK_FULL}${name}`)).toBe(`${FULL_FOR.modpack}«${name}»${FULL_END}`);
  });

  it.each(NAMES)('names the link %s of a read-only drive in every context', (name) => {
    for (const [prefix] of PREFIXES) {
      const core = `${prefix}${READ_ONLY}${name}`;
      expect(friendlyPrepareError(core)).toBe(READ_ONLY_SENTENCE(name));
      expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(READ_ONLY_SENTENCE(name));
      expect(friendlyLaunchError(core)).toBe(READ_ONLY_SENTENCE(name));
    }
    expect(friendlyModpackError(`[modpack] ${READ_ONLY}${name}`)).toBe(READ_ONLY_SENTENCE(name));
  });

  it('says that the game options, not the modpack, were not applied through a link of the option steps', () => {
    for (const [kind, name] of [
      ['folder', 'config/defaultoptions'],
      ['file', 'options.txt'],
    ] as const) {
      for (const core of [`${OPTIONS}${LINK_TEXTS[kind]}${name}`, `${OPTIONS}No se pudo preparar DefaultOptions: ${LINK_TEXTS[kind]}${name}`]) {
        expect(friendlyPrepareError(core)).toBe(`Las opciones del juego no se aplicaron: el enlace simbólico «${name}»${LINK_ENDS[kind]}`);
        expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(friendlyPrepareError(core));
        expect(friendlyLaunchError(core)).toBe(
          `Las opciones del juego no se aplicaron y el juego no se inició: el enlace simbólico «${name}»${LINK_ENDS[kind]}`,
        );
      }
      // the modpack's own link failures read as they did
      expect(friendlyPrepareError(`[modpack] ${LINK_TEXTS[kind]}${name}`)).toBe(linkSentence(kind, name));
      expect(friendlyLaunchError(`Error al actualizar el modpack: ${LINK_TEXTS[kind]}${name}`)).toBe(linkSentence(kind, name, true));
    }
  });

  it("gives a plain folder that cannot be written the folder's sentence, never 'try again'", () => {
    const LAUNCHER_FOLDER = 'El sistema no permitió escribir en la carpeta del launcher. Revisa los permisos de la carpeta.';
    for (const system of ['Read-only file system (os error 30)', 'Permission denied (os error 13)']) {
      expect(friendlyPrepareError(system)).toBe(LAUNCHER_FOLDER);
      expect(friendlyPrepareError(`[modpack] ${system}`)).toBe(INSTANCE_FOLDER_WRITE);
      expect(friendlyModpackError(`[modpack] ${system}`)).toBe(INSTANCE_FOLDER_WRITE);
      expect(friendlyLaunchError(`Error al actualizar el modpack: ${system}`)).toBe(INSTANCE_FOLDER_WRITE);
      expect(friendlyLaunchError(`${OPTIONS}No se pudo aplicar el preajuste de teclas: ${system}`)).toBe(INSTANCE_FOLDER_WRITE);
      expect(friendlyInstallStateError(`Error preparando instancia: ${OPTIONS}No se pudo crear options.txt: ${system}`)).toBe(
        LAUNCHER_FOLDER,
      );
    }
  });

  it('says that the game options were not applied when nothing else names the fault', () => {
    const core = `${OPTIONS}el contenido no es texto UTF-8 valido`;
    expect(friendlyPrepareError(core)).toBe(OPTIONS_FAILED);
    expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(OPTIONS_FAILED);
    expect(friendlyLaunchError(core)).toBe(OPTIONS_FAILED);
    expect(EN[OPTIONS_FAILED]).toBe("The instance's game options could not be applied. Try again.");
    expect(FR[OPTIONS_FAILED]).toBe("Les options du jeu de l'instance n'ont pas pu être appliquées. Réessaie.");
  });

  // What the player reads in each language: the fixed parts from the tables, the name between the language's
  // quotes, never looked up.
  it.each<[string, string, boolean, string, string, string]>([
    [
      `${GAME_FOLDER}/media/Disco/game`,
      'prepared',
      false,
      'La instancia no se preparó: la carpeta del juego «/media/Disco/game» es un enlace simbólico que no lleva a ninguna carpeta, quizá porque el disco al que lleva no está conectado. Conecta ese disco, haz que el enlace lleve a una carpeta que exista o cámbialo por una carpeta normal.',
      'The instance was not prepared: the game folder “/media/Disco/game” is a symbolic link that does not lead to a folder, perhaps because the drive it leads to is not plugged in. Plug that drive in, make the link lead to a folder that exists, or replace it with a normal folder.',
      "L'instance n'a pas été préparée\u00a0: le dossier du jeu «\u00a0/media/Disco/game\u00a0» est un lien symbolique qui ne mène à aucun dossier, peut-être parce que le disque auquel il mène n'est pas branché. Branche ce disque, fais mener le lien à un dossier qui existe, ou remplace-le par un dossier normal.",
    ],
    [
      `${GAME_FOLDER}/media/Disco/game`,
      'launched',
      true,
      'El juego no se inició: la carpeta del juego «/media/Disco/game» es un enlace simbólico que no lleva a ninguna carpeta, quizá porque el disco al que lleva no está conectado. Conecta ese disco, haz que el enlace lleve a una carpeta que exista o cámbialo por una carpeta normal.',
      'The game did not start: the game folder “/media/Disco/game” is a symbolic link that does not lead to a folder, perhaps because the drive it leads to is not plugged in. Plug that drive in, make the link lead to a folder that exists, or replace it with a normal folder.',
      "Le jeu n'a pas démarré\u00a0: le dossier du jeu «\u00a0/media/Disco/game\u00a0» est un lien symbolique qui ne mène à aucun dossier, peut-être parce que le disque auquel il mène n'est pas branché. Branche ce disque, fais mener le lien à un dossier qui existe, ou remplace-le par un dossier normal.",
    ],
    [
      `[modpack] ${DISK_FULL}mods`,
      'a full drive, modpack',
      false,
      'No hay espacio suficiente para descargar el modpack en el disco al que lleva el enlace simbólico «mods» de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.',
      'There is not enough space to download the modpack on the drive reached through the symbolic link “mods” in the game folder. Free up space on that drive and try again.',
      "Il n'y a pas assez d'espace pour télécharger le modpack sur le disque auquel mène le lien symbolique «\u00a0mods\u00a0» du dossier du jeu. Libère de la place sur ce disque et réessaie.",
    ],
    [
      `${OPTIONS}${DISK_FULL}config`,
      'a full drive, options',
      true,
      'No hay espacio suficiente para guardar las opciones del juego en el disco al que lleva el enlace simbólico «config» de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.',
      'There is not enough space to save the game options on the drive reached through the symbolic link “config” in the game folder. Free up space on that drive and try again.',
      "Il n'y a pas assez d'espace pour enregistrer les options du jeu sur le disque auquel mène le lien symbolique «\u00a0config\u00a0» du dossier du jeu. Libère de la place sur ce disque et réessaie.",
    ],
    [
      `${DISK_FULL}resourcepacks`,
      'a full drive, preparation',
      false,
      'No hay espacio suficiente para preparar la instancia en el disco al que lleva el enlace simbólico «resourcepacks» de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.',
      'There is not enough space to prepare the instance on the drive reached through the symbolic link “resourcepacks” in the game folder. Free up space on that drive and try again.',
      "Il n'y a pas assez d'espace pour préparer l'instance sur le disque auquel mène le lien symbolique «\u00a0resourcepacks\u00a0» du dossier du jeu. Libère de la place sur ce disque et réessaie.",
    ],
    [
      `Error al actualizar el modpack: ${READ_ONLY}mods`,
      'a read-only drive',
      true,
      'No se pudo escribir en el disco al que lleva el enlace simbólico «mods» de la carpeta del juego porque es de solo lectura. Haz que se pueda escribir en ese disco, o que el enlace lleve a otra carpeta, e intenta de nuevo.',
      'Could not write to the drive reached through the symbolic link “mods” in the game folder because it is read-only. Make that drive writable, or make the link lead to another folder, and try again.',
      "Impossible d'écrire sur le disque auquel mène le lien symbolique «\u00a0mods\u00a0» du dossier du jeu, car il est en lecture seule. Rends ce disque accessible en écriture, ou fais mener le lien à un autre dossier, et réessaie.",
    ],
    [
      `${OPTIONS}${LINK_TEXTS.folder}config/defaultoptions`,
      'options, prepared',
      false,
      'Las opciones del juego no se aplicaron: el enlace simbólico «config/defaultoptions» de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.',
      'The game options were not applied: the symbolic link “config/defaultoptions” in the game folder does not lead to a folder. Make it lead to a folder that exists, or replace it with a normal folder.',
      "Les options du jeu n'ont pas été appliquées\u00a0: le lien symbolique «\u00a0config/defaultoptions\u00a0» du dossier du jeu ne mène à aucun dossier. Fais-le mener à un dossier qui existe, ou remplace-le par un dossier normal.",
    ],
    [
      `${OPTIONS}${LINK_TEXTS.file}options.txt`,
      'options, launched',
      true,
      'Las opciones del juego no se aplicaron y el juego no se inició: el enlace simbólico «options.txt» de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.',
      'The game options were not applied and the game did not start: the symbolic link “options.txt” in the game folder does not lead to a file. Make it lead to a file that exists, or replace it with a normal file.',
      "Les options du jeu n'ont pas été appliquées et le jeu n'a pas démarré\u00a0: le lien symbolique «\u00a0options.txt\u00a0» du dossier du jeu ne mène à aucun fichier. Fais-le mener à un fichier qui existe, ou remplace-le par un fichier normal.",
    ],
  ])('%s (%s) reads the same in Spanish, English and French', (core, _case, atLaunch, spanish, english, french) => {
    const sentence = atLaunch ? friendlyLaunchError(core) : friendlyPrepareError(core);
    expect(sentence).toBe(spanish);
    const drawn = (language: string, table: Readonly<Record<string, string>> | undefined) =>
      installMessagePieces(sentence, language)
        .map((piece) => (table && Object.prototype.hasOwnProperty.call(table, piece) ? table[piece] : piece))
        .join('');
    expect(installMessagePieces(sentence)).toHaveLength(3);
    expect(drawn('es', undefined)).toBe(spanish);
    expect(drawn('en', EN)).toBe(english);
    expect(drawn('fr', FR)).toBe(french);
  });

  it('draws a name that holds a fixed part whole, and names nothing when the core names nothing', () => {
    const tricky = `x${FULL_END} ${FULL_FOR.modpack}y`;
    expect(installMessagePieces(friendlyPrepareError(`[modpack] ${DISK_FULL}${tricky}`), 'en')).toEqual([
      FULL_FOR.modpack,
      `“${tricky}”`,
      FULL_END,
    ]);
    for (const core of [GAME_FOLDER, DISK_FULL, READ_ONLY]) {
      expect(friendlyPrepareError(`${core}  `)).not.toContain('«');
      expect(friendlyLaunchError(core)).not.toContain('«');
    }
  });
});

describe('a file named longer than the file system takes', () => {
  // The core's text, followed by the path as the pack or manifest wrote it.
  const TOO_LONG = 'El nombre de un archivo es demasiado largo para el sistema de archivos: ';
  const MODPACK_END = ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al equipo de QUILLON.';
  const INSTANCE_END = ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al administrador de la instancia.';
  // A 256-byte name that holds other rules' words: it is named, never read as them.
  const LONG = `mods/${'é'.repeat(100)} hash corrupto para permission denied no space ${'x'.repeat(13)}.jar`;

  it.each<[string, string, string, string]>([
    ['the versioned modpack', `[modpack] ${TOO_LONG}${LONG}`, `El modpack no se actualizó: el archivo «${LONG}»${MODPACK_END}`, `El modpack no se actualizó y el juego no se inició: el archivo «${LONG}»${MODPACK_END}`],
    ['packwiz at a launch', `Error al actualizar el modpack: ${TOO_LONG}${LONG}`, `El modpack no se actualizó: el archivo «${LONG}»${MODPACK_END}`, `El modpack no se actualizó y el juego no se inició: el archivo «${LONG}»${MODPACK_END}`],
    ["the instance's own files", `${TOO_LONG}config/${LONG}`, `La instancia no se preparó: el archivo «config/${LONG}»${INSTANCE_END}`, `El juego no se inició: el archivo «config/${LONG}»${INSTANCE_END}`],
    ["a package's entry", `no se pudo escribir archivo extraido /j/x: ${TOO_LONG}resourcepacks/a.zip`, `La instancia no se preparó: el archivo «resourcepacks/a.zip»${INSTANCE_END}`, `El juego no se inició: el archivo «resourcepacks/a.zip»${INSTANCE_END}`],
  ])('%s: names the file and who can mend it', (_case, core, prepared, launched) => {
    expect(friendlyPrepareError(core)).toBe(prepared);
    expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(prepared);
    expect(friendlyLaunchError(core)).toBe(launched);
  });

  it.each<[string, string, string, string]>([
    [
      `[modpack] ${TOO_LONG}mods/a.jar`,
      'El modpack no se actualizó y el juego no se inició: el archivo «mods/a.jar» tiene un nombre demasiado largo para el sistema de archivos. Avisa al equipo de QUILLON.',
      'The modpack was not updated and the game did not start: the file “mods/a.jar” has a name too long for the file system. Tell the QUILLON team.',
      "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le fichier «\u00a0mods/a.jar\u00a0» a un nom trop long pour le système de fichiers. Préviens l'équipe QUILLON.",
    ],
    [
      `${TOO_LONG}config/a.txt`,
      'El juego no se inició: el archivo «config/a.txt» tiene un nombre demasiado largo para el sistema de archivos. Avisa al administrador de la instancia.',
      'The game did not start: the file “config/a.txt” has a name too long for the file system. Tell the instance administrator.',
      "Le jeu n'a pas démarré\u00a0: le fichier «\u00a0config/a.txt\u00a0» a un nom trop long pour le système de fichiers. Préviens l'administrateur de l'instance.",
    ],
  ])('%s at a launch reads the same in Spanish, English and French', (core, spanish, english, french) => {
    const sentence = friendlyLaunchError(core);
    expect(sentence).toBe(spanish);
    const drawn = (language: string, table: Readonly<Record<string, string>>) =>
      installMessagePieces(sentence, language)
        .map((piece) => (Object.prototype.hasOwnProperty.call(table, piece) ? table[piece] : piece))
        .join('');
    expect(installMessagePieces(sentence)).toHaveLength(3);
    expect(drawn('en', EN)).toBe(english);
    expect(drawn('fr', FR)).toBe(french);
  });
});

describe('a file whose path is longer than the file system takes', () => {
  // The core's text, followed by the path cut around "…" (start and end, each a hundred bytes or so).
  const TOO_LONG = 'La ruta de un archivo es demasiado larga para el sistema de archivos: ';
  const MODPACK_END = ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al equipo de QUILLON.';
  const INSTANCE_END = ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al administrador de la instancia.';
  // A cut path whose names hold other rules' words and the name-too-long text itself: named, never read as them.
  const CUT = `config/${'a/'.repeat(45)}…/a/no se pudo conectar El nombre de un archivo es demasiado largo para el sistema de archivos: x/a.cfg`;

  it.each<[string, string, string, string]>([
    ['the versioned modpack', `[modpack] ${TOO_LONG}${CUT}`, `El modpack no se actualizó: el archivo «${CUT}»${MODPACK_END}`, `El modpack no se actualizó y el juego no se inició: el archivo «${CUT}»${MODPACK_END}`],
    ['packwiz at a launch', `Error al actualizar el modpack: ${TOO_LONG}${CUT}`, `El modpack no se actualizó: el archivo «${CUT}»${MODPACK_END}`, `El modpack no se actualizó y el juego no se inició: el archivo «${CUT}»${MODPACK_END}`],
    ["a package's entry", `${TOO_LONG}resourcepacks/${CUT}`, `La instancia no se preparó: el archivo «resourcepacks/${CUT}»${INSTANCE_END}`, `El juego no se inició: el archivo «resourcepacks/${CUT}»${INSTANCE_END}`],
  ])('%s: names the file and who can mend it', (_case, core, prepared, launched) => {
    expect(friendlyPrepareError(core)).toBe(prepared);
    expect(friendlyInstallStateError(`Error preparando instancia: ${core}`)).toBe(prepared);
    expect(friendlyLaunchError(core)).toBe(launched);
  });

  it('reads the same in Spanish, English and French, in three pieces', () => {
    const sentence = friendlyLaunchError(`[modpack] ${TOO_LONG}config/a/…/a/x.cfg`);
    expect(sentence).toBe(
      'El modpack no se actualizó y el juego no se inició: el archivo «config/a/…/a/x.cfg» tiene una ruta demasiado larga para el sistema de archivos. Avisa al equipo de QUILLON.',
    );
    const drawn = (language: string, table: Readonly<Record<string, string>>) =>
      installMessagePieces(sentence, language)
        .map((piece) => (Object.prototype.hasOwnProperty.call(table, piece) ? table[piece] : piece))
        .join('');
    expect(installMessagePieces(sentence)).toHaveLength(3);
    expect(drawn('en', EN)).toBe(
      'The modpack was not updated and the game did not start: the file “config/a/…/a/x.cfg” has a path too long for the file system. Tell the QUILLON team.',
    );
    expect(drawn('fr', FR)).toBe(
      "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le fichier «\u00a0config/a/…/a/x.cfg\u00a0» a un chemin trop long pour le système de fichiers. Préviens l'équipe QUILLON.",
    );
  });
});

describe('the refused loader version', () => {
  it('has English and French sentences', () => {
    expect(EN[INVALID_LOADER_VERSION]).toBe('The loader version of this instance is not valid. Tell the instance administrator.');
    expect(FR[INVALID_LOADER_VERSION]).toBe(
      "La version du loader de cette instance n'est pas valide. Préviens l'administrateur de l'instance.",
    );
  });
});

describe('the refused local source', () => {
  it('has English and French sentences', () => {
    expect(EN[LOCAL_NOT_FILE]).toBe(
      'A file of the instance points to a local source that is not a file. Tell the instance administrator.',
    );
    expect(FR[LOCAL_NOT_FILE]).toBe(
      "Un fichier de l'instance pointe vers une source locale qui n'est pas un fichier. Préviens l'administrateur de l'instance.",
    );
  });
});

describe('the launch texts of the command line', () => {
  it('have English and French sentences', () => {
    expect(EN[PROFILE_WITHOUT_ID]).toBe("This instance's loader profile is incomplete. Prepare the instance again.");
    expect(FR[PROFILE_WITHOUT_ID]).toBe("Le profil du loader de cette instance est incomplet. Prépare l'instance à nouveau.");
    for (const loader of ['Forge', 'NeoForge']) {
      const text = `El instalador de ${loader} dejó un perfil incompleto. Prepara la instancia otra vez.`;
      expect(EN[text]).toBe(`The ${loader} installer left an incomplete profile. Prepare the instance again.`);
      expect(FR[text]).toBe(`L'installateur de ${loader} a laissé un profil incomplet. Prépare l'instance à nouveau.`);
    }
    expect(EN[UNSUPPORTED_VERSION]).toBe('This Minecraft version is not supported by Quillon Launcher. Only versions 1.19 and later can be played.');
    expect(FR[UNSUPPORTED_VERSION]).toBe(
      "Cette version de Minecraft n'est pas prise en charge par Quillon Launcher. Seules les versions 1.19 et ultérieures peuvent être jouées.",
    );
  });
});

describe("the core's transport wording", () => {
  const PREPARE_CONNECTION = 'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.';
  it.each([
    // the claim of an access code offline; the address carries digits that other rules read as statuses
    [friendlyBackendError, 'error sending request for url (https://api.example.test:4030/v1/instances/claim)', CONNECTION],
    [friendlyBackendError, 'backend rechazo codigo de instancia: error sending request for url (https://api.example.test/claim): client error (Connect)', CONNECTION],
    [friendlyBackendError, 'Error Sending Request For URL (https://x.test/v1/social/me): operation timed out', CONNECTION],
    [friendlyBackendError, 'error reading response body for url (https://api.example.test/v1/news): no progress for 30000 ms', CONNECTION],
    [friendlyLaunchError, 'error sending request for url (https://api.example.test/v1/instances/quillon-rpg/access)', CONNECTION],
    // a preparation keeps its own sentences: the download of Java, the connection during the preparation
    [friendlyPrepareError, 'descarga Java fallo: error sending request for url (https://api.adoptium.net/v3/binary/latest/21)', JAVA_DOWNLOAD],
    [friendlyPrepareError, 'descarga fallo: error sending request for url (https://piston-data.example.test/404/client.jar)', PREPARE_CONNECTION],
    [friendlyPrepareError, 'error sending request for url (https://api.example.test/manifest): connection refused', PREPARE_CONNECTION],
    // the modpack step's own download gets the modpack's sentence
    [friendlyPrepareError, '[modpack] error sending request for url (https://cdn.example.test/mod.jar)', MODPACK_DOWNLOAD_FAILED],
  ])('%o %j', (classify, text, expected) => {
    const shown = classify(text);
    expect(shown).toBe(expected);
  });

  it('becomes sentences that have English and French forms', () => {
    for (const sentence of [CONNECTION, PREPARE_CONNECTION, JAVA_DOWNLOAD]) {
      expect(EN[sentence]).toMatch(/\w/);
      expect(FR[sentence]).toMatch(/\w/);
      expect(EN[sentence]).not.toBe(sentence);
    }
  });
});

describe('a download step that is too slow', () => {
  const TOO_SLOW = 'La descarga es demasiado lenta: tu conexión no llegó a 4 KiB/s durante un minuto. Revisa tu conexión e intenta de nuevo.';
  const FLOOR = 'la descarga es demasiado lenta: menos de 4 KiB/s durante 60 s';
  it.each([
    // a modpack's text: the sentence wins over the marker, which would show the core's text as it is
    [friendlyPrepareError, `[modpack] No se pudo descargar mods/a.jar: ${FLOOR}`],
    [friendlyLaunchError, `[modpack] No se pudo descargar paquete base: ${FLOOR}`],
    [friendlyBackendError, `[modpack] MRPACK: ${FLOOR}`],
    // game files and the Java download keep no sentence of their own for it, whatever the address holds
    [friendlyPrepareError, `descarga binaria fallo: ${FLOOR}`],
    [friendlyPrepareError, `descarga Java fallo: ${FLOOR}`],
    [friendlyLaunchError, `error leyendo bytes de https://cdn.example.test/404/timeout/a.jar: ${FLOOR}`],
  ])('%o %j', (classify, text) => {
    expect(classify(text)).toBe(TOO_SLOW);
  });

  it('leaves a silent server to its own rules', () => {
    expect(friendlyPrepareError('[modpack] No se pudo descargar mods/a.jar: la descarga se quedó sin respuesta')).toBe(
      MODPACK_DOWNLOAD_FAILED,
    );
  });

  it('has English and French sentences', () => {
    expect(EN[TOO_SLOW]).toBe(
      'The download is too slow: your connection stayed under 4 KiB/s for a minute. Check your connection and try again.',
    );
    expect(FR[TOO_SLOW]).toBe(
      'Le téléchargement est trop lent : ta connexion est restée sous 4 Kio/s pendant une minute. Vérifie ta connexion et réessaie.',
    );
  });
});

describe('a download step that found the disk full', () => {
  const DISK = 'No hay espacio suficiente en el disco: ';
  const DATA = '/home/ana/.local/share/quillon-launcher/client/data';
  const CACHE = '/home/ana/.cache/quillon-launcher/client/cache';
  // Each place of the core that gives the full disk's text, as it reaches the interface, with the sentence.
  it.each([
    // the versioned modpack's downloads and its .mrpack, behind the modpack's marker
    ['modpack objects', friendlyPrepareError, `[modpack] ${DISK}${DATA}/instances/quillon-rpg/modpack/descargas/objetos`, DISK_FULL_MODPACK],
    ['modpack objects, at play', friendlyLaunchError, `[modpack] ${DISK}${DATA}/instances/quillon-rpg/modpack/descargas/objetos`, DISK_FULL_MODPACK],
    ['modpack objects, as a back-end text', friendlyBackendError, `[modpack] ${DISK}${DATA}/instances/x/modpack/descargas/partes`, DISK_FULL_MODPACK],
    ['modpack objects, a recorded failure', friendlyInstallStateError, `[modpack] ${DISK}${DATA}/instances/x/modpack/descargas`, DISK_FULL_MODPACK],
    // a packwiz run's pack files, behind the launch's packwiz prefix
    ['packwiz pack files', friendlyLaunchError, `Error al actualizar el modpack: ${DISK}${DATA}/instances/x/game/mods`, DISK_FULL_MODPACK],
    // the preparation's own downloads answer the text alone
    ['asset objects', friendlyPrepareError, `${DISK}${DATA}/assets/objects/ab`, DISK_FULL_DURING_DOWNLOAD],
    ['libraries', friendlyPrepareError, `${DISK}${DATA}/libraries/org/ow2/asm/asm/9.6`, DISK_FULL_DURING_DOWNLOAD],
    ['the instance file sync', friendlyInstallStateError, `Error preparando instancia: ${DISK}${DATA}/instances/x/game/config`, DISK_FULL_DURING_DOWNLOAD],
    ['the sync package ZIP', friendlyPrepareError, `${DISK}${CACHE}/packages`, DISK_FULL_DURING_DOWNLOAD],
    ['a game folder of its own called cache/runtimes', friendlyPrepareError, `${DISK}${DATA}/instances/x/game/cache/runtimes`, DISK_FULL_DURING_DOWNLOAD],
    ['game files at play', friendlyLaunchError, `${DISK}${DATA}/versions/1.20.1`, DISK_FULL_DURING_DOWNLOAD],
    // the managed Java runtime's archive: alone from the preparation, quoted by the launch
    ['the Java runtime, preparing', friendlyPrepareError, `${DISK}${CACHE}/runtimes`, DISK_FULL_JAVA],
    ['the Java runtime, a recorded failure', friendlyInstallStateError, `Error preparando instancia: ${DISK}${CACHE}/runtimes`, DISK_FULL_JAVA],
    ['the Java runtime under a home of its own', friendlyPrepareError, `${DISK}/srv/quillon home/cache/runtimes`, DISK_FULL_JAVA],
    [
      'the Java runtime, at play',
      friendlyLaunchError,
      `Java 21 requerido para esta instancia. /usr/bin/java usa Java 17 Descarga automatica fallo: ${DISK}${CACHE}/runtimes`,
      DISK_FULL_JAVA,
    ],
  ])('%s', (_name, classify, text, expected) => {
    expect(classify(text)).toBe(expected);
  });

  it('leaves the other texts of a full disk to their own sentence', () => {
    expect(friendlyPrepareError('No space left on device (os error 28)')).toBe(
      'No hay espacio suficiente en el disco para preparar la instancia.',
    );
  });

  it('has English and French sentences', () => {
    expect([EN[DISK_FULL_JAVA], FR[DISK_FULL_JAVA]]).toEqual([
      'There is not enough disk space to download Java. Free up some space and try again.',
      "Il n'y a pas assez d'espace sur le disque pour télécharger Java. Libère de l'espace et réessaie.",
    ]);
    expect([EN[DISK_FULL_MODPACK], FR[DISK_FULL_MODPACK]]).toEqual([
      'There is not enough disk space to download the modpack. Free up some space and try again.',
      "Il n'y a pas assez d'espace sur le disque pour télécharger le modpack. Libère de l'espace et réessaie.",
    ]);
    expect([EN[DISK_FULL_DURING_DOWNLOAD], FR[DISK_FULL_DURING_DOWNLOAD]]).toEqual([
      'There is not enough disk space to finish the download. Free up some space and try again.',
      "Il n'y a pas assez d'espace sur le disque pour terminer le téléchargement. Libère de l'espace et réessaie.",
    ]);
  });
});

describe("the core's install status texts", () => {
  const UNREACHABLE_END = '). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.';
  it.each([
    ['No instalado', ['No instalado'], 'Not installed', 'Non installée'],
    ['Instalación existente; se comprobarán los cambios al jugar', ['Instalación existente; se comprobarán los cambios al jugar'], 'Existing installation; changes will be checked when you play', 'Installation existante ; les changements seront vérifiés au lancement'],
    ['Descargando libraries', ['Descargando libraries'], 'Downloading libraries', 'Téléchargement des libraries'],
    ['Preparando Java 21', ['Preparando Java ', '21'], 'Preparing Java ', 'Préparation de Java '],
    ['Preparando perfil NeoForge', ['Preparando perfil ', 'NeoForge'], 'Preparing the profile ', 'Préparation du profil '],
    ['Conectando con cobble.ferncastwood.com:25565...', ['Conectando con ', 'cobble.ferncastwood.com:25565...'], 'Connecting to ', 'Connexion à '],
    ['Minecraft iniciado (4242)', ['Minecraft iniciado ', '(4242)'], 'Minecraft started ', 'Minecraft démarré '],
    ['Actualización de modpack disponible (1.4.0)', ['Actualización de modpack disponible ', '(1.4.0)'], 'Modpack update available ', 'Mise à jour du modpack disponible '],
    // a start alone has no value to split off
    ['Preparando Java ', ['Preparando Java '], 'Preparing Java ', 'Préparation de Java '],
    // the packwiz sync's line before the index, a new version or files no longer in place, cut around the version
    ['Nueva versión detectada (v1.4.0). Obteniendo índice...', ['Nueva versión detectada (v', '1.4.0', '). Obteniendo índice...'], 'New version found (v', 'Nouvelle version détectée (v'],
    ['Faltan archivos del modpack (v2.0 beta). Obteniendo índice...', ['Faltan archivos del modpack (v', '2.0 beta', '). Obteniendo índice...'], 'Some modpack files are missing (v', 'Des fichiers du modpack manquent (v'],
    ['Buscando actualizaciones del modpack...', ['Buscando actualizaciones del modpack...'], 'Looking for modpack updates...', 'Recherche de mises à jour du modpack...'],
    // a game's exit: the sentence, then " (código " apart from the number
    ['Minecraft se cerró inesperadamente (código 3)', ['Minecraft se cerró inesperadamente', ' (código ', '3', ')'], 'Minecraft closed unexpectedly', "Minecraft s'est fermé de façon inattendue"],
    // a server the reachability check could not reach: its address between the sentence's two fixed parts
    [
      'No se pudo conectar con el servidor (vanilla.ferncastwood.com). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.',
      ['No se pudo conectar con el servidor (', 'vanilla.ferncastwood.com', UNREACHABLE_END],
      'Could not connect to the server (',
      'Impossible de se connecter au serveur (',
    ],
  ])('%j is drawn as %j and its fixed part translated', (text, pieces, english, french) => {
    expect(installMessagePieces(text)).toEqual(pieces);
    expect(EN[pieces[0]]).toBe(english);
    expect(FR[pieces[0]]).toBe(french);
    if (pieces[1] === ' (código ') expect([EN[pieces[1]], FR[pieces[1]]]).toEqual([' (code ', ' (code ']);
    if (pieces[2] === '). Obteniendo índice...') {
      expect([EN[pieces[2]], FR[pieces[2]]]).toEqual(['). Getting the index...', "). Récupération de l'index..."]);
      expect(Object.prototype.hasOwnProperty.call(EN, pieces[1])).toBe(false);
    }
    if (pieces[2] === UNREACHABLE_END) {
      expect([EN[pieces[2]], FR[pieces[2]]]).toEqual(['). The server is not available yet. Please try again later.', "). Le serveur n'est pas encore disponible. Réessaie plus tard."]);
    }
  });
});

describe('a pack file missing while its server cannot be reached', () => {
  // The core's texts: the packwiz step's (bare from its command, after its prefix at a launch) and the versioned
  // modpack's (after its marker, and bare in the install state its progress event records), each followed by the
  // path of the missing file as the pack names it.
  const PACKWIZ = 'Sin conexión al servidor de modpacks (HTTP 503 Service Unavailable descargando http://127.0.0.1:4000/pack.toml)';
  const PACKWIZ_REFUSED =
    'Sin conexión al servidor de modpacks (error de red descargando http://127.0.0.1:40415/modpacks/cobble/pack.toml: error sending request for url (http://127.0.0.1:40415/modpacks/cobble/pack.toml))';
  const VERSIONED = 'Sin conexión con QUILLON (el servidor respondió 503 Service Unavailable)';
  const VERSIONED_REFUSED = 'Sin conexión con QUILLON (error sending request for url (http://127.0.0.1:40415/v1/instances/quillon-rpg/version))';
  const forms = (name: string): string[] => [
    `${PACKWIZ} y falta un archivo del modpack: ${name}`,
    `Error al actualizar el modpack: ${PACKWIZ_REFUSED} y falta un archivo del modpack: ${name}`,
    `[modpack] ${VERSIONED} y falta un archivo del modpack: ${name}`,
    `${VERSIONED_REFUSED} y falta un archivo del modpack: ${name}`,
  ];
  const sentence = (name: string, atLaunch: boolean) =>
    `${atLaunch ? OFFLINE_FILE_MISSING_START_AT_LAUNCH : OFFLINE_FILE_MISSING_START}«${name}»${OFFLINE_FILE_MISSING_END}`;

  it.each<[string, string]>([
    ['a jar', 'mods/common.jar'],
    ['blanks and accents', 'config/Mis ajustes/año.toml'],
    ["another rule's words", 'mods/404 timeout no space premium_required checksum invalido.jar'],
    ['a link text', 'mods/Un enlace simbólico de la carpeta del juego no lleva a una carpeta: x.jar'],
    ['the same words again', 'mods/a y falta un archivo del modpack: b.jar'],
  ])('names %s on every path', (_case, name) => {
    for (const core of forms(name)) {
      expect(friendlyPrepareError(core), core).toBe(sentence(name, false));
      expect(friendlyInstallStateError(core), core).toBe(sentence(name, false));
      expect(friendlyInstallStateError(`Error preparando instancia: ${core}`), core).toBe(sentence(name, false));
      expect(friendlyModpackError(core), core).toBe(sentence(name, false));
      expect(friendlyLaunchError(core), core).toBe(sentence(name, true));
      expect(friendlyLaunchError(`${core} \n`), core).toBe(sentence(name, true));
    }
  });

  it('leaves a link that leads nowhere to its own sentence, whatever its name holds', () => {
    const name = 'mods y falta un archivo del modpack: a.jar';
    const core = `Error al actualizar el modpack: ${LINK_TEXTS.folder}${name}`;
    expect(friendlyLaunchError(core)).toBe(linkSentence('folder', name, true));
    expect(friendlyPrepareError(`[modpack] ${LINK_TEXTS.folder}${name}`)).toBe(linkSentence('folder', name));
  });

  it.each<[string, boolean, string, string, string]>([
    [
      'prepared',
      false,
      'Falta el archivo «mods/common.jar» del modpack y no se puede descargar otra vez porque su servidor no está disponible o no hay conexión a internet. Para jugar, vuelve a poner ese archivo en su lugar, o revisa tu conexión e intenta de nuevo más tarde.',
      'The file “mods/common.jar” of the modpack is missing and cannot be downloaded again because its server is not available or there is no internet connection. To play, put that file back in its place, or check your connection and try again later.',
      "Le fichier «\u00a0mods/common.jar\u00a0» du modpack est manquant et ne peut pas être téléchargé à nouveau, car son serveur n'est pas disponible ou il n'y a pas de connexion à internet. Pour jouer, remets ce fichier à sa place, ou vérifie ta connexion et réessaie plus tard.",
    ],
    [
      'at a launch',
      true,
      'El juego no se inició: falta el archivo «mods/common.jar» del modpack y no se puede descargar otra vez porque su servidor no está disponible o no hay conexión a internet. Para jugar, vuelve a poner ese archivo en su lugar, o revisa tu conexión e intenta de nuevo más tarde.',
      'The game did not start: the file “mods/common.jar” of the modpack is missing and cannot be downloaded again because its server is not available or there is no internet connection. To play, put that file back in its place, or check your connection and try again later.',
      "Le jeu n'a pas démarré\u00a0: le fichier «\u00a0mods/common.jar\u00a0» du modpack est manquant et ne peut pas être téléchargé à nouveau, car son serveur n'est pas disponible ou il n'y a pas de connexion à internet. Pour jouer, remets ce fichier à sa place, ou vérifie ta connexion et réessaie plus tard.",
    ],
  ])('%s, reads the same in Spanish, English and French', (_case, atLaunch, spanish, english, french) => {
    const [core] = forms('mods/common.jar');
    const shown = atLaunch ? friendlyLaunchError(core) : friendlyPrepareError(core);
    expect(shown).toBe(spanish);
    expect(installMessagePieces(shown)).toHaveLength(3);
    expect(drawnAs(shown, 'es', undefined)).toBe(spanish);
    expect(drawnAs(shown, 'en', EN)).toBe(english);
    expect(drawnAs(shown, 'fr', FR)).toBe(french);
  });

  // A path of 4,095 bytes, whole as an earlier release recorded it in the install state, is named cut around "…" with
  // the file's name whole (a name of 255 bytes too), as the core now names it; the core's cut is not cut again.
  const DEEP = `config/${'a/'.repeat(2041)}xy.cfg`;
  const DEEP_SHOWN = `config/${'a/'.repeat(45)}a…${'a/'.repeat(46)}xy.cfg`;
  const LONG_NAME = `${'ñ'.repeat(125)}x.cfg`;
  const DEEP_LONG_NAME = `config/bb/${'a/'.repeat(1915)}${LONG_NAME}`;
  const DEEP_LONG_NAME_SHOWN = `config/bb/${'a/'.repeat(20)}…/${LONG_NAME}`;
  it.each<[string, string, string]>([
    ['a short name', DEEP, DEEP_SHOWN],
    ['a name of 255 bytes', DEEP_LONG_NAME, DEEP_LONG_NAME_SHOWN],
    ['the core already cut', DEEP_LONG_NAME_SHOWN, DEEP_LONG_NAME_SHOWN],
  ])('names a path of 4,095 bytes cut, %s whole', (_case, path, shown) => {
    expect(new TextEncoder().encode(DEEP).length).toBe(4095);
    expect(new TextEncoder().encode(DEEP_LONG_NAME).length).toBe(4095);
    for (const core of forms(path)) {
      expect(friendlyPrepareError(core), core).toBe(sentence(shown, false));
      expect(friendlyInstallStateError(`Error preparando instancia: ${core}`), core).toBe(sentence(shown, false));
      expect(friendlyModpackError(core), core).toBe(sentence(shown, false));
      expect(friendlyLaunchError(core), core).toBe(sentence(shown, true));
    }
  });

  it('names a path of 4,095 bytes cut in Spanish, English and French', () => {
    const [core] = forms(DEEP);
    const shown = friendlyLaunchError(core);
    expect(new TextEncoder().encode(shown).length).toBeLessThan(600);
    expect(drawnAs(shown, 'es', undefined)).toBe(
      `El juego no se inició: falta el archivo «${DEEP_SHOWN}» del modpack y no se puede descargar otra vez porque su servidor no está disponible o no hay conexión a internet. Para jugar, vuelve a poner ese archivo en su lugar, o revisa tu conexión e intenta de nuevo más tarde.`,
    );
    expect(drawnAs(shown, 'en', EN)).toBe(
      `The game did not start: the file “${DEEP_SHOWN}” of the modpack is missing and cannot be downloaded again because its server is not available or there is no internet connection. To play, put that file back in its place, or check your connection and try again later.`,
    );
    expect(drawnAs(shown, 'fr', FR)).toBe(
      `Le jeu n'a pas démarré\u00a0: le fichier «\u00a0${DEEP_SHOWN}\u00a0» du modpack est manquant et ne peut pas être téléchargé à nouveau, car son serveur n'est pas disponible ou il n'y a pas de connexion à internet. Pour jouer, remets ce fichier à sa place, ou vérifie ta connexion et réessaie plus tard.`,
    );
  });

  // The core's cut, byte for byte, from the table its own test reads too (tests/files/shown_paths.json): names
  // of 97, 98 and 99 bytes around the end's half of 98 bytes (a name of exactly 98 fills the end and is shown
  // without its separator), 255 and 256 bytes, and characters of two and four bytes at either cut. A path
  // recorded whole is cut so; the core's own cut is shown as it is.
  // A piece is a text, or [text, times] for a text repeated.
  type Pieces = Array<string | [string, number]>;
  const joined = (pieces: Pieces) =>
    pieces.map((piece) => (typeof piece === 'string' ? piece : piece[0].repeat(piece[1]))).join('');
  const shownPaths = (SHOWN_PATHS.rows as Array<{ case: string; path: Pieces; shown: Pieces }>).map(
    (row) => [row.case, joined(row.path), joined(row.shown)] as const,
  );
  it.each(shownPaths)('cuts as the core does: %s', (_case, path, shown) => {
    for (const core of [...forms(path), ...forms(shown)]) {
      expect(friendlyPrepareError(core), core).toBe(sentence(shown, false));
      expect(friendlyLaunchError(core), core).toBe(sentence(shown, true));
    }
    const launched = friendlyLaunchError(forms(path)[0]);
    expect(drawnAs(launched, 'es', undefined)).toBe(sentence(shown, true));
    expect(drawnAs(launched, 'en', EN)).toBe(
      `The game did not start: the file “${shown}” of the modpack is missing and cannot be downloaded again because its server is not available or there is no internet connection. To play, put that file back in its place, or check your connection and try again later.`,
    );
    expect(drawnAs(launched, 'fr', FR)).toBe(
      `Le jeu n'a pas démarré\u00a0: le fichier «\u00a0${shown}\u00a0» du modpack est manquant et ne peut pas être téléchargé à nouveau, car son serveur n'est pas disponible ou il n'y a pas de connexion à internet. Pour jouer, remets ce fichier à sa place, ou vérifie ta connexion et réessaie plus tard.`,
    );
  });
});

describe("the play path's core texts", () => {
  const IN_USE = 'Un archivo de la instancia está en uso. Cierra Minecraft e intenta de nuevo.';
  const LIST_SHA = 'La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.';
  const NEWER_LAUNCHER = 'Este modpack necesita una versión más nueva del launcher. Actualiza el launcher.';
  // Texts as the core writes them (after "[modpack] " for the modpack sync), with the sentence each gives.
  const modpack: Array<[string, string]> = [
    ['Origen de descarga no permitido: 127.0.0.1', MODPACK_ORIGIN_REFUSED],
    ['URL de descarga inválida: ftp://cdn.example.test/a.jar', MODPACK_ORIGIN_REFUSED],
    ['Raíz pública de R2 inválida', MODPACK_ORIGIN_REFUSED],
    ['MRPACK fuera de cdn.modrinth.com', MODPACK_ORIGIN_REFUSED],
    ['El modpack cobble-2.1 necesita Minecraft 1.21.1 con fabric 0.19.5, la instancia tiene 1.20.1 con fabric 0.15.11', MODPACK_GAME_MISMATCH],
    ['mods/sodium.jar no coincide con su sha512', MODPACK_FILE_UNVERIFIED],
    ['Entrada MRPACK no coincide con sha512: overrides/config/a.toml', MODPACK_FILE_UNVERIFIED],
    ['El archivo cambió durante la verificación: mods/a.jar', MODPACK_FILE_UNVERIFIED],
    ['La copia manual de mods/create.jar no pasó la verificación', MODPACK_MANUAL_COPY_WRONG],
    ['Manifiesto del modpack inválido: missing field `files`', MODPACK_PUBLISHED_FAULT],
    ['Formato de modpack desconocido: quillon-modpack-v9', MODPACK_PUBLISHED_FAULT],
    ['El archivo mods/a.jar apunta a un paquete inexistente (extras)', MODPACK_PUBLISHED_FAULT],
    ['El modpack publicado tiene archivos sin fuente (mods/a.jar). Avisa al equipo de QUILLON.', MODPACK_PUBLISHED_FAULT],
    ['Ruta duplicada en el modpack: mods/a.jar', MODPACK_PUBLISHED_FAULT],
    ['Entrada MRPACK insegura', MODPACK_PUBLISHED_FAULT],
    ['MRPACK excede tamaño', MODPACK_PUBLISHED_FAULT],
    ['respuesta de versión inválida: error decoding response body', MODPACK_PUBLISHED_FAULT],
    ['No se pudo descargar la lista de archivos del modpack: error sending request for url (https://x.test/m)', MODPACK_DOWNLOAD_FAILED],
    ['El servidor respondió 502 Bad Gateway al pedir el modpack', MODPACK_DOWNLOAD_FAILED],
    ['el servidor respondió 503 Service Unavailable', MODPACK_DOWNLOAD_FAILED],
    ['No se pudo descargar mods/a.jar: El servidor de descarga no respondió', MODPACK_DOWNLOAD_FAILED],
    ['MRPACK HTTP 404 Not Found', MODPACK_DOWNLOAD_FAILED],
    ['No se pudo comprobar el modpack: operation timed out', MODPACK_DOWNLOAD_FAILED],
    ['No se pudo reemplazar mods/a.jar: el archivo está en uso. Cierra Minecraft y vuelve a intentarlo.', IN_USE],
    ['No se pudo reemplazar config/a.toml: Permission denied (os error 13)', INSTANCE_FOLDER_WRITE],
    ['No se pudo reemplazar mods/a.jar: No space left on device (os error 28)', 'No hay espacio suficiente en el disco para preparar la instancia.'],
    // the core's own sentences for the player stay as they are
    [LIST_SHA, LIST_SHA],
    [NEWER_LAUNCHER, NEWER_LAUNCHER],
    ['algo que nadie esperaba', MODPACK_FAILED],
  ];
  it.each(modpack)('"[modpack] %s"', (message, expected) => {
    for (const classify of [friendlyPrepareError, friendlyLaunchError, friendlyInstallStateError]) {
      expect(classify(`[modpack] ${message}`)).toBe(expected);
    }
    expect(friendlyModpackError(`[modpack] ${message}`)).toBe(expected);
  });

  // The packwiz sync's texts reach the launch after "Error al actualizar el modpack: ", or bare.
  it.each([
    ['Error al actualizar el modpack: hash corrupto para mods/a.jar: esperado ab12, obtenido cd34', MODPACK_FILE_UNVERIFIED],
    ['Error al actualizar el modpack: error de red descargando https://packs.test/pack.toml: timed out', MODPACK_DOWNLOAD_FAILED],
    ['Error al actualizar el modpack: HTTP 500 Internal Server Error descargando https://packs.test/index.toml', MODPACK_DOWNLOAD_FAILED],
    ['Error al actualizar el modpack: error de red descargando http://10.0.0.1/pack.toml: esquema no permitido', MODPACK_ORIGIN_REFUSED],
    ['Error al actualizar el modpack: error parseando index.toml: missing field `files`', MODPACK_PUBLISHED_FAULT],
    ['Error al actualizar el modpack: ruta con componentes no permitidos: ../mods/a.jar', MODPACK_PUBLISHED_FAULT],
    ['No se pudo descargar pack.toml y no hay archivos locales previos instalados: error de red descargando https://packs.test/pack.toml', MODPACK_OFFLINE_WITHOUT_COPY],
  ])('packwiz %j', (text, expected) => {
    expect(friendlyLaunchError(text)).toBe(expected);
    expect(friendlyPrepareError(text)).toBe(expected);
  });

  // Manual downloads: the launch's text and the install state the sync records, whatever the count and names.
  it.each([
    '[modpack-manual] Faltan 3 mod(s) que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a pulsar Jugar.',
    'Faltan 2 mod(s) que CurseForge no permite descargar automáticamente (Create, Oculus). Pulsa «Abrir páginas», descárgalos (déjalos en Descargas) y vuelve a pulsar Jugar.',
  ])('manual downloads %j', (text) => {
    expect(friendlyLaunchError(text)).toBe(MODPACK_MANUAL_MISSING);
    expect(friendlyInstallStateError(text)).toBe(MODPACK_MANUAL_MISSING);
  });

  it.each([
    ['no se pudo descargar Motor Quillon: HTTP status client error (404 Not Found)', MOTOR_UNAVAILABLE],
    ['SHA-256 invalido para Motor Quillon descargado', MOTOR_UNAVAILABLE],
    ['No se encontro ninguna instalacion Java valida.', NO_JAVA_FOUND],
    ['no se pudo escribir archivo de argumentos /tmp/q/args.txt: No space left on device', INSTANCE_FOLDER_WRITE],
    ['metadatos de Java fallaron: HTTP status 503 error (Service Unavailable) for url (https://api.adoptium.test/v3)', 'El servidor no está disponible temporalmente. Intenta de nuevo en unos minutos.'],
    ['SHA-256 invalido de Java: ab != cd', JAVA_DOWNLOAD],
    ['Java 21 se descargo pero no contiene ejecutable', JAVA_DOWNLOAD],
  ])('launch %j', (text, expected) => {
    expect(friendlyLaunchError(text)).toBe(expected);
  });

  // What the core records as a failed install state: the preparation's prefix, the cancel, anything else.
  it.each([
    ['Error preparando instancia: descarga fallo: [url] 404 Not Found', 'Un archivo publicado ya no existe en el backend. Revisa la release en el panel admin.'],
    ['Error preparando instancia: checksum inválido para mods/a.jar', 'Un archivo de la instancia no pasó la verificación. Vuelve a preparar la instancia.'],
    ['Descarga cancelada. Puedes volver a instalar cuando quieras.', 'Descarga cancelada. Puedes volver a instalar cuando quieras.'],
    ['algo raro', PREPARE_FALLBACK],
  ])('install state %j', (text, expected) => {
    expect(friendlyInstallStateError(text)).toBe(expected);
  });

  it('texts that are none of these are left to the other rules', () => {
    expect(friendlyModpackError('descarga fallo: [url] 500')).toBeUndefined();
    expect(friendlyModpackError('')).toBeUndefined();
  });

  it('every sentence has its English and French form', () => {
    const sentences = [
      MODPACK_ORIGIN_REFUSED, MODPACK_PUBLISHED_FAULT, MODPACK_FILE_UNVERIFIED, MODPACK_DOWNLOAD_FAILED, MODPACK_OFFLINE_WITHOUT_COPY,
      MODPACK_GAME_MISMATCH, MODPACK_MANUAL_COPY_WRONG, MODPACK_MANUAL_MISSING, INSTANCE_FOLDER_WRITE, MODPACK_FAILED, MOTOR_UNAVAILABLE,
      NO_JAVA_FOUND, LIST_SHA, NEWER_LAUNCHER, IN_USE,
    ];
    for (const sentence of sentences) {
      expect(EN[sentence], sentence).toMatch(/\w/);
      expect(FR[sentence], sentence).toMatch(/\w/);
      expect(EN[sentence]).not.toBe(sentence);
      expect(FR[sentence]).not.toBe(sentence);
    }
  });
});

describe('friendlyReportError', () => {
  it.each([
    { name: 'a back-end that is not the support', text: 'API de soporte inválida', want: REPORT_BACKEND_REFUSED },
    { name: 'written without the accent', text: 'api de soporte invalida', want: REPORT_BACKEND_REFUSED },
    { name: 'a reply the core cannot read', text: 'Respuesta de soporte inválida', want: REPORT_REPLY_UNREADABLE },
    { name: 'already a sentence for the player', text: 'Llegaste al límite de 5 reportes por hora. Intenta más tarde.', want: 'Llegaste al límite de 5 reportes por hora. Intenta más tarde.' },
    { name: 'empty', text: '', want: '' },
  ])('$name', ({ text, want }) => {
    expect(friendlyReportError(text)).toBe(want);
  });

  it('both sentences read in English and French', () => {
    for (const sentence of [REPORT_BACKEND_REFUSED, REPORT_REPLY_UNREADABLE]) {
      expect(EN[sentence]).toMatch(/support/i);
      expect(FR[sentence]).toMatch(/support/i);
    }
  });
});
