// The lines of the sessions the page follows, fed by the core's
// `__qmPushSession` outside React state and read by components through a
// subscription per session:
//
//   const streams = new SessionStreams();
//   window.__qmPushSession = (m) => streams.push(m);
//   const s = useSyncExternalStore(streams.subscriber(key), () => streams.get(key));
//
// Each line carries the core's delivery number for its session; lines are
// kept in that order, a repeated number is dropped, and a message with
// another uid (the session was made anew under the same name) starts the
// session's lines over. Catch-up answers ("sessionStreamState") merge in
// through add.

export interface SessionDelivery {
  delivery: number;
  line: unknown;
  /** When the page received it (ms since the epoch); lines read back from the core have none. */
  at?: number;
}

export interface SessionStream {
  uid: string;
  /** Kept lines, oldest first, by delivery number. */
  lines: readonly SessionDelivery[];
  /** The highest delivery number seen. */
  delivery: number;
}

/** Lines kept per session; the core keeps fewer, so this only bounds a runaway stream. */
export const SESSION_LINE_LIMIT = 5000;

export const sessionKey = (namespace: string, session: string) => `${namespace}/${session}`;

const EMPTY: SessionStream = { uid: "", lines: [], delivery: 0 };

export class SessionStreams {
  private readonly streams = new Map<string, SessionStream>();
  private readonly listeners = new Map<string, Set<() => void>>();

  get(key: string): SessionStream {
    return this.streams.get(key) ?? EMPTY;
  }

  /** One message of `__qmPushSession`: {namespace, session, uid, delivery, line}. */
  push(msg: unknown): void {
    if (msg === null || typeof msg !== "object") return;
    const m = msg as Record<string, unknown>;
    if (typeof m.namespace !== "string" || typeof m.session !== "string") return;
    if (typeof m.delivery !== "number" || !Number.isSafeInteger(m.delivery)) return;
    const uid = typeof m.uid === "string" ? m.uid : "";
    this.add(sessionKey(m.namespace, m.session), uid, [{ delivery: m.delivery, line: m.line, at: Date.now() }]);
  }

  /** Merges lines of the session key under uid, in delivery order. */
  add(key: string, uid: string, lines: readonly SessionDelivery[]): void {
    const held = this.streams.get(key);
    const base = held && held.uid === uid ? held : { ...EMPTY, uid };
    let out = base.lines as SessionDelivery[];
    let copied = false;
    for (const l of lines) {
      // Almost always the next line: append without searching.
      const last = out.length ? out[out.length - 1].delivery : -Infinity;
      let at = out.length;
      if (l.delivery <= last) {
        at = lowerBound(out, l.delivery);
        if (at < out.length && out[at].delivery === l.delivery) continue;
      }
      if (!copied) {
        out = [...out];
        copied = true;
      }
      out.splice(at, 0, l);
    }
    if (!copied && held === base) return;
    if (out.length > SESSION_LINE_LIMIT) out = out.slice(out.length - SESSION_LINE_LIMIT);
    const delivery = Math.max(base.delivery, out.length ? out[out.length - 1].delivery : 0);
    this.streams.set(key, { uid, lines: out, delivery });
    this.notify(key);
  }

  /** Forgets a session the page closed. */
  drop(key: string): void {
    if (this.streams.delete(key)) this.notify(key);
  }

  /** A subscribe function for useSyncExternalStore, for one session key. */
  subscriber(key: string): (listener: () => void) => () => void {
    return (listener) => {
      let set = this.listeners.get(key);
      if (!set) this.listeners.set(key, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) this.listeners.delete(key);
      };
    };
  }

  private notify(key: string): void {
    for (const l of [...(this.listeners.get(key) ?? [])]) l();
  }
}

function lowerBound(lines: readonly SessionDelivery[], delivery: number): number {
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].delivery < delivery) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
