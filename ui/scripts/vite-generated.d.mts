import type { Plugin } from 'vite';

export const generatedPublic: string;
export function filesBelow(root: string): string[];
export function generatedPublicFiles(): Plugin;
