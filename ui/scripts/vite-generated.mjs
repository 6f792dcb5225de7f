// A Vite plugin for the generated pictures that are served under their own names (instance icons, store
// pictures, favicon): copied into the build output as they are, and served by the development server.
// scripts/generate.mjs draws them before every build.
import { createReadStream, existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const generatedPublic = fileURLToPath(new URL('../generated/public', import.meta.url));

export function filesBelow(root) {
  if (!existsSync(root)) return [];
  return readdirSync(root).flatMap((name) => {
    const path = join(root, name);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

export function generatedPublicFiles() {
  return {
    name: 'quillon-generated-public',
    generateBundle() {
      for (const file of filesBelow(generatedPublic)) {
        this.emitFile({ type: 'asset', fileName: relative(generatedPublic, file).split(sep).join('/'), source: readFileSync(file) });
      }
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const path = decodeURIComponent((request.url ?? '/').split('?')[0]);
        const file = join(generatedPublic, path);
        if (!file.startsWith(generatedPublic + sep) || !existsSync(file) || !statSync(file).isFile()) return next();
        createReadStream(file).pipe(response);
      });
    },
  };
}
