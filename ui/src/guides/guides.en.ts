// English records of part of the built-in guides; each replaces the Spanish guide with the same id.
import type { Guide } from './model';

const COBBLE = { server: 'cobble', server_label: 'Cobble Quillon' } as const;
const RPG = { server: 'rpg', server_label: 'RPG Quillon' } as const;
const VANILLA = { server: 'vanilla', server_label: 'Vanilla Quillon' } as const;
const RED = { server: 'red', server_label: 'QUILLON Network' } as const;

export const GUIDES_EN: readonly Guide[] = [
  {
    id: 'cobble-comandos',
    slug: 'commands',
    ...COBBLE,
    category: 'Commands',
    title: 'Useful Cobble commands',
    description: 'The commands you will use the most. Type them in the chat with the `T` key.',
    steps: [
      { title: '/spawn', content: 'Takes you to the centre of the server, where the shops and the quest board are.' },
      { title: '/pc', content: 'Opens your Pokémon PC from anywhere.' },
      { title: '/sethome <name>', content: 'Saves the place where you stand; go back with `/home <name>`.' },
      { title: '/tpa <player>', content: 'Asks to teleport next to another player; they accept with `/tpaccept`.' },
    ],
  },
  {
    id: 'cobble-capturar',
    slug: 'catching',
    ...COBBLE,
    category: 'Pokémon and Cobblemon',
    title: 'How to catch your first Pokémon',
    description: 'Poké Balls, battling and catching, step by step.',
    steps: [
      { title: 'Pick your starter', content: 'The first time you join, the game lets you choose a starter Pokémon.' },
      { title: 'Craft Poké Balls', content: 'Gather **Apricorn berries** and iron ingots and combine them on a crafting table.' },
      { title: 'Weaken it', content: 'Send out your Pokémon with the `R` key and battle until the wild one is low on health.' },
      { title: 'Throw the Poké Ball', content: 'Aim and throw: the lower its health, the easier the catch.' },
    ],
  },
  {
    id: 'rpg-clases',
    slug: 'classes',
    ...RPG,
    category: 'Combat and skills',
    title: 'Choosing a class and raising skills',
    description: 'Warrior, archer or mage: how to grow with each one.',
    steps: [
      { title: 'Choose your class', content: 'Talk to the **Class master** in the starting town.' },
      { title: 'Earn experience', content: 'Defeat monsters and complete quests to level up.' },
      { title: 'Spend points', content: 'Each level gives one point; spend it with `/skills`.' },
      { title: 'Change your mind', content: 'A **scroll of oblivion** gives back all your points.' },
    ],
  },
  {
    id: 'vanilla-bedrock',
    slug: 'bedrock',
    ...VANILLA,
    category: 'How to join',
    title: 'Joining from Bedrock (console or phone)',
    description: 'Vanilla Quillon welcomes Minecraft Bedrock players.',
    steps: [
      { title: 'Copy the address', content: 'The Vanilla instance page shows the **IP** and the **Port** for Bedrock.' },
      { title: 'Add the server', content: 'In Bedrock, go to **Servers › Add server** and paste the details.' },
      { title: 'Join', content: 'Your world is the same one the Java players share.' },
    ],
  },
  {
    id: 'red-launcher-no-abre',
    slug: 'launcher-does-not-open',
    ...RED,
    category: 'Common problems',
    title: 'The launcher does not open or stays loading',
    description: 'What to check when the launcher never gets past the loading screen.',
    steps: [
      { title: 'Close the other copies', content: 'Only one launcher can be open at a time: close it completely and open it again.' },
      { title: 'Check your connection', content: 'The launcher needs the internet to sign in and read the instances.' },
      { title: 'Sign in again', content: 'In **Account**, sign out and sign in again.' },
    ],
    footer: 'If nothing changes, use **Report a problem** on the Help page.',
  },
  {
    id: 'red-cuenta-minecraft',
    slug: 'minecraft-account',
    ...RED,
    category: 'Common problems',
    title: 'My account does not have Minecraft Java',
    description: 'Playing needs an account with Minecraft: Java Edition.',
    steps: [
      { title: 'Use the account you bought with', content: 'Sign in with the Microsoft account you bought the game with.' },
      { title: 'Create your profile', content: 'If the account is new, first choose your Minecraft name on the official website.' },
      { title: 'Sign in with Discord', content: 'On the servers that allow it you can also sign in with your Discord account.' },
    ],
  },
  {
    id: 'red-bienvenida',
    slug: 'welcome',
    ...RED,
    category: 'First steps',
    title: 'Welcome to the QUILLON Network',
    description: 'The community servers and how to choose yours.',
    steps: [
      { title: 'Choose a server', content: '**Cobble** for Pokémon, **RPG** for adventure and combat, **Vanilla** for the classic game.' },
      { title: 'Download the instance', content: 'Press **Open** on the instance and then **Play**: the launcher downloads everything by itself.' },
      { title: 'Join the Discord', content: 'Each server has its Discord with news and support; the buttons are under **Help**.' },
      { title: 'Read the rules', content: 'Type `/reglas` in the game chat to see them.' },
    ],
  },
];
