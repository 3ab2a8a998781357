// Reads "seed count" lines and writes the first `count` 32-bit outputs of an
// MT19937 generator seeded with `seed`, one line of numbers per input line.
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const require = createRequire(import.meta.url);
const MersenneTwister = require('mersenne-twister');
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
    if (!line.trim()) continue;
    const [seed, count] = line.trim().split(/\s+/).map(Number);
    const generator = new MersenneTwister(seed);
    const out = [];
    for (let i = 0; i < count; ++i) out.push(generator.random_int());
    process.stdout.write(out.join(' ') + '\n');
}
