// French texts keyed by the exact Spanish text of a text node or attribute (whole text, white space
// included). Texts without an entry stay in Spanish.
import { PAGE_TEXTS } from './pages';

const pageEntries = Object.fromEntries(
  PAGE_TEXTS.filter((row) => row[2] !== '').map((row) => [row[0], row[2]]),
);

// The entries of this language beyond the page texts.
export const FR_OWN: Readonly<Record<string, string>> = {
  // frame, title bar and navigation
  'Navegación principal': 'Navigation principale',
  Secciones: 'Sections',
  'Instancias jugadas recientemente': 'Instances récemment jouées',
  Ajustes: 'Paramètres',
  Descargas: 'Téléchargements',
  'Cargando Quillon Launcher': "Chargement d'Quillon Launcher",
  'Idioma de la interfaz': "Langue de l'interface",
  Jugar: 'Jouer',
  'No conectado': 'Non connecté',
  Cerrar: 'Fermer',
  Maximizar: 'Agrandir',
  Minimizar: 'Réduire',
  Inicio: 'Accueil',
  Ayuda: 'Aide',
  Cuenta: 'Compte',
  Tienda: 'Boutique',
  Guías: 'Guides',
  'Agregar instancia': 'Ajouter une instance',
  'Código de acceso': "Code d'accès",
  'Introduce el código de acceso que te dio el administrador.': "Saisis le code d'accès fourni par l'administrateur.",
  Cancelar: 'Annuler',
  Guardar: 'Enregistrer',
  '¡Guardado!': 'Enregistré !',
  'Restaurando sesión': 'Restauration de la session',
  'Español, English o Français.': 'Español, English ou Français.',
  // settings and play statistics
  'Buscar actualizaciones': 'Rechercher des mises à jour',
  'Buscando...': 'Recherche...',
  'Ya tienes la última versión': 'Tu as la dernière version',
  'No se pudo comprobar. Revisa tu internet.': 'Vérification impossible. Vérifie ta connexion internet.',
  'Aún no has jugado': "Tu n'as pas encore joué",
  'Última partida: fecha no registrada': 'Dernière partie : date non enregistrée',
  'Última partida: hace un momento': "Dernière partie : à l'instant",
  'Perfil cargado': 'Profil chargé',
  // self-update
  'Actualizando Quillon Launcher': 'Mise à jour de Quillon Launcher',
  'No se pudo actualizar': 'La mise à jour a échoué',
  'Buscando la actualizacion...': 'Recherche de la mise à jour...',
  'Descargando la actualizacion...': 'Téléchargement de la mise à jour...',
  'Instalando la actualizacion. El launcher se cerrara y volvera a abrir solo.':
    "Installation de la mise à jour. Le launcher va se fermer et se rouvrir tout seul.",
  'Actualizacion instalada. Reiniciando el launcher...': 'Mise à jour installée. Redémarrage du launcher...',
  'No se pudo instalar la actualizacion.': "La mise à jour n'a pas pu être installée.",
  'Progreso de la actualizacion': 'Progression de la mise à jour',
  'Instalando...': 'Installation...',
  Reintentar: 'Réessayer',
  'Seguir sin actualizar': 'Continuer sans mettre à jour',
  'Novedades de esta versión:': 'Nouveautés de cette version :',
  'Mejoras y correcciones.': 'Améliorations et corrections.',
  Entendido: 'Compris',
  'Se instala en unos segundos y el launcher se reinicia. Si estás jugando, hazlo al terminar.':
    "Elle s'installe en quelques secondes et le launcher redémarre. Si tu joues, fais-le en terminant.",
  'Actualizar ahora': 'Mettre à jour maintenant',
  'Más tarde': 'Plus tard',
  'Ya tienes la ultima version del launcher.': 'Tu as déjà la dernière version du launcher.',
  // sentences for failures
  'No se pudo conectar con el servidor. Revisa tu conexión e intenta de nuevo.':
    'Impossible de se connecter au serveur. Vérifie ta connexion et réessaie.',
  'La descarga es demasiado lenta: tu conexión no llegó a 4 KiB/s durante un minuto. Revisa tu conexión e intenta de nuevo.':
    'Le téléchargement est trop lent : ta connexion est restée sous 4 Kio/s pendant une minute. Vérifie ta connexion et réessaie.',
  'Tu sesión no está autorizada. Vuelve a iniciar sesión.': "Ta session n'est pas autorisée. Reconnecte-toi.",
  'No tienes permiso para acceder a este recurso.': "Tu n'as pas la permission d'accéder à cette ressource.",
  'Hay demasiadas solicitudes en poco tiempo. Espera unos minutos e intenta de nuevo.':
    'Trop de requêtes en peu de temps. Attends quelques minutes et réessaie.',
  'El servidor no está disponible temporalmente. Intenta de nuevo en unos minutos.':
    'Le serveur est temporairement indisponible. Réessaie dans quelques minutes.',
  'El código de la instancia no existe.': "Le code de l'instance n'existe pas.",
  'El código de la instancia está deshabilitado.': "Le code de l'instance est désactivé.",
  'El código de la instancia no tiene cupos disponibles.': "Le code de l'instance n'a plus de places disponibles.",
  'El código de la instancia ha expirado.': "Le code de l'instance a expiré.",
  'La instancia asociada al código no existe.': "L'instance associée au code n'existe pas.",
  'Inicia sesión antes de reclamar una instancia.': 'Connecte-toi avant de réclamer une instance.',
  'Tu sesión solo se envía a la API oficial de la comunidad; las funciones sociales no están disponibles con este backend':
    "Ta session n'est envoyée qu'à l'API officielle de la communauté ; les fonctions sociales ne sont pas disponibles avec ce backend",
  'Acceso Discord reemplazado por uno nuevo': 'Connexion Discord remplacée par une nouvelle',
  'Código requerido.': 'Code requis.',
  'Minecraft Services no está disponible temporalmente. Intenta de nuevo en unos minutos.':
    'Minecraft Services est temporairement indisponible. Réessaie dans quelques minutes.',
  'Minecraft Services no pudo validar la sesión. Intenta de nuevo más tarde o vuelve a iniciar sesión.':
    "Minecraft Services n'a pas pu valider la session. Réessaie plus tard ou reconnecte-toi.",
  'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.':
    "Cette instance n'est disponible qu'avec un compte Microsoft qui possède Minecraft.",
  'Un archivo de la instancia no pasó la verificación. Vuelve a preparar la instancia.':
    "Un fichier de l'instance n'a pas passé la vérification. Prépare à nouveau l'instance.",
  'Un archivo de la instancia está en uso. Cierra Minecraft, Java y cualquier antivirus que lo esté escaneando.':
    "Un fichier de l'instance est en cours d'utilisation. Ferme Minecraft, Java et tout antivirus qui l'analyse.",
  'No hay espacio suficiente en el disco para preparar la instancia.':
    "Il n'y a pas assez d'espace disque pour préparer l'instance.",
  'No hay espacio suficiente en el disco para descargar Java. Libera espacio e intenta de nuevo.':
    "Il n'y a pas assez d'espace sur le disque pour télécharger Java. Libère de l'espace et réessaie.",
  'No hay espacio suficiente en el disco para descargar el modpack. Libera espacio e intenta de nuevo.':
    "Il n'y a pas assez d'espace sur le disque pour télécharger le modpack. Libère de l'espace et réessaie.",
  'No hay espacio suficiente en el disco para terminar la descarga. Libera espacio e intenta de nuevo.':
    "Il n'y a pas assez d'espace sur le disque pour terminer le téléchargement. Libère de l'espace et réessaie.",
  'Un paquete de la instancia es demasiado grande para instalarlo. Avisa al administrador de la instancia.':
    "Un paquet de l'instance est trop volumineux pour être installé. Prévenez l'administrateur de l'instance.",
  'No se pudo descargar Java automáticamente. Revisa tu conexión e intenta de nuevo.':
    "Java n'a pas pu être téléchargé automatiquement. Vérifie ta connexion et réessaie.",
  'No se pudo validar Java. Selecciona una instalación compatible en Ajustes e intenta de nuevo.':
    "Java n'a pas pu être validé. Choisis une installation compatible dans Paramètres et réessaie.",
  'La conexión falló durante la preparación. Revisa internet, DNS, VPN/proxy o antivirus e intenta de nuevo.':
    'La connexion a échoué pendant la préparation. Vérifie internet, DNS, VPN/proxy ou antivirus et réessaie.',
  'No se pudo descargar un archivo necesario. Revisa tu conexión e intenta de nuevo.':
    "Un fichier nécessaire n'a pas pu être téléchargé. Vérifie ta connexion et réessaie.",
  'No se pudo instalar el loader de esta instancia. Intenta preparar la instancia otra vez.':
    "Le loader de cette instance n'a pas pu être installé. Essaie de préparer l'instance à nouveau.",
  'El instalador del loader de esta instancia está dañado. Avisa al administrador de la instancia.':
    "L'installateur du loader de cette instance est endommagé. Prévenez l'administrateur de l'instance.",
  'La versión del loader no está disponible para esta instancia.':
    "La version du loader n'est pas disponible pour cette instance.",
  'Esta instancia necesita una versión de Java compatible. Revísalo en ajustes.':
    'Cette instance a besoin d\'une version de Java compatible. Vérifie-le dans les paramètres.',
  'No se pudo verificar la configuración de la instancia.': "La configuration de l'instance n'a pas pu être vérifiée.",
  'Un archivo de la instancia apunta a un origen local que no es un archivo. Avisa al administrador de la instancia.':
    "Un fichier de l'instance pointe vers une source locale qui n'est pas un fichier. Préviens l'administrateur de l'instance.",
  'La versión del loader de esta instancia no es válida. Avisa al administrador de la instancia.':
    "La version du loader de cette instance n'est pas valide. Préviens l'administrateur de l'instance.",
  // a link of the game folder that could not be written through: the fixed parts around the quoted name
  'El modpack no se actualizó: el enlace simbólico ': "Le modpack n'a pas été mis à jour\u00a0: le lien symbolique ",
  'El modpack no se actualizó y el juego no se inició: el enlace simbólico ':
    "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le lien symbolique ",
  ' de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.':
    ' du dossier du jeu ne mène à aucun dossier. Fais-le mener à un dossier qui existe, ou remplace-le par un dossier normal.',
  ' de la carpeta del juego no lleva a ningún archivo. Haz que lleve a un archivo que exista o cámbialo por un archivo normal.':
    ' du dossier du jeu ne mène à aucun fichier. Fais-le mener à un fichier qui existe, ou remplace-le par un fichier normal.',
  ' de la carpeta del juego ocupa el lugar de una carpeta que el launcher usa para sus propios archivos. Cámbialo por una carpeta normal.':
    " du dossier du jeu prend la place d'un dossier que le launcher utilise pour ses propres fichiers. Remplace-le par un dossier normal.",
  'Las opciones del juego no se aplicaron: el enlace simbólico ': "Les options du jeu n'ont pas été appliquées\u00a0: le lien symbolique ",
  'Las opciones del juego no se aplicaron y el juego no se inició: el enlace simbólico ':
    "Les options du jeu n'ont pas été appliquées et le jeu n'a pas démarré\u00a0: le lien symbolique ",
  'La instancia no se preparó: la carpeta del juego ': "L'instance n'a pas été préparée\u00a0: le dossier du jeu ",
  'El juego no se inició: la carpeta del juego ': "Le jeu n'a pas démarré\u00a0: le dossier du jeu ",
  ' es un enlace simbólico que no lleva a ninguna carpeta, quizá porque el disco al que lleva no está conectado. Conecta ese disco, haz que el enlace lleve a una carpeta que exista o cámbialo por una carpeta normal.':
    " est un lien symbolique qui ne mène à aucun dossier, peut-être parce que le disque auquel il mène n'est pas branché. Branche ce disque, fais mener le lien à un dossier qui existe, ou remplace-le par un dossier normal.",
  'No hay espacio suficiente para descargar el modpack en el disco al que lleva el enlace simbólico ':
    "Il n'y a pas assez d'espace pour télécharger le modpack sur le disque auquel mène le lien symbolique ",
  'No hay espacio suficiente para guardar las opciones del juego en el disco al que lleva el enlace simbólico ':
    "Il n'y a pas assez d'espace pour enregistrer les options du jeu sur le disque auquel mène le lien symbolique ",
  'No hay espacio suficiente para preparar la instancia en el disco al que lleva el enlace simbólico ':
    "Il n'y a pas assez d'espace pour préparer l'instance sur le disque auquel mène le lien symbolique ",
  ' de la carpeta del juego. Libera espacio en ese disco e intenta de nuevo.': ' du dossier du jeu. Libère de la place sur ce disque et réessaie.',
  'No se pudo escribir en el disco al que lleva el enlace simbólico ': "Impossible d'écrire sur le disque auquel mène le lien symbolique ",
  // a file whose name or path is longer than the file system takes: the fixed parts around the quoted name
  'El modpack no se actualizó: el archivo ': "Le modpack n'a pas été mis à jour\u00a0: le fichier ",
  'El modpack no se actualizó y el juego no se inició: el archivo ':
    "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le fichier ",
  'La instancia no se preparó: el archivo ': "L'instance n'a pas été préparée\u00a0: le fichier ",
  'El juego no se inició: el archivo ': "Le jeu n'a pas démarré\u00a0: le fichier ",
  ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al equipo de QUILLON.':
    " a un nom trop long pour le système de fichiers. Préviens l'équipe QUILLON.",
  ' tiene un nombre demasiado largo para el sistema de archivos. Avisa al administrador de la instancia.':
    " a un nom trop long pour le système de fichiers. Préviens l'administrateur de l'instance.",
  ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al equipo de QUILLON.':
    " a un chemin trop long pour le système de fichiers. Préviens l'équipe QUILLON.",
  ' tiene una ruta demasiado larga para el sistema de archivos. Avisa al administrador de la instancia.':
    " a un chemin trop long pour le système de fichiers. Préviens l'administrateur de l'instance.",
  ' de la carpeta del juego porque es de solo lectura. Haz que se pueda escribir en ese disco, o que el enlace lleve a otra carpeta, e intenta de nuevo.':
    " du dossier du jeu, car il est en lecture seule. Rends ce disque accessible en écriture, ou fais mener le lien à un autre dossier, et réessaie.",
  // a pack file missing while its server cannot be reached or is down: the fixed parts around the quoted name
  'Falta el archivo ': 'Le fichier ',
  'El juego no se inició: falta el archivo ': "Le jeu n'a pas démarré\u00a0: le fichier ",
  ' del modpack y no se puede descargar otra vez porque su servidor no está disponible o no hay conexión a internet. Para jugar, vuelve a poner ese archivo en su lugar, o revisa tu conexión e intenta de nuevo más tarde.':
    " du modpack est manquant et ne peut pas être téléchargé à nouveau, car son serveur n'est pas disponible ou il n'y a pas de connexion à internet. Pour jouer, remets ce fichier à sa place, ou vérifie ta connexion et réessaie plus tard.",
  'No se pudieron aplicar las opciones del juego de la instancia. Intenta de nuevo.': "Les options du jeu de l'instance n'ont pas pu être appliquées. Réessaie.",
  'Esta instancia tiene un identificador no válido. Actualiza la lista de instancias.':
    'Cette instance a un identifiant non valide. Actualise la liste des instances.',
  'No se pudo preparar la instancia. Intenta de nuevo.': "L'instance n'a pas pu être préparée. Réessaie.",
  'Minecraft se cerró porque faltan mods o hay dependencias incompatibles.':
    "Minecraft s'est fermé car des mods manquent ou des dépendances sont incompatibles.",
  'Minecraft se cerró por un conflicto entre mods o librerías.':
    "Minecraft s'est fermé à cause d'un conflit entre mods ou bibliothèques.",
  'Minecraft se cerró porque falta una clase de un mod o loader.':
    "Minecraft s'est fermé car il manque une classe d'un mod ou du loader.",
  'Minecraft no pudo validar tu sesión. Cierra sesión e inicia nuevamente.':
    "Minecraft n'a pas pu valider ta session. Déconnecte-toi puis reconnecte-toi.",
  'Minecraft se cerró al iniciar. Revisa los logs para ver el detalle técnico.':
    "Minecraft s'est fermé au démarrage. Consulte les logs pour le détail technique.",
  'No se pudo abrir Java. Revisa la instalación seleccionada en ajustes.':
    "Java n'a pas pu être ouvert. Vérifie l'installation choisie dans les paramètres.",
  'La instancia está incompleta. Prepara la instancia otra vez.': "L'instance est incomplète. Prépare l'instance à nouveau.",
  'El perfil del loader de esta instancia está incompleto. Prepara la instancia otra vez.':
    "Le profil du loader de cette instance est incomplet. Prépare l'instance à nouveau.",
  'El instalador de Forge dejó un perfil incompleto. Prepara la instancia otra vez.':
    "L'installateur de Forge a laissé un profil incomplet. Prépare l'instance à nouveau.",
  'El instalador de NeoForge dejó un perfil incompleto. Prepara la instancia otra vez.':
    "L'installateur de NeoForge a laissé un profil incomplet. Prépare l'instance à nouveau.",
  'Esta versión de Minecraft no es compatible con Quillon Launcher. Solo se pueden jugar las versiones 1.19 y posteriores.':
    "Cette version de Minecraft n'est pas prise en charge par Quillon Launcher. Seules les versions 1.19 et ultérieures peuvent être jouées.",
  'Un archivo de la instancia está en uso. Cierra Minecraft e intenta de nuevo.':
    "Un fichier de l'instance est en cours d'utilisation. Ferme Minecraft et réessaie.",
  'No se pudo iniciar Minecraft. Revisa los logs para ver el detalle técnico.':
    "Minecraft n'a pas pu démarrer. Consulte les logs pour le détail technique.",
  'No se pudo conectar con el servidor. El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.':
    "Impossible de se connecter au serveur. Le serveur n'est pas encore disponible. Réessaie plus tard.",
  'Sin motivo especificado': 'Aucun motif précisé',
  'Dispositivo baneado': 'Appareil banni',
  // the play path: the core's failure texts as player sentences, the progress card, a game's exit code
  'El modpack pide un archivo a un sitio que el launcher no permite. Avisa al equipo de QUILLON.':
    "Le modpack demande un fichier à un site que le launcher n'autorise pas. Préviens l'équipe QUILLON.",
  'El modpack publicado para esta instancia tiene un error. Avisa al equipo de QUILLON.':
    "Le modpack publié pour cette instance contient une erreur. Préviens l'équipe QUILLON.",
  'Un archivo del modpack no pasó la verificación. Intenta de nuevo en unos minutos.':
    "Un fichier du modpack n'a pas passé la vérification. Réessaie dans quelques minutes.",
  'No se pudo descargar el modpack. Revisa tu conexión e intenta de nuevo.':
    "Le modpack n'a pas pu être téléchargé. Vérifie ta connexion et réessaie.",
  'No se pudo descargar el modpack y no hay una copia instalada para jugar sin conexión. Revisa tu conexión e intenta de nuevo.':
    "Le modpack n'a pas pu être téléchargé et aucune copie installée ne permet de jouer hors ligne. Vérifie ta connexion et réessaie.",
  'El modpack publicado necesita otra versión de Minecraft o del loader. Avisa al equipo de QUILLON.':
    "Le modpack publié demande une autre version de Minecraft ou du loader. Préviens l'équipe QUILLON.",
  'Un archivo que descargaste a mano no es el correcto. Descárgalo otra vez desde «Abrir páginas» y vuelve a pulsar Jugar.':
    "Un fichier que tu as téléchargé à la main n'est pas le bon. Télécharge-le à nouveau depuis « Ouvrir les pages » et appuie de nouveau sur Jouer.",
  'Faltan mods que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a pulsar Jugar.':
    'Des mods doivent être téléchargés à la main depuis CurseForge. Appuie sur « Ouvrir les pages », télécharge-les et appuie de nouveau sur Jouer.',
  'No se pudo escribir en la carpeta de la instancia. Cierra Minecraft y revisa el espacio libre y los permisos.':
    "Impossible d'écrire dans le dossier de l'instance. Ferme Minecraft et vérifie l'espace libre et les permissions.",
  'No se pudo actualizar el modpack. Intenta de nuevo.': "Le modpack n'a pas pu être mis à jour. Réessaie.",
  'No se pudo obtener el Motor Quillon de esta instancia. Revisa tu conexión e intenta de nuevo.':
    "Le Motor Quillon de cette instance n'a pas pu être obtenu. Vérifie ta connexion et réessaie.",
  'No se encontró ninguna instalación de Java válida. Elige una en Ajustes o deja la detección automática.':
    "Aucune installation de Java valide n'a été trouvée. Choisis-en une dans Paramètres ou garde la détection automatique.",
  'La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.':
    'La liste des fichiers du modpack ne correspond pas à son sha512. Réessaie dans quelques minutes.',
  'Este modpack necesita una versión más nueva del launcher. Actualiza el launcher.':
    'Ce modpack a besoin d’une version plus récente du launcher. Mets le launcher à jour.',
  'Menos de 1 min': "Moins d'1 min",
  'fecha no registrada': 'date non enregistrée',
  ' (código ': ' (code ',
  'No se pudo conectar con el servidor (': 'Impossible de se connecter au serveur (',
  '). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.':
    "). Le serveur n'est pas encore disponible. Réessaie plus tard.",
  'El sistema no permitió escribir en la carpeta del launcher. Revisa los permisos de la carpeta.':
    "Le système n'a pas permis d'écrire dans le dossier du launcher. Vérifie les droits du dossier.",
};

export const FR: Readonly<Record<string, string>> = { ...pageEntries, ...FR_OWN };
