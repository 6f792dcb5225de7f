// The help page's frequently asked questions, in order, and the community's Discord invitations. The
// texts are the Spanish sources; their English and French forms are rows of the page texts.
import type { GuideServer } from './model';

export interface HelpStep {
  title: string;
  // Text between two pairs of asterisks is bold.
  content: string;
}

export interface HelpQuestion {
  title: string;
  text: string;
  steps: HelpStep[];
}

export const HELP_QUESTIONS: readonly HelpQuestion[] = [
  {
    title: '¿Cómo entro a jugar?',
    text: 'Desde que abres el launcher hasta que estás dentro del servidor.',
    steps: [
      { title: 'Inicia sesión', content: 'Usa tu cuenta **Microsoft** que tiene Minecraft Java. Es la misma con la que compraste el juego.' },
      { title: 'Elige tu servidor', content: 'En **Instancias** están Cobble, RPG y Vanilla. Arriba las Completas y abajo las Light. Pulsa **Abrir** en la que quieras.' },
      { title: 'Pulsa Jugar', content: 'La primera vez el launcher descarga todo lo necesario. Puede tardar varios minutos según tu internet; verás el avance en la barra.' },
      { title: 'Entra al servidor', content: 'Cuando abra Minecraft, ve a **Multijugador**: el servidor ya está en la lista. Dale doble clic.' },
      { title: 'Acepta las texturas', content: 'Si el servidor te pregunta por su paquete de texturas, pulsa **Sí**. Sin él verás cuadros o ítems raros.' },
    ],
  },
  {
    title: '¿Completa o Light? ¿Cuál elijo?',
    text: 'Las dos entran al mismo servidor con tu misma partida; solo cambia lo que tu PC tiene que mover.',
    steps: [
      { title: 'Completa', content: 'Trae todo lo visual: packs de texturas, animaciones y efectos. Es la recomendada si tu PC tiene **16 GB de RAM** o más.' },
      { title: 'Light', content: 'Quita los packs y mods más pesados que solo son decoración. Pensada para PCs con **8 GB** o portátiles.' },
      { title: 'Puedes cambiar cuando quieras', content: 'Tu progreso vive en el servidor, no en la instancia. Si cambias de Completa a Light no pierdes nada.' },
      { title: 'Si la Completa se cierra sola', content: 'El launcher lo detecta y te sugiere probar la Light la próxima vez.' },
    ],
  },
  {
    title: '¿Cuánta memoria (RAM) le pongo?',
    text: 'Se ajusta en cada instancia, no para todo el launcher.',
    steps: [
      { title: 'Dónde se cambia', content: 'Abre la instancia y busca el recuadro **Memoria (RAM)**. Lo que elijas vale solo para esa instancia y esa edición.' },
      { title: 'Si no sabes', content: 'Deja **Recomendada**. Cobble Light y Completa necesitan al menos **5 GB asignados**; con 3 GB pueden mostrar «RAM insuficiente» y cerrarse.' },
      { title: 'Si va lento o se traba', content: 'Sube un poco la RAM y deja memoria libre para el sistema y las demás aplicaciones.' },
      { title: 'Si tu PC tiene poca memoria', content: 'Usa la versión **Light**, que necesita bastante menos.' },
    ],
  },
  {
    title: 'Minecraft no abre o se cierra solo',
    text: 'Los arreglos más comunes, en orden.',
    steps: [
      { title: 'Espera a que termine', content: 'Si la barra no llegó al 100 %, todavía está descargando. No cierres el launcher mientras tanto.' },
      { title: 'Prueba la versión Light', content: 'Si la Completa se cierra sola, casi siempre es falta de memoria. La Light suele arreglarlo.' },
      { title: 'Revisa la RAM', content: 'En la instancia, deja la memoria en **Recomendada**.' },
      { title: 'Reinicia el launcher', content: 'Ciérralo del todo y vuelve a abrirlo; luego pulsa Jugar otra vez.' },
      { title: 'Si sigue igual', content: 'Pulsa **Reportar un problema**, revisa los datos antes de enviarlos y comparte el código del reporte en nuestro Discord.' },
    ],
  },
  {
    title: 'Me pide descargar mods a mano',
    text: 'Algunos autores de mods solo permiten descargarlos desde su página oficial.',
    steps: [
      { title: 'Abre las páginas', content: 'En la instancia aparece la lista de esos mods. Pulsa **Abrir páginas**.' },
      { title: 'Descarga cada uno', content: 'Descarga el archivo indicado en cada página. Se queda en tu carpeta **Descargas**; no hace falta moverlo.' },
      { title: 'Pulsa Jugar otra vez', content: 'El launcher los encuentra solo en Descargas y los coloca donde van.' },
    ],
  },
  {
    title: '¿Cómo reporto un problema?',
    text: 'Con estos datos lo podemos arreglar mucho más rápido.',
    steps: [
      { title: 'Dónde', content: 'Pulsa **Reportar un problema** aquí o en el mensaje de error de tu instancia. Revisa los datos antes de enviarlos y comparte el código **QLN-…** en el canal de soporte de nuestro Discord.' },
      { title: 'Qué contar', content: 'El servidor (Cobble, RPG o Vanilla), si usas Completa o Light, qué estabas haciendo y qué pasó.' },
      { title: 'Captura', content: 'Una captura del error ayuda muchísimo.' },
      { title: 'Nunca compartas', content: 'Tu contraseña ni códigos de tu cuenta. El equipo de QUILLON nunca te los va a pedir.' },
    ],
  },
];

// "Pedir ayuda · " buttons, in order: the server's name and its Discord invitation.
export const DISCORD_HELP: ReadonlyArray<readonly [GuideServer, string, string]> = [
  ['cobble', 'Cobble Quillon', 'https://discord.gg/quillon-cobble'],
  ['rpg', 'RPG Quillon', 'https://discord.gg/quillon-rpg'],
  ['vanilla', 'Vanilla Quillon', 'https://discord.gg/quillon-vanilla'],
  ['red', 'Red QUILLON', 'https://discord.gg/quillon'],
];
