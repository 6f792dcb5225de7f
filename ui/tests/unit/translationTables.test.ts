import { describe, expect, it } from 'vitest';
import {
  LINK_SENTENCE_STARTS,
  OFFLINE_FILE_MISSING_END,
  OFFLINE_FILE_MISSING_START,
  OFFLINE_FILE_MISSING_START_AT_LAUNCH,
  PLACE_SENTENCE_ENDS,
} from '../../src/errors/classify';
import { PAGE_TEXTS } from '../../src/i18n/pages';
import { EN, EN_OWN } from '../../src/i18n/en';
import { FR, FR_OWN } from '../../src/i18n/fr';

// Spanish texts the pages draw with blanks at an end (the fixed part of a composed line, in a text node of
// its own): only these may be keys with blanks.
const DRAWN_WITH_BLANKS: string[] = [
  'Finalización estimada: ',
  ' publicación',
  ' publicaciones',
  ' Fijado',
  'Autor: ',
  ' · incluye la destacada',
  ' jugadores',
  'Jugadores en línea: ',
  'La última vez la versión Completa se cerró de golpe. ',
  'Tu equipo tiene poca memoria o pocos núcleos para la versión Completa. ',
  'Juegas con tu cuenta ',
  ' de Minecraft Java.',
  ' Catálogo oficial sincronizado',
  ' Hashes SHA-512 verificados',
  ' Actualizado: ',
  ' En vivo desde la web',
  // the social notices
  'Mensaje de ',
  '. Motivo: ',
  'Hasta ',
  'Versión ',
  ' GB',
  'El panel admin recomienda ',
  ' para la instancia seleccionada.',
  // the instance page
  'Última vez: ',
  'Cobble Light y Completa necesitan al menos ',
  ' GB de RAM asignada. Con 3 GB puede aparecer «RAM insuficiente» y cerrarse. Las configuraciones anteriores con menos RAM se actualizan a 5 GB.',
  'Elige cuánta RAM usa ',
  'Progreso ',
  // the core's install status texts with a value at the end
  'Preparando Java ',
  'Preparando perfil ',
  // a game's exit with its code
  ' (código ',
  // a place of the game folder that could not be written through, or a file named too long, around the quoted name
  ...LINK_SENTENCE_STARTS,
  ...PLACE_SENTENCE_ENDS,
  // a pack file missing while its server cannot be reached, around the quoted name
  OFFLINE_FILE_MISSING_START,
  OFFLINE_FILE_MISSING_START_AT_LAUNCH,
  OFFLINE_FILE_MISSING_END,
  // the chat page
  ' está escribiendo',
  'No puedes usar ',
  'Mensaje para ',
  'Ver acciones para ',
  'Enviar mensaje a ',
  'Más acciones para ',
  'Aceptar a ',
  'Rechazar a ',
  // the skins page's cards
  'Seleccionar ',
  'Editar ',
  'Eliminar ',
  // the library's featured card
  'Última partida: ',
  // the update screen and notices
  'Descargando la version ',
  '¡Launcher actualizado a la versión ',
  ' de ',
  ' descargados',
  // the core's status texts with a value at the end
  'Conectando con ',
  'Minecraft iniciado ',
  'Actualización de modpack disponible ',
  // the downloads page's labels and question around an edition's name
  'Descargar ',
  ' desde ',
  'Abrir ',
  '¿Eliminar la descarga de ',
];

const repeated = (keys: string[]) => keys.filter((key, index) => keys.indexOf(key) !== index);

describe('translation tables', () => {
  const sources = [
    ['page texts', PAGE_TEXTS.map((row) => row[0])],
    ['English entries', Object.keys(EN_OWN)],
    ['French entries', Object.keys(FR_OWN)],
  ] as const;

  it('hold no Spanish text twice: not within the page texts, nor in a language table and the page texts', () => {
    const pageKeys = PAGE_TEXTS.map((row) => row[0]);
    expect(repeated(pageKeys)).toEqual([]);
    expect(Object.keys(EN_OWN).filter((key) => pageKeys.includes(key))).toEqual([]);
    expect(Object.keys(FR_OWN).filter((key) => pageKeys.includes(key))).toEqual([]);
  });

  it.each(sources)('%s: no key starts or ends with a blank unless a page draws it so', (_name, keys) => {
    expect(keys.filter((key) => key !== key.trim() && !DRAWN_WITH_BLANKS.includes(key))).toEqual([]);
    expect(keys.filter((key) => key.trim() === '')).toEqual([]);
  });

  it('give every row that names a translation a non-empty one', () => {
    // A page-text row keeps Spanish in a language with an empty form, never with blanks, and never in both.
    expect(PAGE_TEXTS.filter((row) => row.slice(1).some((form) => form !== '' && form.trim() === ''))).toEqual([]);
    expect(PAGE_TEXTS.filter((row) => row[1] === '' && row[2] === '')).toEqual([]);
    for (const table of [EN_OWN, FR_OWN]) {
      expect(Object.entries(table).filter(([, value]) => value.trim() === '')).toEqual([]);
    }
    // A translation keeps the blanks of its Spanish text at the ends.
    const ends = (text: string) => [/^\s/.test(text), /\s$/.test(text)];
    for (const table of [EN, FR]) {
      expect(Object.entries(table).filter(([key, value]) => ends(key).join() !== ends(value).join())).toEqual([]);
    }
  });

  it.each([
    ['Navegación principal', 'Main navigation', 'Navigation principale'],
    ['Secciones', 'Sections', 'Sections'],
    ['Instancias jugadas recientemente', 'Recently played instances', 'Instances récemment jouées'],
    ['Ajustes', 'Settings', 'Paramètres'],
    ['Descargas', 'Downloads', 'Téléchargements'],
    ['Cargando Quillon Launcher', 'Loading Quillon Launcher', "Chargement d'Quillon Launcher"],
    ['Idioma de la interfaz', 'Interface language', "Langue de l'interface"],
    ['Jugar', 'Play', 'Jouer'],
    ['No conectado', 'Not connected', 'Non connecté'],
    ['Inicio', 'Home', 'Accueil'],
    ['Minimizar', 'Minimize', 'Réduire'],
  ])('the frame text "%s" in English and French', (spanish, english, french) => {
    expect(EN[spanish]).toBe(english);
    expect(FR[spanish]).toBe(french);
  });
});
