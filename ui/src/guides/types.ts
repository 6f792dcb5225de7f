// The record of a built-in guide, shared by the guide tables and the rules that read them.

export type GuideServer = 'red' | 'cobble' | 'rpg' | 'vanilla';

export interface GuideStep {
  title: string;
  content: string;
}

// `description` and the steps may carry inline markup (`code`, **bold**, a leading "/" for a command);
// `title`, `category` and `footer` are plain text.
export interface Guide {
  id: string;
  slug: string;
  server: GuideServer;
  server_label: string;
  category: string;
  title: string;
  description: string;
  steps: GuideStep[];
  footer?: string;
  // Carried with the record, not shown.
  badge_color?: string;
  raw_file?: string;
  sources?: string[];
}
