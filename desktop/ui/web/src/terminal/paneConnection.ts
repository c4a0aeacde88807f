// One connection of the terminal client to a session's terminal server,
// over the relay's websocket: the hello both ways, the panes chosen, output
// per pane, input and size of the shown pane, and the states the client
// reports (PROTOCOL.md). The drawing is the caller's: output comes out
// through onOutput, states through onState.
//
//   const c = new PaneConnection(new WebSocket(url), { pane: 3, cols: 120, rows: 32,
//     onOutput: (pane, bytes) => pane === c.shown && term.write(bytes),
//     onState: (e) => el.dispatchEvent(new CustomEvent("webpanestate", { detail: e })) });
//   c.input(new TextEncoder().encode("ls\r"));

import type { Frame } from "./paneProtocol";
import { FrameReader, PROTOCOL_VERSION, encodeFrame, judgeHello } from "./paneProtocol";

export type PaneState = "connecting" | "open" | "closed" | "version-mismatch" | "pane-gone" | "error";

export interface PaneStateEvent {
  state: PaneState;
  serverVersion?: number;
  reason?: string;
  paneId?: number;
}

/** What the connection needs of a websocket; the browser's WebSocket has it. */
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  send(data: Uint8Array): void;
  close(code?: number): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface ConnectionOptions {
  pane: number;
  cols: number;
  rows: number;
  ahead?: readonly number[];
  onOutput: (pane: number, data: Uint8Array) => void;
  onState: (e: PaneStateEvent) => void;
}

const OPEN = 1;

export class PaneConnection {
  state: PaneState = "connecting";
  /** The pane whose output is shown and which takes the keys. */
  shown: number;
  private readonly reader = new FrameReader();
  private greeted = false;
  private readonly chosen = new Set<number>();
  private readonly gone = new Set<number>();
  private size: [number, number];
  private ahead: number[];
  bytesIn = 0;
  framesIn = 0;

  constructor(
    private readonly socket: SocketLike,
    private readonly opts: ConnectionOptions,
  ) {
    this.shown = opts.pane;
    this.size = [opts.cols, opts.rows];
    this.ahead = [...(opts.ahead ?? [])];
    socket.binaryType = "arraybuffer";
    socket.onopen = () => this.send({ kind: "hello", version: PROTOCOL_VERSION });
    socket.onmessage = (ev) => this.received(ev.data);
    socket.onerror = () => this.end("error");
    socket.onclose = () => this.end("closed");
    this.opts.onState({ state: "connecting" });
    if (socket.readyState === OPEN) this.send({ kind: "hello", version: PROTOCOL_VERSION });
  }

  /** Shows another pane of the same server on this connection. */
  show(pane: number): void {
    this.shown = pane;
    if (this.greeted) this.choose(pane);
    this.sendSize();
  }

  /** Asks for panes whose output the client keeps ready before they are shown. */
  fetchAhead(panes: readonly number[]): void {
    this.ahead.push(...panes);
    if (this.greeted) for (const p of panes) this.choose(p);
  }

  input(data: Uint8Array): void {
    if (!this.greeted || this.gone.has(this.shown) || data.length === 0) return;
    this.send({ kind: "input", pane: this.shown, data });
  }

  resize(cols: number, rows: number): void {
    this.size = [cols, rows];
    this.sendSize();
  }

  close(): void {
    this.end("closed");
  }

  private sendSize(): void {
    if (!this.greeted || this.gone.has(this.shown)) return;
    this.send({ kind: "resize", pane: this.shown, cols: this.size[0], rows: this.size[1] });
  }

  private choose(pane: number): void {
    if (this.chosen.has(pane) || this.gone.has(pane)) return;
    this.chosen.add(pane);
    this.send({ kind: "choose", pane });
  }

  private send(f: Frame): void {
    if (this.socket.readyState !== OPEN || this.finished()) return;
    this.socket.send(encodeFrame(f));
  }

  private finished(): boolean {
    return this.state === "closed" || this.state === "error" || this.state === "version-mismatch";
  }

  private received(data: unknown): void {
    if (this.finished()) return;
    let bytes: Uint8Array;
    if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
    else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    else return; // text messages are not part of the protocol
    this.bytesIn += bytes.length;
    const frames = this.reader.push(bytes);
    for (const f of frames) {
      this.framesIn++;
      this.frame(f);
      if (this.finished()) return;
    }
    if (this.reader.failed) this.end("error");
  }

  private frame(f: Frame): void {
    if (!this.greeted) {
      const verdict = judgeHello(f);
      if (!verdict.ok) {
        if ("mismatch" in verdict) this.end("version-mismatch", { serverVersion: verdict.mismatch });
        else this.end("error");
        return;
      }
      this.greeted = true;
      this.state = "open";
      this.opts.onState({ state: "open", serverVersion: PROTOCOL_VERSION });
      this.choose(this.shown);
      this.sendSize();
      for (const p of this.ahead) this.choose(p);
      return;
    }
    switch (f.kind) {
      case "output":
        if (!this.gone.has(f.pane)) this.opts.onOutput(f.pane, f.data);
        return;
      case "gone":
        this.gone.add(f.pane);
        this.opts.onState({ state: "pane-gone", reason: f.reason, paneId: f.pane });
        return;
      default:
        // A server has no business sending the client's frames; they are ignored.
        return;
    }
  }

  private end(state: "closed" | "error" | "version-mismatch", extra: Partial<PaneStateEvent> = {}): void {
    if (this.finished()) return;
    this.state = state;
    this.socket.onmessage = null;
    this.socket.onclose = null;
    this.socket.onerror = null;
    try {
      this.socket.close();
    } catch {
      // Closing a socket that never opened may throw; it is closed either way.
    }
    this.opts.onState({ state, ...extra });
  }
}
