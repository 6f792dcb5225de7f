// French records of part of the built-in guides; each replaces the Spanish guide with the same id.
import type { Guide } from './model';

const COBBLE = { server: 'cobble', server_label: 'Cobble Quillon' } as const;
const VANILLA = { server: 'vanilla', server_label: 'Vanilla Quillon' } as const;
const RED = { server: 'red', server_label: 'Réseau QUILLON' } as const;

export const GUIDES_FR: readonly Guide[] = [
  {
    id: 'cobble-capturar',
    slug: 'capturer',
    ...COBBLE,
    category: 'Pokémon et Cobblemon',
    title: 'Comment capturer ton premier Pokémon',
    description: 'Poké Balls, combat et capture, étape par étape.',
    steps: [
      { title: 'Choisis ton starter', content: 'La première fois que tu entres, le jeu te laisse choisir un Pokémon de départ.' },
      { title: 'Fabrique des Poké Balls', content: 'Récolte des **baies Noigrume** et des lingots de fer et combine-les sur un établi.' },
      { title: 'Affaiblis-le', content: 'Envoie ton Pokémon avec la touche `R` et combats jusqu’à faire baisser la vie du sauvage.' },
      { title: 'Lance la Poké Ball', content: 'Vise et lance : moins il a de vie, plus la capture est facile.' },
    ],
  },
  {
    id: 'vanilla-bedrock',
    slug: 'bedrock',
    ...VANILLA,
    category: 'Comment entrer',
    title: 'Entrer depuis Bedrock (console ou mobile)',
    description: 'Vanilla Quillon accueille les joueurs de Minecraft Bedrock.',
    steps: [
      { title: 'Copie l’adresse', content: 'La page de l’instance Vanilla affiche l’**IP** et le **Port** pour Bedrock.' },
      { title: 'Ajoute le serveur', content: 'Dans Bedrock, va dans **Serveurs › Ajouter un serveur** et colle les données.' },
      { title: 'Entre', content: 'Ta partie est la même que celle des joueurs Java.' },
    ],
  },
  {
    id: 'red-launcher-no-abre',
    slug: 'launcher-ne-s-ouvre-pas',
    ...RED,
    category: 'Problèmes courants',
    title: 'Le launcher ne s’ouvre pas ou reste en chargement',
    description: 'Quoi vérifier quand le launcher ne dépasse pas l’écran de chargement.',
    steps: [
      { title: 'Ferme les autres copies', content: 'Un seul launcher peut être ouvert à la fois : ferme-le complètement et rouvre-le.' },
      { title: 'Vérifie ta connexion', content: 'Le launcher a besoin d’internet pour te connecter et lire les instances.' },
      { title: 'Reconnecte-toi', content: 'Dans **Compte**, déconnecte-toi puis reconnecte-toi.' },
    ],
    footer: 'Si rien ne change, utilise **Signaler un problème** sur la page Aide.',
  },
  {
    id: 'red-cuenta-minecraft',
    slug: 'compte-minecraft',
    ...RED,
    category: 'Problèmes courants',
    title: 'Mon compte n’a pas Minecraft Java',
    description: 'Pour jouer, il faut un compte avec Minecraft: Java Edition.',
    steps: [
      { title: 'Utilise le compte de l’achat', content: 'Connecte-toi avec le compte Microsoft avec lequel tu as acheté le jeu.' },
      { title: 'Crée ton profil', content: 'Si le compte est nouveau, choisis d’abord ton nom Minecraft sur le site officiel.' },
      { title: 'Entre avec Discord', content: 'Sur les serveurs qui le permettent, tu peux aussi entrer avec ton compte Discord.' },
    ],
  },
  {
    id: 'red-bienvenida',
    slug: 'bienvenue',
    ...RED,
    category: 'Premiers pas',
    title: 'Bienvenue sur le Réseau QUILLON',
    description: 'Les serveurs de la communauté et comment choisir le tien.',
    steps: [
      { title: 'Choisis un serveur', content: '**Cobble** pour les Pokémon, **RPG** pour l’aventure et le combat, **Vanilla** pour le jeu classique.' },
      { title: 'Télécharge l’instance', content: 'Appuie sur **Ouvrir** dans l’instance puis sur **Jouer** : le launcher télécharge tout seul.' },
      { title: 'Rejoins le Discord', content: 'Chaque serveur a son Discord avec annonces et support ; les boutons sont dans **Aide**.' },
      { title: 'Lis les règles', content: 'Tape `/reglas` dans le chat du jeu pour les voir.' },
    ],
  },
];
