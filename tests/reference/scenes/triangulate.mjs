// Reads one polygon a line as JSON (a list of rings of [x, y] points, outer
// ring first) and writes "count solid area" for earcut's triangulation of
// it: the number of triangles, the number of them with a non-zero area, and
// the sum of their unsigned areas.
import earcut, { flatten } from 'earcut';
import { createInterface } from 'node:readline';

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
    if (!line.trim()) continue;
    const data = flatten(JSON.parse(line));
    const triangles = earcut(data.vertices, data.holes, 2);
    let total = 0;
    let solid = 0;
    const v = data.vertices;
    for (let i = 0; i < triangles.length; i += 3) {
        const a = triangles[i] * 2, b = triangles[i + 1] * 2, c = triangles[i + 2] * 2;
        const area = Math.abs((v[b] - v[a]) * (v[c + 1] - v[a + 1]) - (v[c] - v[a]) * (v[b + 1] - v[a + 1])) / 2;
        total += area;
        if (area > 0) ++solid;
    }
    process.stdout.write(`${triangles.length / 3} ${solid} ${total.toPrecision(17)}\n`);
}
