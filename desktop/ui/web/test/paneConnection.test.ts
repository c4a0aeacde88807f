import { describe, expect, it } from "vitest";
import type { PaneStateEvent, SocketLike } from "../src/terminal/paneConnection";
import { PaneConnection } from "../src/terminal/paneConnection";
import type { Frame } from "../src/terminal/paneProtocol";
import { FrameReader, encodeFrame } from "../src/terminal/paneProtocol";

class FakeSocket implements SocketLike {
  binaryType = "blob";
  readyState = 0;
  sent: Frame[] = [];
  closed = false;
  private reader = new FrameReader();
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  send(data: Uint8Array) {
    this.sent.push(...this.reader.push(data));
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  serve(...fs: Frame[]) {
    for (const f of fs) this.onmessage?.({ data: encodeFrame(f).slice().buffer });
  }
}

function connect(pane = 3) {
  const socket = new FakeSocket();
  const states: PaneStateEvent[] = [];
  const output: [number, string][] = [];
  const conn = new PaneConnection(socket, {
    pane,
    cols: 100,
    rows: 30,
    ahead: [4],
    onOutput: (p, d) => output.push([p, new TextDecoder().decode(d)]),
    onState: (e) => states.push(e),
  });
  socket.open();
  return { socket, conn, states, output };
}

describe("pane connection", () => {
  it("says hello, waits for the server's, then chooses the pane and sends its size", () => {
    const { socket, conn, states } = connect();
    expect(socket.binaryType).toBe("arraybuffer");
    expect(socket.sent).toEqual([{ kind: "hello", version: 45 }]);
    conn.input(new TextEncoder().encode("too early"));
    expect(socket.sent).toHaveLength(1);
    socket.serve({ kind: "hello", version: 45 });
    expect(states.map((s) => s.state)).toEqual(["connecting", "open"]);
    expect(socket.sent.slice(1)).toEqual([
      { kind: "choose", pane: 3 },
      { kind: "resize", pane: 3, cols: 100, rows: 30 },
      { kind: "choose", pane: 4 },
    ]);
  });

  it("ends on another version with that version, and on a first frame that is not hello", () => {
    const cases: { name: string; first: Frame; state: string; version?: number }[] = [
      { name: "older", first: { kind: "hello", version: 44 }, state: "version-mismatch", version: 44 },
      { name: "newer", first: { kind: "hello", version: 46 }, state: "version-mismatch", version: 46 },
      { name: "no hello", first: { kind: "output", pane: 3, data: new Uint8Array(1) }, state: "error" },
    ];
    for (const c of cases) {
      const { socket, conn, states, output } = connect();
      socket.serve(c.first, { kind: "output", pane: 3, data: new TextEncoder().encode("x") });
      expect(states.at(-1), c.name).toEqual(c.version ? { state: c.state, serverVersion: c.version } : { state: c.state });
      expect(states.filter((s) => s.state !== "connecting"), c.name).toHaveLength(1);
      expect(socket.closed, c.name).toBe(true);
      expect(output, c.name).toEqual([]);
      conn.input(new Uint8Array([1]));
      expect(socket.sent, c.name).toEqual([{ kind: "hello", version: 45 }]);
    }
  });

  it("hands output per pane, sends keys to the shown pane, and reports a gone pane once with its reason", () => {
    const { socket, conn, states, output } = connect();
    socket.serve(
      { kind: "hello", version: 45 },
      { kind: "output", pane: 3, data: new TextEncoder().encode("a") },
      { kind: "output", pane: 4, data: new TextEncoder().encode("b") },
    );
    expect(output).toEqual([
      [3, "a"],
      [4, "b"],
    ]);
    socket.sent = [];
    conn.show(4);
    conn.input(new TextEncoder().encode("k"));
    expect(socket.sent).toEqual([
      { kind: "resize", pane: 4, cols: 100, rows: 30 },
      { kind: "input", pane: 4, data: new TextEncoder().encode("k") },
    ]);
    socket.serve({ kind: "gone", pane: 4, reason: "removed" }, { kind: "output", pane: 4, data: new Uint8Array([65]) });
    expect(states.at(-1)).toEqual({ state: "pane-gone", reason: "removed", paneId: 4 });
    expect(output).toHaveLength(2);
    socket.sent = [];
    conn.input(new TextEncoder().encode("k"));
    expect(socket.sent).toEqual([]);
  });

  it("breaks off on a broken stream and reports the relay's close", () => {
    const { socket, states } = connect();
    socket.serve({ kind: "hello", version: 45 });
    socket.onmessage?.({ data: Uint8Array.of(3, 0xff, 0xff, 0xff, 0xff).buffer });
    expect(states.at(-1)).toEqual({ state: "error" });
    const other = connect();
    other.socket.serve({ kind: "hello", version: 45 });
    other.socket.onclose?.({});
    expect(other.states.at(-1)).toEqual({ state: "closed" });
  });
});
