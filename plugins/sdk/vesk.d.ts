// Declarations of the VESK plugin API (plugin API level 5), for editors.
// A plugin's main file is an ES module that may export activate(vesk) and
// deactivate(); imports must start with ./ or ../ and stay in the plugin's
// folder.

export type AppName = "VESKGIS" | "QUORVALE" | "VESKMAPS";
export type Permission = "network" | "cot" | "location" | "files" | "items" | "devices";

export interface PluginInfo {
  id: string;
  name: string;
  version: string;
  dir: string;
  dataDir: string;
  apiLevel: number;
  app: AppName;
  platform: "windows" | "linux" | "macos" | "web" | "android" | "ios";
  appVersion?: string;
  permissions: Permission[];
}

export interface Handle { off(): void; }
export interface LatLon { lat: number; lon: number; }
export type Point = [number, number] | LatLon;

// ui
export interface ToolButtonOptions { label?: string; icon?: string; tooltip?: string; onClick?: () => void; }
export interface ToolButton {
  setEnabled(on: boolean): void;
  setLabel(label: string): void;
  setTooltip(tooltip: string): void;
  setChecked(on: boolean): void;
  remove(): void;
}
export interface MenuOptions { label?: string; icon?: string; onSelect?: (at: LatLon) => void; }
export interface TextOptions { label?: string; value?: string; placeholder?: string; multiline?: boolean; onChange?: (value: string) => void; onSubmit?: (value: string) => void; }
export interface NumberOptions { label?: string; value?: number; min?: number; max?: number; step?: number; decimals?: number; suffix?: string; onChange?: (value: number) => void; }
export interface SelectOptions { label?: string; options: (string | { value: string; label?: string })[]; value?: string; onChange?: (value: string) => void; }
export interface CheckOptions { label?: string; value?: boolean; onChange?: (value: boolean) => void; }
export interface ButtonOptions { label?: string; icon?: string; primary?: boolean; onClick?: () => void; }
export interface ListItem { id?: string; title: string; subtitle?: string; icon?: string; }
export interface ListOptions { items?: ListItem[]; onSelect?: (id: string, index: number) => void; }
export interface ProgressOptions { label?: string; value?: number; max?: number; }
export interface ImageOptions { src?: string; caption?: string; height?: number; }
export interface Pane {
  readonly id: number;
  heading(id: string, options?: { text?: string }): void;
  hint(id: string, options?: { text?: string }): void;
  separator(id: string, options?: object): void;
  label(id: string, options?: { text?: string; mono?: boolean }): void;
  text(id: string, options?: TextOptions): void;
  number(id: string, options?: NumberOptions): void;
  select(id: string, options?: SelectOptions): void;
  check(id: string, options?: CheckOptions): void;
  button(id: string, options?: ButtonOptions): void;
  list(id: string, options?: ListOptions): void;
  progress(id: string, options?: ProgressOptions): void;
  image(id: string, options?: ImageOptions): void;
  set(id: string, value: unknown): void;
  get(id: string): unknown;
  enable(id: string, on?: boolean): void;
  visible(id: string, on?: boolean): void;
  setTitle(title: string): void;
  clear(): void;
  show(): void;
}

// map
export interface MapPoint { lat: number; lon: number; label?: string; detail?: string; color?: string; symbol?: string; heading?: number; }
export interface MapLine { points: Point[]; label?: string; }
export interface LineStyle { color?: string; width?: number; }
export interface ShapeStyle { color?: string; width?: number; fillOpacity?: number; pointSize?: number; }
export interface TileOptions { url: string; opacity?: number; maxZoom?: number; attribution?: string; }
export interface MapView {
  lat: number; lon: number; zoom: number; bearing: number; pitch: number;
  bounds: { north: number; south: number; east: number; west: number };
}

// items
export type ItemKind = "marker" | "line" | "polygon" | "circle";
/** Added at level 5: a text of up to 500 characters or a number per field; null in a patch removes a field or block. */
export type ItemFields = Record<string, Record<string, string | number | null> | null>;
export interface MapItem {
  id: string; type: ItemKind; name: string; desc?: string; color?: string;
  lat?: number; lon?: number; points?: LatLon[]; radius?: number; icon?: string;
  /** Added at level 5. */
  fields?: ItemFields;
  updatedAt?: number;
}
export interface NewItem {
  type?: ItemKind; name?: string; desc?: string; color?: string;
  lat?: number; lon?: number; points?: Point[]; radius?: number; icon?: string;
  /** Added at level 5. */
  fields?: ItemFields;
}
export interface ItemChange { change: "add" | "update" | "remove"; id: string; item: MapItem | null; }

// TAK
export interface CotMessage {
  xml: string; via: string; kind: "item" | "chat" | "delete" | "other";
  uid?: string; type?: string; callsign?: string; how?: string; remarks?: string; stale?: string;
  lat?: number; lon?: number; hae?: number; course?: number;
  from?: string; room?: string; text?: string;
}
export interface CotMarkerOptions { uid?: string; callsign?: string; name?: string; lat: number; lon: number; type?: string; remarks?: string; staleSeconds?: number; }
/** Added at level 4 (permission cot). */
export interface OwnTraffic {
  kind: "pli" | "chat"; uid: string; callsign: string; team: string; role: string;
  lat?: number; lon?: number; text?: string; room?: string; messageId?: string;
}
/** Added at level 4 (permission cot). */
export interface Self { uid: string; callsign: string; team: string; role: string; lat?: number; lon?: number; }

// network, files, location, bus, devices
export interface FetchOptions { method?: string; headers?: Record<string, string>; body?: unknown; timeout?: number; binary?: boolean; }
export interface FetchResponse {
  readonly status: number; readonly url: string; readonly headers: Record<string, string>;
  readonly text: string; readonly base64?: string; readonly ok: boolean; json(): unknown;
}
export interface Socket {
  send(data: unknown): boolean;
  close(): void;
  on(type: "open" | "message" | "close" | "error", callback: (value: unknown) => void): Socket;
}
export interface OpenedFile { name: string; path: string; text: string; }
export interface Position { lat: number; lon: number; altitude?: number; accuracy?: number; heading?: number; speed?: number; source: "receiver" | "device"; }
export interface BusMeta { from: string; topic: string; }
/** Added at level 4 (permission devices). */
export type DeviceKind = "serial" | "tcp" | "ble";
/** Added at level 4 (permission devices). */
export interface DeviceInfo { id: string; name: string; detail: string; }
/** Added at level 4 (permission devices). */
export interface DeviceOpenOptions { kind: DeviceKind; id?: string; baud?: number; host?: string; port?: number; service?: string; }
/** Added at level 4 (permission devices). */
export interface DeviceChannel {
  readonly id: number;
  write(data: string, characteristic?: string): boolean;
  read(characteristic?: string): Promise<string>;
  subscribe(characteristic?: string): Promise<void>;
  close(): void;
  on(type: "open" | "data" | "close" | "error", callback: (value: unknown) => void): DeviceChannel;
}

export interface Vesk {
  readonly apiLevel: 5;
  readonly plugin: PluginInfo;
  readonly log: { info(...values: unknown[]): void; warn(...values: unknown[]): void; error(...values: unknown[]): void };
  /** Added at level 4 (permission cot). */
  self(): Self | null;
  /** Added at level 4 (permission devices). */
  readonly device: {
    kinds(): DeviceKind[];
    serialPorts(): Promise<DeviceInfo[]>;
    bleScan(options?: { service?: string; timeout?: number }): Promise<DeviceInfo[]>;
    open(options: DeviceOpenOptions): DeviceChannel;
  };
  readonly ui: {
    button(options: ToolButtonOptions): ToolButton;
    pane(options?: { title?: string; icon?: string }): Pane;
    menu(options: MenuOptions): Handle;
    notify(text: string): void;
    openUrl(url: string): boolean;
    playVideo(url: string, options?: { title?: string }): boolean;
    alert(title: string, text?: string): void;
    confirm(title: string, text?: string): Promise<boolean>;
    prompt(title: string, text?: string, value?: string): Promise<string | null>;
  };
  readonly map: {
    points(layer: string, points: MapPoint[]): void;
    lines(layer: string, lines: MapLine[], style?: LineStyle): void;
    geojson(layer: string, data: object | string, style?: ShapeStyle): void;
    tiles(layer: string, options: TileOptions): void;
    clear(layer: string): void;
    goTo(lat: number, lon: number, zoom?: number): void;
    view(): MapView | null;
    on(event: "click" | "longpress", callback: (at: LatLon) => void): Handle;
    on(event: "moveend", callback: (view: MapView) => void): Handle;
    pick(prompt?: string): Promise<LatLon>;
    elevation(points: Point[]): Promise<(number | null)[]>;
    addPoint(lat: number, lon: number, name?: string): void;
    addGeoJSON(name: string, data: object | string): boolean;
    metric(): boolean;
  };
  readonly items: {
    list(): MapItem[];
    get(id: string): MapItem | null;
    add(item: NewItem): string;
    update(id: string, patch: Partial<NewItem>): boolean;
    remove(id: string): boolean;
    on(callback: (change: ItemChange) => void): Handle;
  };
  readonly cot: {
    send(xml: string): boolean;
    on(callback: (message: CotMessage) => void): Handle;
    connected(): boolean;
    marker(options: CotMarkerOptions): string;
    /** Added at level 4 (permission cot). */
    inject(xml: string, options?: { via?: string; relay?: boolean }): boolean;
    /** Added at level 4 (permission cot). */
    outgoing(callback: (traffic: OwnTraffic) => void): Handle;
    /** Added at level 4 (permission cot). */
    link(options: { name: string; connected: boolean; detail?: string }): void;
  };
  readonly net: {
    fetch(url: string, options?: FetchOptions): Promise<FetchResponse>;
    socket(url: string, options?: { protocols?: string[] }): Socket;
  };
  readonly storage: {
    get<T = unknown>(key: string, fallback?: T): T;
    set(key: string, value: unknown): void;
    remove(key: string): void;
    keys(): string[];
  };
  readonly files: {
    read(name: string): string | null;
    write(name: string, text: string): boolean;
    list(): string[];
    open(options?: { title?: string; filter?: string }): Promise<OpenedFile | null>;
    save(options: { title?: string; name?: string; filter?: string; text: string }): Promise<boolean>;
  };
  readonly location: {
    current(): Position | null;
    watch(callback: (position: Position) => void): Handle;
  };
  readonly bus: {
    emit(topic: string, data?: unknown): void;
    on(topic: string, callback: (data: unknown, meta: BusMeta) => void): Handle;
    provide(name: string, fn: (...args: any[]) => unknown): boolean;
    call(name: string, ...args: unknown[]): Promise<unknown>;
    services(): string[];
  };
}

declare global {
  const vesk: Vesk;
  const console: {
    log(...values: unknown[]): void;
    info(...values: unknown[]): void;
    debug(...values: unknown[]): void;
    warn(...values: unknown[]): void;
    error(...values: unknown[]): void;
  };
  function setTimeout<A extends unknown[]>(callback: (...args: A) => void, ms?: number, ...args: A): number;
  function setInterval<A extends unknown[]>(callback: (...args: A) => void, ms?: number, ...args: A): number;
  function clearTimeout(id?: number): void;
  function clearInterval(id?: number): void;
}
