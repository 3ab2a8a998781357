// Writes the imagery catalogue the program ships: the iD editor's source
// list with only the members the program reads (plus "icon" and "default"),
// in the list's own order. Usage: node trim-imagery.mjs <in> <out>
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const keep = ['id', 'name', 'type', 'category', 'description', 'template', 'zoomExtent', 'best', 'overlay', 'icon', 'default'];
const sources = JSON.parse(readFileSync(input, 'utf8'));
const trimmed = sources.map((source) => {
  const entry = {};
  for (const key of keep) {
    if (key in source) entry[key] = source[key];
  }
  return entry;
});
writeFileSync(output, JSON.stringify(trimmed));
