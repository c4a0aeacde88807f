// The pane area of the Terminals route: opens panes through the core, keeps
// one terminal client view per relay (the shown one and the parked ones),
// reports the client's events, follows the core's show and open requests,
// and reconnects when the pane's state asks for it, once per relay number.
//
//   const area = new PaneArea(call, clientLoader(call), report);
//   area.setContainer(div);
//   area.open({ namespace: "team", name: "dev", local: false }, "", false);
//   bridge.onState((s) => area.update(s));
//
// With `terminalClientNote` set the build has no client: the area connects
// a bare websocket to the relay, so the core can tell the page reached it.

import type { CallName } from "../bridge/calls";
import type { TerminalOpenAnswer, TerminalsSlice } from "../state/terminals";
import type { WebPaneClient } from "./client/webPane";
import type { PaneStateEvent } from "./paneConnection";
import type { FilesPlace } from "./paneLinks";
import type { SessionKey } from "./terminalsView";
import { classifyLink, filesPlaceOf } from "./paneLinks";
import { palette, reportPaneEvent } from "./paneMount";
import { ReconnectGate, clientsToEnd, newer, workstationOfSession } from "./terminalsView";

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

/** Where the Terminals view takes a found file link, and shows a refused one. */
export interface PaneLinkHost {
  open(place: FilesPlace): void;
  refused(message: string): void;
}

interface Kept {
  box: HTMLDivElement;
  /** The session whose pane the view shows. */
  key?: SessionKey;
  mount?: number;
  socket?: WebSocket;
}

export class PaneArea {
  private container: HTMLElement | null = null;
  private readonly kept = new Map<number, Kept>();
  // How often the core showed a relay again after parking it: with the
  // relay's number it names the relay, so a stale close changes nothing.
  private readonly showings = new Map<number, number>();
  private shown: number | undefined;
  private readonly gate = new ReconnectGate();
  private lastShow = 0;
  private lastOpen = 0;
  private state: TerminalsSlice | null = null;
  private client: WebPaneClient | null = null;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private links: PaneLinkHost | null = null;

  constructor(
    private readonly call: Call,
    private readonly load: () => Promise<WebPaneClient>,
    private readonly report: (err: unknown) => void,
  ) {}

  /** The view that file links open from; without one they are reported. */
  setLinkHost(host: PaneLinkHost | null): void {
    this.links = host;
  }

  setContainer(el: HTMLElement | null): void {
    this.container = el;
    if (el) for (const k of this.kept.values()) if (!k.box.isConnected) el.appendChild(k.box);
  }

  /** Opens a pane of a session (the core picks the pane when it is empty). */
  async open(key: SessionKey, pane: string, reconnect: boolean): Promise<void> {
    try {
      const ans = await this.call<TerminalOpenAnswer>("openTerminalPane", key.namespace, key.name, pane, reconnect, key.local);
      await this.attach(ans, key);
    } catch (err) {
      this.report(err);
    }
  }

  /** Shows another pane of the shown session, on the same connection when the core allows. */
  async showPane(key: SessionKey, pane: string): Promise<void> {
    const relay = this.shown;
    const k = relay !== undefined ? this.kept.get(relay) : undefined;
    if (relay === undefined || !k?.mount || !this.client) return this.open(key, pane, false);
    try {
      const ans = await this.call<{ paneId?: number }>("showTerminalPane", relay, key.namespace, key.name, pane, key.local);
      if (typeof ans?.paneId === "number" && this.shown === relay) {
        this.client.show_pane(k.mount, ans.paneId);
        k.key = key;
      } else await this.open(key, pane, false);
    } catch (err) {
      this.report(err);
    }
  }

  /**
   * Closes the shown pane's view: the core stops its relay, or keeps it
   * parked when park is set, and the session goes on without a view.
   */
  async close(park: boolean): Promise<void> {
    const relay = this.shown;
    if (relay === undefined) return;
    const showing = this.showings.get(relay) ?? 0;
    if (!park) {
      this.end(relay);
      this.showings.delete(relay);
      this.shown = undefined;
    }
    try {
      await this.call("closeTerminalPane", relay, park, showing);
    } catch (err) {
      this.report(err);
    }
  }

  /** The shown pane's text, for tests. */
  viewText(): string {
    const k = this.shown !== undefined ? this.kept.get(this.shown) : undefined;
    return k?.mount && this.client ? this.client.view_text(k.mount) : "";
  }

  /** Colours every kept view for the theme now applied. */
  recolor(): void {
    if (!this.client) return;
    for (const k of this.kept.values()) if (k.mount) this.client.set_palette(k.mount, palette());
  }

  /** The relay number of the pane shown, if any. */
  shownRelay(): number | undefined {
    return this.shown;
  }

  /** Types text into relay's pane when it is the one shown; whether it did. */
  pasteInto(relay: number, text: string): boolean {
    const k = this.shown === relay ? this.kept.get(relay) : undefined;
    if (!k?.mount || !this.client) return false;
    this.client.paste(k.mount, text);
    return true;
  }

  focus(): void {
    const k = this.shown !== undefined ? this.kept.get(this.shown) : undefined;
    if (k?.mount && this.client) this.client.focus(k.mount);
  }

  /** Follows a pushed state: reconnects, drops clients the core let go, acts on requests. */
  update(s: TerminalsSlice | null): void {
    this.state = s;
    if (!s) return;
    const pane = s.terminalPane;
    if (pane && this.gate.due(pane)) {
      const t = setTimeout(() => {
        this.timers.delete(t);
        void this.open({ namespace: pane.namespace, name: pane.session, local: pane.local === true }, pane.pane, true);
      }, pane.retryInMs);
      this.timers.add(t);
    }
    for (const id of clientsToEnd(this.kept.keys(), pane?.id, s.terminalParked)) this.end(id);
    for (const id of clientsToEnd(this.showings.keys(), pane?.id, s.terminalParked)) this.showings.delete(id);
    if (pane === undefined) this.shown = undefined;
    const show = s.terminalStrip?.show;
    if (show && newer(show.seq, this.lastShow)) {
      this.lastShow = show.seq;
      void this.showPane({ namespace: show.namespace, name: show.session, local: s.terminalStrip?.local === true }, show.pane);
    }
    const open = s.terminalOpen;
    if (open && newer(open.seq, this.lastOpen)) {
      this.lastOpen = open.seq;
      void this.call("selectTerminalRow", open.id).catch(() => undefined);
      void this.open({ namespace: open.namespace, name: open.session, local: open.local === true }, "", false);
    }
  }

  /** Marks requests already pushed as seen, so a page that comes back does not replay them. */
  seen(s: TerminalsSlice | null): void {
    this.lastShow = Math.max(this.lastShow, s?.terminalStrip?.show?.seq ?? 0);
    this.lastOpen = Math.max(this.lastOpen, s?.terminalOpen?.seq ?? 0);
  }

  dispose(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    for (const id of [...this.kept.keys()]) this.end(id);
  }

  private async attach(ans: TerminalOpenAnswer, key: SessionKey): Promise<void> {
    if (!ans || typeof ans.id !== "number") return;
    const id = ans.id;
    const kept = this.kept.get(id);
    this.showings.set(id, ans.showing ?? this.showings.get(id) ?? 0);
    if (ans.parked && kept) {
      kept.key = key;
      this.showOnly(id);
      if (kept.mount && this.client) this.client.show_parked(kept.mount, kept.box);
      return;
    }
    // Without an address the relay waits or its session is gone: the pane
    // state says which; nothing connects.
    if (!ans.url) {
      this.showOnly(id);
      return;
    }
    if (kept) this.end(id);
    const box = document.createElement("div");
    box.className = "h-full w-full";
    box.dataset.relay = String(id);
    this.container?.appendChild(box);
    const entry: Kept = { box, key };
    this.kept.set(id, entry);
    this.showOnly(id);
    if (this.state?.terminalClientNote) {
      entry.socket = new WebSocket(ans.url);
      return;
    }
    const client = await this.load();
    this.client = client;
    if (this.kept.get(id) !== entry) return; // dropped while the client loaded
    box.addEventListener("webpanestate", (e) => this.event(id, (e as CustomEvent<PaneStateEvent>).detail));
    box.addEventListener("webpanelink", (e) => this.openLink((e as CustomEvent<{ uri?: unknown }>).detail?.uri, entry.key));
    const m = client.mount(box, { paneId: ans.paneId ?? 0, aheadPaneIds: ans.aheadPaneIds ?? [], palette: palette() });
    entry.mount = m;
    client.start_from_url(m, ans.url);
    client.focus(m);
  }

  private showOnly(id: number): void {
    this.shown = id;
    for (const [other, k] of this.kept) {
      const on = other === id;
      k.box.hidden = !on;
      if (!on && k.mount && this.client) this.client.park(k.mount);
    }
  }

  /**
   * Opens a link clicked in key's pane: a file link of a workstation's pane
   * in Files, found through the core's lookup; anything else through the
   * core, which refuses all but web addresses.
   */
  openLink(uri: unknown, key?: SessionKey): void {
    if (typeof uri !== "string" || uri === "") return;
    const link = classifyLink(uri);
    const ws = link.kind === "file" && key ? workstationOfSession(this.state?.terminalTree ?? [], key) : null;
    if (link.kind === "web" || !ws) {
      this.call("openTerminalLink", uri).catch(this.report);
      return;
    }
    filesPlaceOf(this.call, ws, link.path).then(
      (place) => this.links?.open(place),
      (err: unknown) => {
        if (this.links) this.links.refused(err instanceof Error ? err.message : String(err));
        else this.report(err);
      },
    );
  }

  private event(relay: number, e: PaneStateEvent): void {
    reportPaneEvent(this.call, relay, e);
  }

  private end(id: number): void {
    const k = this.kept.get(id);
    if (!k) return;
    this.kept.delete(id);
    if (k.mount && this.client) this.client.end_mount(k.mount);
    k.socket?.close();
    k.box.remove();
    if (this.shown === id) this.shown = undefined;
  }
}
