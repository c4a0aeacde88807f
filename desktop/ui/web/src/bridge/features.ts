// The page features the core announced by script: "window.__qmEnableSessions()"
// and "window.__qmEnableTerminals()". Neither carries a document; each only
// says the core's side of that feature runs.
//
//   features.enable("terminals");
//   useSyncExternalStore(features.subscribe, features.snapshot).terminals

export interface Announced {
  sessions: boolean;
  terminals: boolean;
}

export class Features {
  private snap: Announced = { sessions: false, terminals: false };
  private readonly listeners = new Set<() => void>();

  snapshot = (): Announced => this.snap;

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  enable(feature: keyof Announced): void {
    if (this.snap[feature]) return;
    this.snap = { ...this.snap, [feature]: true };
    for (const l of [...this.listeners]) l();
  }
}
