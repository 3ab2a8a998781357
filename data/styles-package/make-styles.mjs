// Writes the built-in VersaTiles vector styles (colorful, neutrino,
// graybeard, eclipse, shadow) as style documents into the folder named on
// the command line, as versatiles-<name>.json. Runs offline: the styles are
// built from the pinned package alone.
import { colorful, eclipse, graybeard, neutrino, shadow } from '@versatiles/style';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node make-styles.mjs <folder>');
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
const builders = { colorful, neutrino, graybeard, eclipse, shadow };
for (const [name, build] of Object.entries(builders)) {
  const style = build({ language: 'en' });
  writeFileSync(join(folder, `versatiles-${name}.json`), JSON.stringify(style));
}
