// One record of dismissed notices per page, read once from the desktop
// preferences when a screen first asks for it.

import { useSyncExternalStore } from "react";
import type { Bridge } from "../bridge/bridge";
import type { NoticeDismissals } from "../state/dismissedNotices";
import { createNoticeDismissals } from "../state/dismissedNotices";
import type { State } from "../state/types";
import { usePage } from "./context";

const perPage = new WeakMap<Bridge<State>, NoticeDismissals>();

export function useDismissals(): { dismissals: NoticeDismissals; dismissed: readonly string[] } {
  const { bridge, call } = usePage();
  let d = perPage.get(bridge);
  if (!d) {
    d = createNoticeDismissals(call);
    perPage.set(bridge, d);
    // Without the saved list the banner shows as if nothing were dismissed.
    d.load().catch(() => {});
  }
  const dismissed = useSyncExternalStore(d.subscribe, d.list);
  return { dismissals: d, dismissed };
}
