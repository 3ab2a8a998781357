// Reads polygons, one a line as JSON (rings of [x, y] points), and writes the
// best of five runs, in seconds, of earcut triangulating all of them.
import earcut, { flatten } from 'earcut';
import { readFileSync } from 'node:fs';

const polygons = readFileSync(0, 'utf8').split('\n').filter((l) => l.trim()).map((l) => flatten(JSON.parse(l)));
let best = Infinity;
let triangles = 0;
for (let run = 0; run < 5; ++run) {
    const start = process.hrtime.bigint();
    triangles = 0;
    for (const p of polygons) triangles += earcut(p.vertices, p.holes, 2).length / 3;
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
}
process.stdout.write(`${best} ${triangles}\n`);
