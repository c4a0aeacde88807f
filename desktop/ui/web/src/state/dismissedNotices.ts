// The notices the person dismissed, kept in this computer's desktop
// preferences so a dismissal outlives a restart. They live under one key of
// the device preferences as a JSON list of the dismissed texts (the update
// banner is dismissed per text: a new text shows again). Keys of that file
// are never removed, so "show them again" saves an empty list.
//
//   const d = createNoticeDismissals(call);
//   await d.load();
//   d.isDismissed(update.text);   // hide the banner
//   d.dismiss(update.text);       // saved through "saveDesktopPreferences"

export const DISMISSED_KEY = "dismissedNotices";
/** Enough for every notice the page offers to dismiss; the oldest go first. */
export const MAX_DISMISSED = 20;

type Call = (fn: "desktopPreferences" | "saveDesktopPreferences", ...args: unknown[]) => Promise<unknown>;

/** The dismissed texts in a device preferences map; anything malformed means none. */
export function parseDismissed(device: Record<string, string> | null | undefined): string[] {
  const raw = device?.[DISMISSED_KEY];
  if (typeof raw !== "string" || raw === "") return [];
  try {
    const v: unknown = JSON.parse(raw);
    if (!Array.isArray(v)) return [];
    return v.filter((t): t is string => typeof t === "string" && t !== "").slice(-MAX_DISMISSED);
  } catch {
    return [];
  }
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

export interface NoticeDismissals {
  load(): Promise<void>;
  list(): readonly string[];
  isDismissed(text: string | undefined): boolean;
  dismiss(text: string): Promise<void>;
  showAgain(): Promise<void>;
  subscribe(changed: () => void): () => void;
}

export function createNoticeDismissals(call: Call): NoticeDismissals {
  let list: readonly string[] = [];
  // A dismissal made before the first read lands must not be overwritten by it.
  let changedLocally = false;
  const listeners = new Set<() => void>();
  const set = (next: readonly string[]) => {
    list = next;
    for (const l of listeners) l();
  };
  const save = (next: readonly string[]) =>
    call("saveDesktopPreferences", { device: { [DISMISSED_KEY]: JSON.stringify(next) } }).then(() => undefined);
  return {
    async load() {
      const view = (await call("desktopPreferences")) as { device?: Record<string, string> } | null;
      if (!changedLocally) set(parseDismissed(view?.device));
    },
    list: () => list,
    isDismissed: (text) => text !== undefined && text !== "" && list.includes(text),
    dismiss(text) {
      changedLocally = true;
      const next = withDismissed(list, text);
      set(next);
      return save(next);
    },
    showAgain() {
      changedLocally = true;
      set([]);
      return save([]);
    },
    subscribe(changed) {
      listeners.add(changed);
      return () => listeners.delete(changed);
    },
  };
}
