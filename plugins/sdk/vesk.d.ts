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
export interface TextOptions { label?: string; value?: string; placeholder?: string; /** 2 or more: a multi-line field of lines × 20 + 12 px. */ lines?: number; onChange?: (value: string) => void; /** Single-line fields only. */ onSubmit?: (value: string) => void; }
export interface NumberOptions { label?: string; value?: number; min?: number; max?: number; step?: number; decimals?: number; suffix?: string; onChange?: (value: number) => void; }
export interface SelectOptions { label?: string; options?: (string | number | boolean | { value?: string | number | boolean | null; label?: string })[]; value?: string; onChange?: (value: string) => void; }
export interface CheckOptions { label?: string; value?: boolean; onChange?: (value: boolean) => void; }
export interface ButtonOptions { label?: string; icon?: string; primary?: boolean; onClick?: () => void; }
/** A list row: the label (over the detail), and the value onSelect receives (the row's index when missing). */
export interface ListItem { label?: string; detail?: string; value?: unknown; }
export interface ListOptions { height?: number; items?: (ListItem | string)[]; onSelect?: (value: unknown) => void; }
/** value runs from 0 to 1. */
export interface ProgressOptions { label?: string; value?: number; }
/** Set a "data:...;base64," picture or a text with pane.set. */
export interface ImageOptions { label?: string; height?: number; placeholder?: string; }
export interface Pane {
  readonly id: number;
  heading(text: string): Pane;
  hint(text: string): Pane;
  separator(): Pane;
  label(id: string, caption?: string, value?: unknown): Pane;
  text(id: string, options?: TextOptions): Pane;
  number(id: string, options?: NumberOptions): Pane;
  select(id: string, options?: SelectOptions): Pane;
  check(id: string, options?: CheckOptions): Pane;
  button(id: string, options?: ButtonOptions): Pane;
  list(id: string, options?: ListOptions): Pane;
  progress(id: string, options?: ProgressOptions): Pane;
  image(id: string, options?: ImageOptions): Pane;
  set(id: string, value?: unknown): Pane;
  get(id: string): unknown;
  enable(id: string, on?: boolean): Pane;
  visible(id: string, on?: boolean): Pane;
  setTitle(title: string): Pane;
  clear(): Pane;
  show(): Pane;
}

// map
export interface MapPoint { lat: number; lon: number; name?: string; description?: string; colour?: string; color?: string; icon?: string; course?: number; }
export interface MapLine { points: Point[]; name?: string; }
export interface LineStyle { colour?: string; color?: string; width?: number; }
export interface ShapeStyle { colour?: string; color?: string; width?: number; fillOpacity?: number; radius?: number; }
export interface TileOptions { url: string; opacity?: number; maxZoom?: number; maxzoom?: number; attribution?: string; }
export interface MapView {
  lat: number; lon: number; zoom: number; bearing: number; pitch: number;
  bounds: { north: number; south: number; east: number; west: number };
}

// items
export type ItemKind = "point" | "line" | "area" | "circle";
/** Added at level 5: a text of up to 500 characters or a number per field; null in a patch removes a field or block. */
export type ItemFields = { sar?: Record<string, string | number | null> | null; clue?: Record<string, string | number | null> | null };
export interface MapItem {
  id: string; kind: ItemKind; type: string; name: string; notes: string; colour: string; symbol?: string;
  lat?: number; lon?: number; radius?: number; points?: [number, number][];
  /** Added at level 5. */
  fields?: ItemFields;
  updatedAt?: number;
}
export interface NewItem {
  kind?: ItemKind; type?: string; name?: string; notes?: string; colour?: string; symbol?: string;
  lat?: number; lon?: number; radius?: number; points?: Point[];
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
