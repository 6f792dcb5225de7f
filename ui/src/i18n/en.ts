// English texts keyed by the exact Spanish text of a text node or attribute (whole text, white space
// included). Texts without an entry stay in Spanish.
import { PAGE_TEXTS } from './pages';

const pageEntries = Object.fromEntries(
  PAGE_TEXTS.filter((row) => row[1] !== '').map((row) => [row[0], row[1]]),
);

// The entries of this language beyond the page texts.
export const EN_OWN: Readonly<Record<string, string>> = {
  // frame, title bar and navigation
  'Navegación principal': 'Main navigation',
  Secciones: 'Sections',
  'Instancias jugadas recientemente': 'Recently played instances',
  Ajustes: 'Settings',
  Descargas: 'Downloads',
  'Cargando Quillon Launcher': 'Loading Quillon Launcher',
  'Idioma de la interfaz': 'Interface language',
  Jugar: 'Play',
  'No conectado': 'Not connected',
  Inicio: 'Home',
  Cerrar: 'Close',
  Maximizar: 'Maximize',
  Minimizar: 'Minimize',
  Ayuda: 'Help',
  Cuenta: 'Account',
  Tienda: 'Store',
  Guías: 'Guides',
  'Agregar instancia': 'Add instance',
  'Código de acceso': 'Access code',
  'Introduce el código de acceso que te dio el administrador.': 'Enter the access code your administrator gave you.',
  Cancelar: 'Cancel',
  Guardar: 'Save',
  '¡Guardado!': 'Saved!',
  'Restaurando sesión': 'Restoring session',
  'Español, English o Français.': 'Español, English or Français.',
  // settings and play statistics
  'Buscar actualizaciones': 'Check for updates',
  'Buscando...': 'Searching...',
  'Ya tienes la última versión': 'You have the latest version',
  'No se pudo comprobar. Revisa tu internet.': 'Could not check. Check your internet connection.',
  'Aún no has jugado': "You haven't played yet",
  'Última partida: fecha no registrada': 'Last played: no date recorded',
  'Última partida: hace un momento': 'Last played: a moment ago',
  'Perfil cargado': 'Profile loaded',
  // self-update
  'Actualizando Quillon Launcher': 'Updating Quillon Launcher',
  'No se pudo actualizar': 'Update failed',
  'Buscando la actualizacion...': 'Looking for the update...',
  'Descargando la actualizacion...': 'Downloading the update...',
  'Instalando la actualizacion. El launcher se cerrara y volvera a abrir solo.':
    'Installing the update. The launcher will close and reopen by itself.',
  'Actualizacion instalada. Reiniciando el launcher...': 'Update installed. Restarting the launcher...',
  'No se pudo instalar la actualizacion.': 'The update could not be installed.',
  'Progreso de la actualizacion': 'Update progress',
  'Instalando...': 'Installing...',
  Reintentar: 'Retry',
  'Seguir sin actualizar': 'Continue without updating',
  'Novedades de esta versión:': "What's new in this version:",
  'Mejoras y correcciones.': 'Improvements and fixes.',
  Entendido: 'Got it',
  'Se instala en unos segundos y el launcher se reinicia. Si estás jugando, hazlo al terminar.':
    "It installs in a few seconds and the launcher restarts. If you're playing, do it when you finish.",
  'Actualizar ahora': 'Update now',
  'Más tarde': 'Later',
  'Ya tienes la ultima version del launcher.': 'You already have the latest version of the launcher.',
  // sentences for failures
  'No se pudo conectar con el servidor. Revisa tu conexión e intenta de nuevo.':
    'Could not connect to the server. Check your connection and try again.',
  'La descarga es demasiado lenta: tu conexión no llegó a 4 KiB/s durante un minuto. Revisa tu conexión e intenta de nuevo.':
    'The download is too slow: your connection stayed under 4 KiB/s for a minute. Check your connection and try again.',
  'Tu sesión no está autorizada. Vuelve a iniciar sesión.': 'Your session is not authorized. Sign in again.',
  'No tienes permiso para acceder a este recurso.': 'You do not have permission to access this resource.',
  'Hay demasiadas solicitudes en poco tiempo. Espera unos minutos e intenta de nuevo.':
    'Too many requests in a short time. Wait a few minutes and try again.',
  'El servidor no está disponible temporalmente. Intenta de nuevo en unos minutos.':
    'The server is temporarily unavailable. Try again in a few minutes.',
  'El código de la instancia no existe.': 'The instance code does not exist.',
  'El código de la instancia está deshabilitado.': 'The instance code is disabled.',
  'El código de la instancia no tiene cupos disponibles.': 'The instance code has no places left.',
  'El código de la instancia ha expirado.': 'The instance code has expired.',
  'La instancia asociada al código no existe.': 'The instance linked to the code does not exist.',
  'Inicia sesión antes de reclamar una instancia.': 'Sign in before claiming an instance.',
  'Tu sesión solo se envía a la API oficial de la comunidad; las funciones sociales no están disponibles con este backend':
    "Your session is only sent to the community's official API; social features are not available with this backend",
  'Acceso Discord reemplazado por uno nuevo': 'Discord sign-in replaced by a newer one',
  'Código requerido.': 'Code required.',
  'Minecraft Services no está disponible temporalmente. Intenta de nuevo en unos minutos.':
    'Minecraft Services is temporarily unavailable. Try again in a few minutes.',
  'Minecraft Services no pudo validar la sesión. Intenta de nuevo más tarde o vuelve a iniciar sesión.':
    'Minecraft Services could not validate the session. Try again later or sign in again.',
  'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.':
    'This instance is only available with a Microsoft account that owns Minecraft.',
  'Un archivo de la instancia no pasó la verificación. Vuelve a preparar la instancia.':
    'A file of the instance failed verification. Prepare the instance again.',
  'Un archivo de la instancia está en uso. Cierra Minecraft, Java y cualquier antivirus que lo esté escaneando.':
    'A file of the instance is in use. Close Minecraft, Java and any antivirus that is scanning it.',
  'No hay espacio suficiente en el disco para preparar la instancia.':
    'There is not enough disk space to prepare the instance.',
  'No hay espacio suficiente en el disco para descargar Java. Libera espacio e intenta de nuevo.':
    'There is not enough disk space to download Java. Free up some space and try again.',
  'No hay espacio suficiente en el disco para descargar el modpack. Libera espacio e intenta de nuevo.':
    'There is not enough disk space to download the modpack. Free up some space and try again.',
  'No hay espacio suficiente en el disco para terminar la descarga. Libera espacio e intenta de nuevo.':
    'There is not enough disk space to finish the download. Free up some space and try again.',
  'Un paquete de la instancia es demasiado grande para instalarlo. Avisa al administrador de la instancia.':
    'A package of the instance is too large to install. Tell the instance administrator.',
  'No se pudo descargar Java automáticamente. Revisa tu conexión e intenta de nuevo.':
    'Java could not be downloaded automatically. Check your connection and try again.',
  'No se pudo validar Java. Selecciona una instalación compatible en Ajustes e intenta de nuevo.':
    'Java could not be validated. Select a compatible installation in Settings and try again.',
  'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.':
    'The connection failed during preparation. Check internet, DNS, VPN/proxy or antivirus and try again.',
  'No se pudo descargar un archivo necesario. Revisa tu conexión e intenta de nuevo.':
    'A required file could not be downloaded. Check your connection and try again.',
  'No se pudo instalar el loader de esta instancia. Intenta preparar la instancia otra vez.':
    "This instance's loader could not be installed. Try preparing the instance again.",
  'El instalador del loader de esta instancia está dañado. Avisa al administrador de la instancia.':
    "This instance's loader installer is damaged. Tell the instance administrator.",
  'La versión del loader no está disponible para esta instancia.':
    'The loader version is not available for this instance.',
  'Esta instancia necesita una versión de Java compatible. Revísalo en ajustes.':
    'This instance needs a compatible Java version. Check it in settings.',
  'No se pudo verificar la configuración de la instancia.': "The instance's configuration could not be verified.",
  'Un archivo de la instancia apunta a un origen local que no es un archivo. Avisa al administrador de la instancia.':
    'A file of the instance points to a local source that is not a file. Tell the instance administrator.',
  'La versión del loader de esta instancia no es válida. Avisa al administrador de la instancia.':
    'The loader version of this instance is not valid. Tell the instance administrator.',
  // a link of the game folder that could not be written through: the fixed parts around the quoted name
  'El modpack no se actualizó: el enlace simbólico ': 'The modpack was not updated: the symbolic link ',
  'El modpack no se actualizó y el juego no se inició: el enlace simbólico ':
    'The modpack was not updated and the game did not start: the symbolic link ',
  ' de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.':
    ' in the game folder does not lead to a folder. Make it lead to a folder that exists, or replace it with a normal folder.',
  ' de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.':
    ' in the game folder does not lead to a file. Make it lead to a file that exists, or replace it with a normal file.',
  ' de la carpeta del juego ocupa el lugar de una carpeta que el launcher usa para sus propios archivos. Cámbialo por una carpeta normal.':
    ' in the game folder takes the place of a folder the launcher uses for its own files. Replace it with a normal folder.',
  'Las opciones del juego no se aplicaron: el enlace simbólico ': 'The game options were not applied: the symbolic link ',
  'Las opciones del juego no se aplicaron y el juego no se inició: el enlace simbólico ':
    'The game options were not applied and the game did not start: the symbolic link ',
  'La instancia no se preparó: la carpeta del juego ': 'The instance was not prepared: the game folder ',
  'El juego no se inició: la carpeta del juego ': 'The game did not start: the game folder ',
  ' es un enlace simbólico que no lleva a ninguna carpeta, quizá porque el disco al que lleva no está conectado. Conecta ese disco, haz que el enlace lleve a una carpeta que exista o cámbialo por una carpeta normal.':
    ' is a symbolic link that does not lead to a folder, perhaps because the drive it leads to is not plugged in. Plug that drive in, make the link lead to a folder that exists, or replace it with a normal folder.',
  'No hay espacio suficiente para descargar el modpack en el disco al que lleva el enlace simbólico ':
    'There is not enough space to download the modpack on the drive reached through the symbolic link ',
  'No hay espacio suficiente para guardar las opciones del juego en el disco al que lleva el enlace simbólico ':
    'There is not enough space to save the game options on the drive reached through the symbolic link ',
  'No hay espacio suficiente para preparar la instancia en el disco al que lleva el enlace simbólico ':
    'There is not enough space to prepare the instance on the drive reached through the symbolic link ',
  ' de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.': ' in the game folder. Free up space on that drive and try again.',
  'No se pudo escribir en el disco al que lleva el enlace simbólico ': 'Could not write to the drive reached through the symbolic link ',
  // a file whose name or path is longer than the file system takes: the fixed parts around the quoted name
  'El modpack no se actualizó: el archivo ': 'The modpack was not updated: the file ',
  'El modpack no se actualizó y el juego no se inició: el archivo ': 'The modpack was not updated and the game did not start: the file ',
  'La instancia no se preparó: el archivo ': 'The instance was not prepared: the file ',
  'El juego no se inició: el archivo ': 'The game did not start: the file ',
  ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al equipo de QUILLON.':
    ' has a name too long for the file system. Tell the QUILLON team.',
  ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al administrador de la instancia.':
    ' has a name too long for the file system. Tell the instance administrator.',
  ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al equipo de QUILLON.':
    ' has a path too long for the file system. Tell the QUILLON team.',
  ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al administrador de la instancia.':
    ' has a path too long for the file system. Tell the instance administrator.',
  ' de la carpeta del juego porque es de solo lectura. Haz que se pueda escribir en ese disco, o que el enlace lleve a otra carpeta, e intenta de nuevo.':
    ' in the game folder because it is read-only. Make that drive writable, or make the link lead to another folder, and try again.',
  // a pack file missing while its server cannot be reached or is down: the fixed parts around the quoted name
  'Falta el archivo ': 'The file ',
  'El juego no se inició: falta el archivo ': 'The game did not start: the file ',
  ' del modpack y no se puede descargar otra vez porque su servidor no está disponible o no hay conexión a internet. Para jugar, vuelve a poner ese archivo en su lugar, o revisa tu conexión e intenta de nuevo más tarde.':
    ' of the modpack is missing and cannot be downloaded again because its server is not available or there is no internet connection. To play, put that file back in its place, or check your connection and try again later.',
  'No se pudieron aplicar las opciones del juego de la instancia. Intenta de nuevo.': "The instance's game options could not be applied. Try again.",
  'Esta instancia tiene un identificador no válido. Actualiza la lista de instancias.':
    'This instance has an invalid identifier. Refresh the instance list.',
  'No se pudo preparar la instancia. Intenta de nuevo.': 'The instance could not be prepared. Try again.',
  'Minecraft se cerró porque faltan mods o hay dependencias incompatibles.':
    'Minecraft closed because mods are missing or dependencies are incompatible.',
  'Minecraft se cerró por un conflicto entre mods o librerías.': 'Minecraft closed due to a conflict between mods or libraries.',
  'Minecraft se cerró porque falta una clase de un mod o loader.': 'Minecraft closed because a mod or loader class is missing.',
  'Minecraft no pudo validar tu sesión. Cierra sesión e inicia nuevamente.':
    'Minecraft could not validate your session. Sign out and sign in again.',
  'Minecraft se cerró al iniciar. Revisa los logs para ver el detalle técnico.':
    'Minecraft closed while starting. Check the logs for the technical details.',
  'No se pudo abrir Java. Revisa la instalación seleccionada en ajustes.':
    'Java could not be opened. Check the installation selected in settings.',
  'La instancia está incompleta. Prepara la instancia otra vez.': 'The instance is incomplete. Prepare the instance again.',
  'El perfil del loader de esta instancia está incompleto. Prepara la instancia otra vez.':
    "This instance's loader profile is incomplete. Prepare the instance again.",
  'El instalador de Forge dejó un perfil incompleto. Prepara la instancia otra vez.':
    'The Forge installer left an incomplete profile. Prepare the instance again.',
  'El instalador de NeoForge dejó un perfil incompleto. Prepara la instancia otra vez.':
    'The NeoForge installer left an incomplete profile. Prepare the instance again.',
  'Esta versión de Minecraft no es compatible con Quillon Launcher. Solo se pueden jugar las versiones 1.19 y posteriores.':
    'This Minecraft version is not supported by Quillon Launcher. Only versions 1.19 and later can be played.',
  'Un archivo de la instancia está en uso. Cierra Minecraft e intenta de nuevo.':
    'A file of the instance is in use. Close Minecraft and try again.',
  'No se pudo iniciar Minecraft. Revisa los logs para ver el detalle técnico.':
    'Minecraft could not be started. Check the logs for the technical details.',
  'No se pudo conectar con el servidor. El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.':
    'Could not connect to the server. The server is not available yet. Please try again later.',
  'Sin motivo especificado': 'No reason given',
  'Dispositivo baneado': 'Device banned',
  // the play path: the core's failure texts as player sentences, the progress card, a game's exit code
  'El modpack pide un archivo a un sitio que el launcher no permite. Avisa al equipo de QUILLON.':
    'The modpack asks for a file from a site the launcher does not allow. Tell the QUILLON team.',
  'El modpack publicado para esta instancia tiene un error. Avisa al equipo de QUILLON.':
    'The modpack published for this instance has an error. Tell the QUILLON team.',
  'Un archivo del modpack no pasó la verificación. Intenta de nuevo en unos minutos.':
    'A modpack file failed verification. Try again in a few minutes.',
  'No se pudo descargar el modpack. Revisa tu conexión e intenta de nuevo.':
    'The modpack could not be downloaded. Check your connection and try again.',
  'No se pudo descargar el modpack y no hay una copia instalada para jugar sin conexión. Revisa tu conexión e intenta de nuevo.':
    'The modpack could not be downloaded and there is no installed copy to play offline. Check your connection and try again.',
  'El modpack publicado necesita otra versión de Minecraft o del loader. Avisa al equipo de QUILLON.':
    'The published modpack needs another version of Minecraft or of the loader. Tell the QUILLON team.',
  'Un archivo que descargaste a mano no es el correcto. Descárgalo otra vez desde «Abrir páginas» y vuelve a pulsar Jugar.':
    'A file you downloaded by hand is not the right one. Download it again from “Open pages” and press Play again.',
  'Faltan mods que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a pulsar Jugar.':
    'Some mods must be downloaded by hand from CurseForge. Press “Open pages”, download them and press Play again.',
  'No se pudo escribir en la carpeta de la instancia. Cierra Minecraft y revisa el espacio libre y los permisos.':
    "The instance's folder could not be written to. Close Minecraft and check the free space and the permissions.",
  'No se pudo actualizar el modpack. Intenta de nuevo.': 'The modpack could not be updated. Try again.',
  'No se pudo obtener el Motor Quillon de esta instancia. Revisa tu conexión e intenta de nuevo.':
    "This instance's Motor Quillon could not be obtained. Check your connection and try again.",
  'No se encontró ninguna instalación de Java válida. Elige una en Ajustes o deja la detección automática.':
    'No valid Java installation was found. Choose one in Settings or leave automatic detection on.',
  'La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.':
    "The modpack's file list does not match its sha512. Try again in a few minutes.",
  'Este modpack necesita una versión más nueva del launcher. Actualiza el launcher.':
    'This modpack needs a newer version of the launcher. Update the launcher.',
  'Menos de 1 min': 'Under 1 min',
  'fecha no registrada': 'no date recorded',
  ' (código ': ' (code ',
  'No se pudo conectar con el servidor (': 'Could not connect to the server (',
  '). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.':
    '). The server is not available yet. Please try again later.',
  'El sistema no permitió escribir en la carpeta del launcher. Revisa los permisos de la carpeta.':
    "The system did not allow writing to the launcher's folder. Check the folder's permissions.",
};

export const EN: Readonly<Record<string, string>> = { ...pageEntries, ...EN_OWN };
