// One record of dismissed notices per page, read from the desktop
// preferences when a screen first asks for it, and again when the
// signed-in account changes, since the list follows the account.

import { useEffect, useSyncExternalStore } from "react";
import type { Bridge } from "../bridge/bridge";
import type { AccountScope, NoticeDismissals } from "../state/dismissedNotices";
import { accountScope, createNoticeDismissals } from "../state/dismissedNotices";
import type { State } from "../state/types";
import { useAppState, usePage } from "./context";

interface PageDismissals {
  dismissals: NoticeDismissals;
  // The account the list was last read for, as its scope's JSON.
  readFor?: string;
}

const perPage = new WeakMap<Bridge<State>, PageDismissals>();

export function useDismissals(): { dismissals: NoticeDismissals; dismissed: readonly string[] } {
  const { bridge, call } = usePage();
  let page = perPage.get(bridge);
  if (!page) {
    page = { dismissals: createNoticeDismissals(call) };
    perPage.set(bridge, page);
  }
  const held = page;
  // A text, so that an unchanged account keeps the same value between pushes.
  const scope = useAppState((s) => JSON.stringify(accountScope(s?.origins)));
  useEffect(() => {
    if (held.readFor === scope) return;
    held.readFor = scope;
    // Without the saved list the banner shows as if nothing were dismissed.
    held.dismissals.load(JSON.parse(scope) as AccountScope | null).catch(() => {});
  }, [held, scope]);
  const dismissed = useSyncExternalStore(held.dismissals.subscribe, held.dismissals.list);
  return { dismissals: held.dismissals, dismissed };
}
