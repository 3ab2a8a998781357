// A sample plugin, checked against the API declarations.
import type { CotMessage, ItemChange, MapView, Vesk } from './vesk';

export async function activate(vesk: Vesk): Promise<void> {
  const info = vesk.plugin;
  vesk.log.info(`${info.name} ${info.version} on ${info.platform}`);
  const button = vesk.ui.button({ label: 'Mark', icon: 'add_location', onClick: () => button.setChecked(true) });
  const pane = vesk.ui.pane({ title: 'Sample' });
  pane.number('range', { label: 'Range', value: 5, onChange: (v: number) => vesk.log.info(v.toFixed(1)) });
  const click = vesk.map.on('click', (at) => vesk.map.addPoint(at.lat, at.lon, 'here'));
  vesk.map.on('moveend', (view: MapView) => vesk.log.info(view.bounds.north));
  vesk.items.on((change: ItemChange) => vesk.log.info(change.change, change.item?.name ?? ''));
  vesk.cot.on((m: CotMessage) => { if (m.kind === 'chat') vesk.log.info(m.from ?? '', m.text ?? ''); });
  vesk.bus.provide('sample.sum', (a: number, b: number) => a + b);
  const sum = await vesk.bus.call('sample.sum', 1, 2);
  vesk.log.info(String(sum));
  const answer = await vesk.ui.prompt('Name', 'Your name', '');
  if (answer !== null) vesk.storage.set('name', answer);
  const timer = setTimeout(() => click.off(), 1000);
  clearTimeout(timer);
  const response = await vesk.net.fetch('https://api.example.com/x', { method: 'POST', body: { a: 1 } });
  if (response.ok) vesk.log.info(JSON.stringify(response.json()));
}

export function deactivate(): void {
  vesk.log.info('bye');
}
