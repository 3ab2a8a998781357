// Milliseconds of civil UTC dates by JavaScript's Date.UTC: each input line
// is "year month day hour minute second millisecond offsetMinutes"; the
// output line is Date.UTC(...) minus the offset.
import readline from 'node:readline';

const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  const [y, mo, d, h, mi, s, ms, offset] = line.trim().split(/\s+/).map(Number);
  process.stdout.write(String(Date.UTC(y, mo - 1, d, h, mi, s, ms) - offset * 60000) + '\n');
}
