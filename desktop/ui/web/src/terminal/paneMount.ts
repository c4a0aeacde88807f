// One terminal pane mounted in a box outside the Terminals route (the agent
// sign-in drawer's): the pane the core opened is drawn by the page's one
// terminal client, connected to its relay, and focused; the client's pane
// events go to the core like the route's.
//
//   const m = new PaneMount(pageClientLoader(call), call, report);
//   await m.show(box, answer);    // answer: the core's terminal-open record
//   m.end();                      // on leaving, or before another answer
//
// An answer without an address (the terminal is still starting) mounts
// nothing; the core's pane state says when to ask again.

import type { CallName } from "../bridge/calls";
import type { TerminalOpenAnswer } from "../state/terminals";
import type { WebPaneClient } from "./client/webPane";
import type { PaneStateEvent } from "./paneConnection";

// The terminal's colours follow the page's theme.
const PALETTES = {
  light: { background: "#fbfbfa", foreground: "#1f2328", cursor: "#1f2328", selectionBackground: "#c8d7f5" },
  dark: { background: "#15171a", foreground: "#e6e8eb", cursor: "#e6e8eb", selectionBackground: "#34465f" },
};
export const palette = () => (document.documentElement.getAttribute("data-theme") === "dark" ? PALETTES.dark : PALETTES.light);

type Call = (fn: CallName, ...args: unknown[]) => Promise<unknown>;

/** Tells the core what the client saw of a relay's pane that it must act on. */
export function reportPaneEvent(call: Call, relay: number, e: PaneStateEvent): void {
  switch (e.state) {
    case "version-mismatch":
      void call("terminalPaneEvent", relay, "version-mismatch", e.serverVersion ?? 0, "", -1).catch(() => undefined);
      return;
    case "pane-gone":
      void call("terminalPaneEvent", relay, "pane-gone", 0, e.reason ?? "", e.paneId ?? -1).catch(() => undefined);
      return;
    default:
      return;
  }
}

type OpenAnswer = Pick<TerminalOpenAnswer, "id" | "url" | "paneId" | "aheadPaneIds">;

export class PaneMount {
  private client: WebPaneClient | null = null;
  private mount = 0;
  private box: HTMLElement | null = null;
  private listener: ((e: Event) => void) | null = null;
  // Bumped by every show and end: a load that finishes late mounts nothing.
  private turn = 0;

  constructor(
    private readonly load: () => Promise<WebPaneClient>,
    private readonly call: Call,
    private readonly report: (err: unknown) => void,
  ) {}

  /** Draws the answer's pane in box, replacing what was shown. */
  async show(box: HTMLElement, ans: OpenAnswer | null | undefined): Promise<void> {
    this.end();
    const turn = this.turn;
    if (!ans || typeof ans.id !== "number" || !ans.url) return;
    let client: WebPaneClient;
    try {
      client = await this.load();
    } catch (err) {
      this.report(err);
      return;
    }
    if (turn !== this.turn) return;
    const relay = ans.id;
    this.client = client;
    this.box = box;
    this.listener = (e) => reportPaneEvent(this.call, relay, (e as CustomEvent<PaneStateEvent>).detail);
    box.addEventListener("webpanestate", this.listener);
    this.mount = client.mount(box, { paneId: ans.paneId ?? 0, aheadPaneIds: ans.aheadPaneIds ?? [], palette: palette() });
    box.dataset.mount = String(this.mount);
    client.start_from_url(this.mount, ans.url);
    client.focus(this.mount);
  }

  /** The shown pane's text, "" when none is mounted. */
  viewText(): string {
    return this.mount && this.client ? this.client.view_text(this.mount) : "";
  }

  /** Ends the mounted pane, if any; harmless when repeated. */
  end(): void {
    this.turn++;
    if (this.box && this.listener) this.box.removeEventListener("webpanestate", this.listener);
    if (this.box) delete this.box.dataset.mount;
    if (this.mount && this.client) this.client.end_mount(this.mount);
    this.mount = 0;
    this.box = null;
    this.listener = null;
  }
}
