// The page's router: typed locations with parameters, a history of the
// window's own (back and forward), and locations asked for before their
// route may show (deep links from the core's scripts).
//
//   const router = new Router({ route: "workstations" });
//   router.go({ route: "details", ws: { origin: "lab", namespace: "team", name: "dev" } });
//   router.back();                       // workstations again
//   router.request({ route: "terminals" });
//   router.settle((l) => routeOn(l.route, state.routes, globals));  // opens it once it may
//
// The page is one document under the app's own scheme, never shown with an
// address bar, and its deep links come from the core's scripts rather than
// from addresses; so locations are plain values kept in memory, not URLs.
//
// Components read the router through useSyncExternalStore (subscribe and
// snapshot); the snapshot changes identity only when something changed.

import type { RouteId } from "./routes";

/** A workstation row's identity: its control plane, namespace and name. */
export interface WorkstationRef {
  origin: string;
  namespace: string;
  name: string;
}

/** A session or terminal session the core asked the page to open. */
export interface ShareTarget {
  namespace: string;
  name: string;
  session: string;
}

export type SettingsTab = "appearance" | "local" | "opening-urls" | "nodes";

type ParamRoute = "details" | "sessions" | "terminals" | "files" | "credentials" | "configs";

export type Location =
  | { route: "details"; ws: WorkstationRef }
  | { route: "sessions"; session?: { namespace: string; name: string; uid?: string } }
  | { route: "terminals"; row?: string; pane?: string; join?: ShareTarget }
  | { route: "files"; ws?: WorkstationRef; path?: string; mark?: string }
  | { route: "credentials"; credential?: string }
  | { route: "configs"; config?: string }
  | { route: Exclude<RouteId, ParamRoute> };

/** A text naming a location, equal for equal locations whatever the key order. */
export function locationKey(loc: Location): string {
  return JSON.stringify(loc, (_k, v) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]))
      : v,
  );
}

export const sameLocation = (a: Location, b: Location) => locationKey(a) === locationKey(b);

/** The key the core gives a workstation row: origin|namespace/name. */
export const workstationKey = (ws: WorkstationRef) => `${ws.origin}|${ws.namespace}/${ws.name}`;

export interface RouterSnapshot {
  location: Location;
  canGoBack: boolean;
  canGoForward: boolean;
}

/** How many locations the history keeps; the oldest go first. */
export const HISTORY_LIMIT = 100;

export class Router {
  private entries: Location[];
  private index = 0;
  private wanted: Location | null = null;
  private snap: RouterSnapshot;
  private readonly listeners = new Set<() => void>();

  constructor(start: Location) {
    this.entries = [start];
    this.snap = this.makeSnapshot();
  }

  current(): Location {
    return this.entries[this.index];
  }

  snapshot = (): RouterSnapshot => this.snap;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Opens loc as a new history entry; the forward entries are dropped. */
  go(loc: Location): void {
    this.wanted = null;
    if (sameLocation(loc, this.current())) return;
    this.entries = [...this.entries.slice(0, this.index + 1), loc];
    if (this.entries.length > HISTORY_LIMIT) this.entries = this.entries.slice(-HISTORY_LIMIT);
    this.index = this.entries.length - 1;
    this.changed();
  }

  /** Replaces the current entry, as when the shown route went away. */
  replace(loc: Location): void {
    if (sameLocation(loc, this.current())) return;
    this.entries = [...this.entries];
    this.entries[this.index] = loc;
    this.changed();
  }

  /** Steps back to the nearest entry that may show; false when there is none. */
  back(allowed: (l: Location) => boolean = () => true): boolean {
    return this.step(-1, allowed);
  }

  forward(allowed: (l: Location) => boolean = () => true): boolean {
    return this.step(1, allowed);
  }

  /**
   * Asks for loc: it opens at once when allowed, else as soon as settle
   * finds it allowed. A later request or go replaces it.
   */
  request(loc: Location, allowed: (l: Location) => boolean): void {
    if (allowed(loc)) this.go(loc);
    else this.wanted = loc;
  }

  /** The location asked for and not yet opened. */
  pending(): Location | null {
    return this.wanted;
  }

  /**
   * Brings the router in step with what may show: opens a requested location
   * that may show now, and leaves a shown location that may no longer show
   * for fallback.
   */
  settle(allowed: (l: Location) => boolean, fallback: Location = { route: "workstations" }): void {
    if (this.wanted && allowed(this.wanted)) {
      this.go(this.wanted);
      return;
    }
    if (!allowed(this.current())) this.replace(fallback);
  }

  private step(dir: -1 | 1, allowed: (l: Location) => boolean): boolean {
    for (let i = this.index + dir; i >= 0 && i < this.entries.length; i += dir) {
      if (allowed(this.entries[i])) {
        this.index = i;
        this.changed();
        return true;
      }
    }
    return false;
  }

  private makeSnapshot(): RouterSnapshot {
    return {
      location: this.current(),
      canGoBack: this.index > 0,
      canGoForward: this.index < this.entries.length - 1,
    };
  }

  private changed(): void {
    this.snap = this.makeSnapshot();
    for (const l of [...this.listeners]) l();
  }
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/**
 * The location of a share the core opens (`__qmOpenShare` with a namespace,
 * a name and maybe a session): the workstation's details, or with a session
 * the terminal session to join. rows resolves the control plane: the first
 * row of that namespace and name. Null for a target without a name.
 */
export function shareLocation(
  arg: unknown,
  rows: readonly { origin?: string; namespace: string; name: string }[],
): Location | null {
  let target: unknown = arg;
  if (typeof arg === "string") {
    try {
      target = JSON.parse(arg);
    } catch {
      return null;
    }
  }
  if (target === null || typeof target !== "object") return null;
  const t = target as Record<string, unknown>;
  const namespace = text(t.namespace);
  const name = text(t.name);
  const session = text(t.session);
  if (namespace === "" || name === "") return null;
  if (session !== "") return { route: "terminals", join: { namespace, name, session } };
  const row = rows.find((r) => r.namespace === namespace && r.name === name);
  return { route: "details", ws: { origin: row?.origin ?? "", namespace, name } };
}
