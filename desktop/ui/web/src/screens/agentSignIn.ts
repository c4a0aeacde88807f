// The agent sign-in drawer's rules, apart from React so that they can be
// tested: plan when the drawer opens, create the sign-in terminal with the
// pane's size, open its pane, read the screen watch every 2 s while the
// pane shows, finish with a confirmed close, and close the terminal when
// the drawer goes away with a session name in hand.
//
//   const s = new AgentSignIn(call, target, (v) => setView(v));
//   await s.plan();
//   await s.start(cols, rows);
//   ...
//   s.reopen();  // when the core's pane state asks for another try
//   s.leave();   // on unmount

import type { CallName } from "../bridge/calls";

export type Agent = "claude" | "codex";

export const AGENTS: { agent: Agent; label: string }[] = [
  { agent: "claude", label: "Claude Code" },
  { agent: "codex", label: "Codex" },
];

/** What the core is told to sign in: keys matched to its fields by name. */
export interface SignInTarget {
  agent: Agent;
  origin: string;
  namespace: string;
  name: string;
  uid: string;
  flow: string;
  checkCredential: boolean;
}

export interface SignInPlan {
  command: string;
  flow: string;
}

/** The pane the core opened for the terminal (its terminal-open record). */
export interface SignInPane {
  id: number;
  url?: string;
  paneId?: number;
  aheadPaneIds?: number[];
  pane: string;
}

export type SignInPhase = "planning" | "planned" | "starting" | "open" | "finishing" | "done" | "failed";

export interface SignInView {
  phase: SignInPhase;
  plan: SignInPlan | null;
  /** The sign-in terminal's name; kept whenever the core gave one. */
  name: string;
  /** The core's sentence when something failed; shown unchanged. */
  failure: string;
  /** The screen watch's last word, "" before the first. */
  watch: "" | "waiting" | "signed-in" | "manual";
  pane: SignInPane | null;
}

export type Caller = (fn: CallName, ...args: unknown[]) => Promise<unknown>;

export interface Timers {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export const POLL_MS = 2000;
/** The pane's size when the drawer cannot measure it. */
export const DEFAULT_SIZE = { cols: 80, rows: 24 };

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The target for a workstation row; "" origins are this computer's. */
export function signInTarget(
  row: { origin: string; namespace: string; name: string; uid?: string },
  agent: Agent,
  flow = "",
): SignInTarget {
  return {
    agent,
    origin: row.origin || "self",
    namespace: row.namespace,
    name: row.name,
    uid: row.uid ?? "",
    flow,
    checkCredential: false,
  };
}

/** Cells that fit a box of width by height pixels, 80 by 24 when unknown. */
export function paneSize(width: number, height: number, cell = { w: 8, h: 17 }) {
  if (!(width > 0) || !(height > 0)) return { ...DEFAULT_SIZE };
  return { cols: Math.max(2, Math.floor(width / cell.w)), rows: Math.max(2, Math.floor(height / cell.h)) };
}

export class AgentSignIn {
  private view: SignInView = { phase: "planning", plan: null, name: "", failure: "", watch: "", pane: null };
  private poll: unknown = null;
  private polling = false;
  private left = false;
  /** The terminal is known to be gone (confirmed close) or was never made. */
  private closed = false;

  constructor(
    private readonly call: Caller,
    private readonly target: SignInTarget,
    private readonly changed: (v: SignInView) => void,
    private readonly timers: Timers = {
      setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
      clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
    },
  ) {}

  current(): SignInView {
    return this.view;
  }

  private set(patch: Partial<SignInView>) {
    if (this.left) return;
    this.view = { ...this.view, ...patch };
    this.changed(this.view);
  }

  async plan(): Promise<void> {
    try {
      const plan = (await this.call("planAgentSignIn", this.target)) as SignInPlan;
      this.set({ phase: "planned", plan, failure: "" });
    } catch (err) {
      this.set({ phase: "failed", failure: message(err) });
    }
  }

  /** Creates the terminal with the plan's way and opens its pane. */
  async start(cols: number, rows: number): Promise<void> {
    if (this.view.phase !== "planned" && this.view.phase !== "failed") return;
    if (!this.view.plan) return;
    this.set({ phase: "starting", failure: "", watch: "", pane: null });
    const made = (await this.call(
      "createAgentSignIn",
      { ...this.target, flow: this.view.plan.flow },
      cols,
      rows,
    ).catch((err) => ({ name: "", failure: message(err) }))) as { name?: string; failure?: string };
    // A name comes back even with a failure when the terminal may exist:
    // it is closed when the drawer goes away.
    if (made.name) {
      this.view = { ...this.view, name: made.name };
      this.closed = false;
    }
    if (made.failure || !made.name) {
      this.set({ phase: "failed", failure: made.failure || "" });
      return;
    }
    if (this.left) {
      this.closeQuietly();
      return;
    }
    try {
      const pane = (await this.call("openAgentSignIn", made.name, false, this.target.agent)) as SignInPane;
      this.set({ phase: "open", pane });
      this.startPolling();
    } catch (err) {
      this.set({ phase: "failed", failure: message(err) });
    }
  }

  /** Asks for the pane again (the terminal was still starting); the watch goes on. */
  async reopen(): Promise<void> {
    if (this.left || this.view.phase !== "open" || !this.view.name) return;
    const name = this.view.name;
    try {
      const pane = (await this.call("openAgentSignIn", name, true, this.target.agent)) as SignInPane;
      if (this.view.phase === "open" && this.view.name === name) this.set({ pane });
    } catch (err) {
      if (this.view.phase === "open" && this.view.name === name) {
        this.stopPolling();
        this.set({ phase: "failed", failure: message(err) });
      }
    }
  }

  private startPolling() {
    this.stopPolling();
    this.poll = this.timers.setInterval(() => void this.readWatch(), POLL_MS);
  }

  private stopPolling() {
    if (this.poll !== null) this.timers.clearInterval(this.poll);
    this.poll = null;
  }

  /** One read of the screen watch; never two at once. */
  async readWatch(): Promise<void> {
    if (this.polling || this.left || this.view.phase !== "open") return;
    this.polling = true;
    try {
      const word = (await this.call("agentSignInState", this.view.name)) as SignInView["watch"];
      if (this.left || this.view.phase !== "open") return;
      this.set({ watch: word });
      if (word === "signed-in") {
        this.stopPolling();
        await this.finish();
      } else if (word === "manual") {
        // The watch ended: the person finishes by hand.
        this.stopPolling();
      }
    } catch {
      // A refused read (the route went away) ends the watch.
      this.stopPolling();
    } finally {
      this.polling = false;
    }
  }

  /** The confirmed close: done once the core saw the terminal gone. */
  async finish(): Promise<void> {
    if (!this.view.name || this.closed || this.view.phase === "finishing") return;
    this.stopPolling();
    const before = this.view.phase;
    this.set({ phase: "finishing", failure: "" });
    try {
      await this.call("closeAgentSignIn", this.view.name, true);
      this.closed = true;
      this.set({ phase: "done", pane: null });
    } catch (err) {
      this.set({ phase: before, failure: message(err) });
    }
  }

  /** The drawer goes away: a terminal still in hand is closed, once. */
  leave(): void {
    if (this.left) return;
    this.stopPolling();
    this.closeQuietly();
    this.left = true;
  }

  private closeQuietly() {
    if (!this.view.name || this.closed) return;
    this.closed = true;
    this.call("closeAgentSignIn", this.view.name, false).catch(() => {});
  }
}
