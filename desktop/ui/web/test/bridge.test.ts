import { describe, expect, it, vi } from "vitest";
import type { BridgeHost } from "../src/bridge/bridge";
import { acceptsDelivery, CallError, installBridge, NO_CONNECTION, rejectionOf } from "../src/bridge/bridge";

function hostWithHandler() {
  const posted: string[] = [];
  const host: BridgeHost = {
    webkit: { messageHandlers: { qm: { postMessage: (m: unknown) => posted.push(m as string) } } },
  };
  return { host, posted };
}

describe("call", () => {
  it("posts JSON envelopes with ids counting from 1 and settles each id", async () => {
    const { host, posted } = hostWithHandler();
    const b = installBridge(host);
    const p1 = b.call("startWorkstation", "team", "dev");
    const p2 = b.call("getState");
    expect(posted.map((t) => JSON.parse(t))).toEqual([
      { id: 1, fn: "startWorkstation", args: ["team", "dev"] },
      { id: 2, fn: "getState", args: [] },
    ]);
    host.__qmResolve!(2, true, { delivery: 1 });
    host.__qmResolve!(1, true, true);
    await expect(p1).resolves.toBe(true);
    await expect(p2).resolves.toEqual({ delivery: 1 });
  });

  it("settles once: a second answer or an unknown id changes nothing", async () => {
    const { host } = hostWithHandler();
    const b = installBridge(host);
    const p = b.call("refresh");
    host.__qmResolve!(1, true, "first");
    host.__qmResolve!(1, false, { message: "late" });
    host.__qmResolve!(99, true, "nobody waits");
    await expect(p).resolves.toBe("first");
  });

  it("uses the first transport that exists", () => {
    const order: string[] = [];
    const host: BridgeHost = {
      __qmPostToGo: () => order.push("go"),
      __qmDevPost: () => order.push("dev"),
    };
    installBridge(host).call("refresh");
    expect(order).toEqual(["go"]);
    delete host.__qmPostToGo;
    installBridge(host).call("refresh");
    expect(order).toEqual(["go", "dev"]);
  });

  it("rejects with the fixed sentence and logs when there is no transport", async () => {
    const error = vi.fn();
    const host: BridgeHost = { console: { error } };
    const b = installBridge(host);
    await expect(b.call("refresh")).rejects.toMatchObject({ message: NO_CONNECTION });
    expect(error).toHaveBeenCalledWith(expect.stringContaining("refresh"));
  });

  it("rejects when the transport throws, and forgets the id", async () => {
    const host: BridgeHost = {
      webkit: {
        messageHandlers: {
          qm: {
            postMessage: () => {
              throw new Error("handler gone");
            },
          },
        },
      },
    };
    const b = installBridge(host);
    await expect(b.call("refresh")).rejects.toThrow("handler gone");
  });
});

describe("rejections", () => {
  const cases: { name: string; value: unknown; message: string; reason: string }[] = [
    { name: "message and reason", value: { message: "denied", reason: "Forbidden" }, message: "denied", reason: "Forbidden" },
    { name: "message only", value: { message: "missing workstation" }, message: "missing workstation", reason: "" },
    { name: "non-text reason", value: { message: "m", reason: 7 }, message: "m", reason: "" },
    { name: "plain text", value: "unknown bridge function \"x\"", message: "unknown bridge function \"x\"", reason: "" },
    { name: "number", value: 42, message: "42", reason: "" },
    { name: "null", value: null, message: "null", reason: "" },
    { name: "object whose message is not text", value: { message: 5 }, message: '{"message":5}', reason: "" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const err = rejectionOf(c.value);
      expect(err).toBeInstanceOf(CallError);
      expect(err.message).toBe(c.message);
      expect(err.reason).toBe(c.reason);

      const { host } = hostWithHandler();
      const b = installBridge(host);
      const p = b.call("refresh");
      host.__qmResolve!(1, false, c.value);
      await expect(p).rejects.toMatchObject({ message: c.message, reason: c.reason });
    });
  }
});

describe("state delivery", () => {
  const table: { name: string; held: unknown; next: unknown; accepted: boolean }[] = [
    { name: "nothing held", held: null, next: { delivery: 1 }, accepted: true },
    { name: "newer", held: { delivery: 4 }, next: { delivery: 5 }, accepted: true },
    { name: "equal is applied", held: { delivery: 5 }, next: { delivery: 5 }, accepted: true },
    { name: "older is dropped", held: { delivery: 5 }, next: { delivery: 4 }, accepted: false },
    { name: "held without delivery", held: {}, next: { delivery: 1 }, accepted: true },
    { name: "next without delivery", held: { delivery: 9 }, next: {}, accepted: true },
    { name: "unsafe integer held", held: { delivery: 2 ** 60 }, next: { delivery: 1 }, accepted: true },
    { name: "fractional next", held: { delivery: 3 }, next: { delivery: 2.5 }, accepted: true },
    { name: "text delivery", held: { delivery: 3 }, next: { delivery: "2" }, accepted: true },
  ];
  for (const c of table) {
    it(c.name, () => expect(acceptsDelivery(c.held, c.next)).toBe(c.accepted));
  }

  it("keeps the highest delivery when pushes arrive out of order", () => {
    const { host } = hostWithHandler();
    const b = installBridge<{ delivery: number; tag: string }>(host);
    const seen: string[] = [];
    b.onState((s) => seen.push(s.tag));
    host.__qmPush!({ delivery: 2, tag: "b" });
    host.__qmPush!({ delivery: 1, tag: "a" });
    host.__qmPush!({ delivery: 2, tag: "b2" });
    expect(seen).toEqual(["b", "b2"]);
    expect(host.STATE).toEqual({ delivery: 2, tag: "b2" });
  });

  it("defines STATE as null and calls a late listener with the held state", () => {
    const { host } = hostWithHandler();
    const b = installBridge(host);
    expect(host.STATE).toBeNull();
    const early = vi.fn();
    b.onState(early);
    expect(early).not.toHaveBeenCalled();
    host.__qmPush!({ delivery: 1 });
    const late = vi.fn();
    host.onState!(late);
    expect(late).toHaveBeenCalledWith({ delivery: 1 });
  });

  it("tells the other listeners when one throws, and stops telling a removed one", () => {
    const { host } = hostWithHandler();
    host.console = { error: vi.fn() };
    const b = installBridge(host);
    const good = vi.fn();
    b.onState(() => {
      throw new Error("broken screen");
    });
    const off = b.onState(good);
    host.__qmPush!({ delivery: 1 });
    off();
    host.__qmPush!({ delivery: 2 });
    expect(good).toHaveBeenCalledTimes(1);
  });
});
