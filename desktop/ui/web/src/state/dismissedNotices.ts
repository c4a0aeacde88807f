// The notices the person dismissed. They follow the signed-in account: the
// list is read from and saved to the account preferences of the first
// signed-in control plane, and mirrored in this computer's desktop
// preferences, so a dismissal outlives a restart also while the account
// cannot be reached (the core keeps an account change on this computer when
// the account cannot take it). They live under one key as a JSON list of the
// dismissed texts (the update banner is dismissed per text: a new text shows
// again). Keys are never removed, so "show them again" saves an empty list.
//
//   const d = createNoticeDismissals(call);
//   await d.load(accountScope(state.origins));
//   d.isDismissed(update.text);   // hide the banner
//   d.dismiss(update.text);       // saved through "saveDesktopPreferences"

import type { OriginRow } from "./types";

export const DISMISSED_KEY = "dismissedNotices";
/** Enough for every notice the page offers to dismiss; the oldest go first. */
export const MAX_DISMISSED = 20;

type Call = (fn: "desktopPreferences" | "saveDesktopPreferences", ...args: unknown[]) => Promise<unknown>;

/** The dismissed texts in a preferences map; anything malformed means none. */
export function parseDismissed(prefs: Record<string, string> | null | undefined): string[] {
  const raw = prefs?.[DISMISSED_KEY];
  if (typeof raw !== "string" || raw === "") return [];
  try {
    const v: unknown = JSON.parse(raw);
    if (!Array.isArray(v)) return [];
    return v.filter((t): t is string => typeof t === "string" && t !== "").slice(-MAX_DISMISSED);
  } catch {
    return [];
  }
}

/** The control plane whose account preferences are meant, as the page knows it. */
export interface AccountScope {
  origin: string;
  url: string;
  subject: string;
}

/** The first signed-in control plane of the pushed origins; null when none is. */
export function accountScope(origins: readonly OriginRow[] | null | undefined): AccountScope | null {
  const o = origins?.find((row) => row.loggedIn && row.name && row.url && row.subject);
  return o ? { origin: o.name ?? "", url: o.url ?? "", subject: o.subject ?? "" } : null;
}

/** The list with text added as the newest entry, without repeats, capped. */
export function withDismissed(list: readonly string[], text: string): string[] {
  if (text === "") return [...list];
  return [...list.filter((t) => t !== text), text].slice(-MAX_DISMISSED);
}

/** Whether the update banner offers dismissal: a required update never does. */
export function updateDismissable(title: string | undefined): boolean {
  return title !== "Update required";
}

/** The answer of "desktopPreferences". */
interface PreferencesView {
  scope?: { origin?: string; url?: string; subject?: string; connection?: string };
  account?: Record<string, string> | null;
  device?: Record<string, string>;
}

export interface NoticeDismissals {
  /** Reads the list, from the account of scope when it can be read. */
  load(scope?: AccountScope | null): Promise<void>;
  list(): readonly string[];
  isDismissed(text: string | undefined): boolean;
  dismiss(text: string): Promise<void>;
  showAgain(): Promise<void>;
  subscribe(changed: () => void): () => void;
}

export function createNoticeDismissals(call: Call): NoticeDismissals {
  let list: readonly string[] = [];
  // The account scope the core confirmed at the last read (with its
  // connection); saves go there. Null: the account was not read.
  let confirmed: PreferencesView["scope"] | null = null;
  // A dismissal made while a read is on its way must not be overwritten by it.
  let changes = 0;
  const listeners = new Set<() => void>();
  const set = (next: readonly string[]) => {
    list = next;
    for (const l of listeners) l();
  };
  const save = (next: readonly string[]) => {
    const value = { [DISMISSED_KEY]: JSON.stringify(next) };
    const patch = confirmed ? { scope: confirmed, account: value, device: value } : { device: value };
    return call("saveDesktopPreferences", patch).then(() => undefined);
  };
  const change = (next: readonly string[]) => {
    changes++;
    set(next);
    return save(next);
  };
  return {
    async load(scope) {
      const before = changes;
      const view = (await (scope ? call("desktopPreferences", scope) : call("desktopPreferences"))) as
        | PreferencesView
        | null;
      if (changes !== before) return;
      const account = view?.account ?? null;
      confirmed = account && view?.scope?.connection ? view.scope : null;
      // The account's list when it has one; the computer's copy otherwise.
      set(parseDismissed(account && DISMISSED_KEY in account ? account : view?.device));
    },
    list: () => list,
    isDismissed: (text) => text !== undefined && text !== "" && list.includes(text),
    dismiss: (text) => change(withDismissed(list, text)),
    showAgain: () => change([]),
    subscribe(changed) {
      listeners.add(changed);
      return () => listeners.delete(changed);
    },
  };
}
