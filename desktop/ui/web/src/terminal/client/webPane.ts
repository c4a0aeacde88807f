// The terminal client the program carries (desktop/ui/webpane/client): a
import "./webPane.css";
// script that defines `__qmWebPane` on the global object, and a module (the
// client's stylesheet) handed to its `init`. The page asks the core for
// both with "terminalClient" and loads them once (clientLoader.ts).
//
//   const pane = globalThis.__qmWebPane;
//   pane.init(moduleBytes);
//   const m = pane.mount(element, { paneId: 3, fontSize: 13 });
//   pane.start_from_url(m, "ws://127.0.0.1:40123/<ticket>");
//   element.addEventListener("webpanestate", (e) => e.detail.state);   // "open", ...
//   element.addEventListener("webpanelink", (e) => e.detail.uri);      // a link clicked
//   pane.show_pane(m, 4);       // another pane of the same server, same connection
//   pane.park(m); pane.show_parked(m, other); pane.end_mount(m);
//
// Panes are drawn with xterm.js; the connection speaks the pane protocol
// (PROTOCOL.md) through paneConnection.ts.

import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import type { ITheme } from "@xterm/xterm";
import type { PaneStateEvent } from "../paneConnection";
import { PaneConnection } from "../paneConnection";
import { PROTOCOL_VERSION } from "../paneProtocol";

export interface MountOptions {
  paneId?: number;
  aheadPaneIds?: number[];
  fontSize?: number;
  palette?: ITheme;
}

// Output of panes fetched ahead but not shown is kept up to this many bytes
// each; older bytes go first.
const AHEAD_BYTES = 256 * 1024;

interface Mount {
  element: HTMLElement;
  box: HTMLDivElement;
  term: Terminal;
  conn: PaneConnection | null;
  state: string;
  kept: Map<number, Uint8Array[]>;
  keptBytes: Map<number, number>;
  observer: ResizeObserver | null;
  paneId: number;
  ahead: number[];
}

const mounts = new Map<number, Mount>();
let nextMount = 1;
let styled = false;

function emit(m: Mount, type: string, detail: unknown): void {
  m.element.dispatchEvent(new CustomEvent(type, { detail, bubbles: true }));
}

function cells(m: Mount): { cols: number; rows: number } {
  const rect = m.box.getBoundingClientRect();
  // A hidden view (a parked pane, a route out of sight) keeps its size.
  if (rect.width <= 12 || rect.height <= 8) return { cols: m.term.cols, rows: m.term.rows };
  // xterm.js measures its cell once it is open; a fallback from the font
  // size keeps a hidden element from sizing the pane to nothing.
  const dims = (m.term as unknown as { _core?: { _renderService?: { dimensions?: { css?: { cell?: { width: number; height: number } } } } } })
    ._core?._renderService?.dimensions?.css?.cell;
  const size = m.term.options.fontSize ?? 13;
  const w = dims && dims.width > 0 ? dims.width : size * 0.6;
  const h = dims && dims.height > 0 ? dims.height : size * 1.2;
  return {
    cols: Math.max(20, Math.floor((rect.width - 12) / w)),
    rows: Math.max(5, Math.floor((rect.height - 8) / h)),
  };
}

function fit(m: Mount): void {
  if (!m.box.isConnected) return;
  const { cols, rows } = cells(m);
  if (cols !== m.term.cols || rows !== m.term.rows) m.term.resize(cols, rows);
  m.conn?.resize(m.term.cols, m.term.rows);
}

function keep(m: Mount, pane: number, data: Uint8Array): void {
  const list = m.kept.get(pane) ?? [];
  list.push(data);
  let total = (m.keptBytes.get(pane) ?? 0) + data.length;
  while (total > AHEAD_BYTES && list.length > 1) total -= list.shift()!.length;
  m.kept.set(pane, list);
  m.keptBytes.set(pane, total);
}

// Plain web and file addresses in the pane's text: the addon's own pattern
// with "file" beside "http" and "https".
const LINK_TEXT = /(https?|HTTPS?|file|FILE):[/]{2}[^\s"'!*(){}|\\^<>`]*[^\s"':,.!?{}|\\^~[\]`()<>]/;

function get(id: number): Mount {
  const m = mounts.get(id);
  if (!m) throw new Error(`no terminal pane is mounted as ${id}`);
  return m;
}

export const webPane = {
  version: PROTOCOL_VERSION,

  /** Takes the module (the client's stylesheet) once. */
  init(module: Uint8Array | string): void {
    if (styled) return;
    const css = typeof module === "string" ? module : new TextDecoder().decode(module);
    const style = document.createElement("style");
    style.setAttribute("data-web-pane", "");
    style.textContent = css;
    document.head.appendChild(style);
    styled = true;
  },

  mount(element: HTMLElement, opts: MountOptions = {}): number {
    const box = document.createElement("div");
    box.className = "qm-web-pane";
    element.appendChild(box);
    const term = new Terminal({
      fontSize: opts.fontSize ?? 13,
      fontFamily: "ui-monospace, 'DejaVu Sans Mono', Menlo, monospace",
      cursorBlink: true,
      allowProposedApi: false,
      scrollback: 5000,
      theme: opts.palette,
      // Links the program wrote as hyperlinks (file links too: the host, not
      // the pane, decides what opens); plain addresses come from the addon.
      linkHandler: { activate: (_e, uri) => emit(m, "webpanelink", { uri }), allowNonHttpProtocols: true },
    });
    // The host decides which links may open; the pane only reports the click.
    term.loadAddon(new WebLinksAddon((_e, uri) => emit(m, "webpanelink", { uri }), { urlRegex: LINK_TEXT }));
    term.open(box);
    const id = nextMount++;
    const m: Mount = {
      element,
      box,
      term,
      conn: null,
      state: "connecting",
      kept: new Map(),
      keptBytes: new Map(),
      observer: null,
      paneId: opts.paneId ?? 0,
      ahead: opts.aheadPaneIds ?? [],
    };
    term.onData((d) => m.conn?.input(new TextEncoder().encode(d)));
    term.onBinary((d) => m.conn?.input(Uint8Array.from(d, (c) => c.charCodeAt(0) & 0xff)));
    term.onSelectionChange(() => emit(m, "webpaneselection", { text: term.getSelection() }));
    if (typeof ResizeObserver !== "undefined") {
      m.observer = new ResizeObserver(() => fit(m));
      m.observer.observe(box);
    }
    mounts.set(id, m);
    fit(m);
    return id;
  },

  mount_state(id: number): string {
    return mounts.get(id)?.state ?? "closed";
  },

  start_from_url(id: number, url: string): void {
    const m = get(id);
    m.conn?.close();
    const { cols, rows } = cells(m);
    m.term.resize(cols, rows);
    m.conn = new PaneConnection(new WebSocket(url) as never, {
      pane: m.paneId,
      cols,
      rows,
      ahead: m.ahead,
      onOutput: (pane, data) => {
        if (pane === m.paneId) m.term.write(data);
        else keep(m, pane, data);
      },
      onState: (e: PaneStateEvent) => {
        m.state = e.state;
        emit(m, "webpanestate", e);
      },
    });
  },

  /** Shows another pane of the same server on the kept connection. */
  show_pane(id: number, paneId: number): void {
    const m = get(id);
    if (m.paneId === paneId) return;
    m.paneId = paneId;
    m.term.reset();
    for (const chunk of m.kept.get(paneId) ?? []) m.term.write(chunk);
    m.kept.delete(paneId);
    m.keptBytes.delete(paneId);
    m.conn?.show(paneId);
    m.term.focus();
  },

  fetch_ahead(id: number, paneIds: number[]): void {
    const m = get(id);
    m.ahead.push(...paneIds);
    m.conn?.fetchAhead(paneIds);
  },

  /** Takes the view out of its element; the connection stays. */
  unmount(id: number): void {
    const m = get(id);
    m.box.remove();
  },

  park(id: number): void {
    webPane.unmount(id);
  },

  /** Puts a parked view into an element again. */
  show_parked(id: number, element: HTMLElement): void {
    const m = get(id);
    m.element = element;
    element.appendChild(m.box);
    fit(m);
    m.term.focus();
  },

  /** Ends the connection and forgets the view. */
  end_mount(id: number): void {
    const m = mounts.get(id);
    if (!m) return;
    mounts.delete(id);
    m.observer?.disconnect();
    m.conn?.close();
    m.term.dispose();
    m.box.remove();
  },

  paste(id: number, text: string): void {
    get(id).term.paste(text);
  },

  set_font(id: number, size: number): void {
    const m = get(id);
    m.term.options.fontSize = size;
    fit(m);
  },

  set_palette(id: number, palette: ITheme): void {
    get(id).term.options.theme = palette;
  },

  scroll_view(id: number, lines: number): void {
    get(id).term.scrollLines(lines);
  },

  focus(id: number): void {
    get(id).term.focus();
  },

  stats(id: number): { state: string; pane: number; bytes: number; frames: number; cols: number; rows: number } {
    const m = get(id);
    return {
      state: m.state,
      pane: m.paneId,
      bytes: m.conn?.bytesIn ?? 0,
      frames: m.conn?.framesIn ?? 0,
      cols: m.term.cols,
      rows: m.term.rows,
    };
  },

  /** The text on screen, one line each, trailing blanks cut. */
  view_text(id: number): string {
    const buf = get(id).term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? "");
    while (lines.length && lines[lines.length - 1] === "") lines.pop();
    return lines.join("\n");
  },
};

export type WebPaneClient = typeof webPane;

(globalThis as unknown as { __qmWebPane?: WebPaneClient }).__qmWebPane = webPane;
