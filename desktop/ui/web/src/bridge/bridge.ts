// The page's half of the conversation with the core.
//
// The core answers page calls by evaluating `window.__qmResolve(id, ok,
// value)` and publishes its whole state by evaluating `window.__qmPush(doc)`.
// This file defines both, together with `call`, `onState` and `STATE`, on the
// object it is given (the real `window` in the app, a plain object in tests):
//
//   const bridge = installBridge(window);
//   bridge.onState((s) => render(s));
//   await bridge.call("startWorkstation", "team", "dev");
//
// Calls are posted as JSON text through the first transport that exists: the
// web view's "qm" script message handler, else `__qmPostToGo`, else
// `__qmDevPost`. Each call gets the next id of a counter starting at 1 and
// its promise settles exactly once. `call` takes only the names listed in
// calls.ts, the page's call contract with the core.
//
// A pushed document shares every unchanged part with the held one (share.ts),
// so readers that select a row or a list see the same object until it
// changes.

import type { CallName } from "./calls";
import { share } from "./share";

/** An error of a rejected page call: `message`, the core's `reason` and the call's name. */
export class CallError extends Error {
  readonly reason: string;
  /** The name of the call the core refused; "" when not known. */
  readonly call: string;
  constructor(message: string, reason = "", call = "") {
    super(message);
    this.name = "CallError";
    this.reason = reason;
    this.call = call;
  }
}

export const NO_CONNECTION = "This window has no connection to Quarrymint.";

type Listener<S> = (state: S) => void;

interface Pending {
  fn: string;
  resolve: (value: unknown) => void;
  reject: (err: Error) => void;
}

/** The globals the bridge defines and reads; `window` satisfies it. */
export interface BridgeHost {
  webkit?: { messageHandlers?: Record<string, { postMessage(msg: unknown): void } | undefined> };
  __qmPostToGo?: (text: string) => void;
  __qmDevPost?: (text: string) => void;
  call?: (fn: string, ...args: unknown[]) => Promise<unknown>;
  onState?: (listener: Listener<unknown>) => () => void;
  STATE?: unknown;
  __qmResolve?: (id: number, ok: boolean, value: unknown) => void;
  __qmPush?: (doc: unknown) => void;
  console?: Pick<Console, "error">;
}

export interface Bridge<S> {
  call<T = unknown>(fn: CallName, ...args: unknown[]): Promise<T>;
  /** Registers a listener; it runs at once when a state is held. */
  onState(listener: Listener<S>): () => void;
  state(): S | null;
  resolve(id: number, ok: boolean, value: unknown): void;
  push(doc: S): void;
}

// Delivery numbers beyond 2^53 cannot be compared reliably in JavaScript, so
// such documents are applied as they come.
function deliveryOf(doc: unknown): number | undefined {
  if (doc === null || typeof doc !== "object") return undefined;
  const d = (doc as { delivery?: unknown }).delivery;
  return typeof d === "number" && Number.isSafeInteger(d) ? d : undefined;
}

/** Whether `next` may replace `held`: older deliveries lose, equal ones win. */
export function acceptsDelivery(held: unknown, next: unknown): boolean {
  if (held === null || held === undefined) return true;
  const h = deliveryOf(held);
  const n = deliveryOf(next);
  if (h === undefined || n === undefined) return true;
  return n >= h;
}

/** Turns a rejected call's value into the error the promise rejects with. */
export function rejectionOf(value: unknown, fn = ""): CallError {
  if (value !== null && typeof value === "object") {
    const v = value as { message?: unknown; reason?: unknown };
    if (typeof v.message === "string") {
      return new CallError(v.message, typeof v.reason === "string" ? v.reason : "", fn);
    }
  }
  if (value !== null && typeof value === "object") {
    try {
      return new CallError(JSON.stringify(value), "", fn);
    } catch {
      // A cyclic value cannot come from the core's JSON; fall through.
    }
  }
  return new CallError(String(value), "", fn);
}

export function installBridge<S = unknown>(host: BridgeHost): Bridge<S> {
  let nextId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Set<Listener<S>>();
  let held: S | null = null;

  function transport(): ((text: string) => void) | undefined {
    const handler = host.webkit?.messageHandlers?.qm;
    if (handler && typeof handler.postMessage === "function") {
      return (text) => handler.postMessage(text);
    }
    if (typeof host.__qmPostToGo === "function") return host.__qmPostToGo;
    if (typeof host.__qmDevPost === "function") return host.__qmDevPost;
    return undefined;
  }

  function call<T>(fn: CallName, ...args: unknown[]): Promise<T> {
    const send = transport();
    if (!send) {
      (host.console ?? console).error(`quarrymint: no bridge, dropped call ${fn}`);
      return Promise.reject(new CallError(NO_CONNECTION, "", fn));
    }
    const id = nextId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { fn, resolve: resolve as (v: unknown) => void, reject });
      try {
        send(JSON.stringify({ id, fn, args }));
      } catch (err) {
        pending.delete(id);
        reject(err instanceof Error ? err : new CallError(String(err)));
      }
    });
  }

  function resolve(id: number, ok: boolean, value: unknown): void {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(rejectionOf(value, p.fn));
  }

  function push(doc: S): void {
    if (!acceptsDelivery(held, doc)) return;
    const next = share(held, doc);
    held = next;
    host.STATE = next;
    for (const l of [...listeners]) {
      try {
        l(next);
      } catch (err) {
        // One broken screen must not keep the others from the new state.
        (host.console ?? console).error(err);
      }
    }
  }

  function onState(listener: Listener<S>): () => void {
    listeners.add(listener);
    if (held !== null) listener(held);
    return () => listeners.delete(listener);
  }

  host.STATE = null;
  host.call = call as BridgeHost["call"];
  host.onState = onState as BridgeHost["onState"];
  host.__qmResolve = resolve;
  host.__qmPush = push as (doc: unknown) => void;

  return { call, onState, state: () => held, resolve, push };
}
