// What every screen of the page reaches: the page calls, the globals, the
// router, the theme controls and the pushed state, read by slices.
//
//   const { call, go } = usePage();
//   const routes = useAppState((s) => s?.routes);   // redraws when routes change
//   const { location } = useRoute();
//
// The context's value changes only with the rail and the dialog mark; the
// pushed state and the location are read through subscriptions, so a push
// redraws only the components whose slice changed.

import { createContext, useContext, useMemo, useSyncExternalStore } from "react";
import type { Bridge } from "../bridge/bridge";
import type { CallName } from "../bridge/calls";
import type { PageGlobals } from "../bridge/globals";
import type { ThemeControls } from "../bridge/theme";
import type { SessionStreams } from "../state/sessionStreams";
import type { State } from "../state/types";
import type { Location, Router, RouterSnapshot } from "./router";

export type { Location } from "./router";

export interface PageContext {
  call: <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;
  bridge: Bridge<State>;
  router: Router;
  globals: PageGlobals;
  theme: ThemeControls;
  /** The lines of the sessions the page follows, fed by `__qmPushSession`. */
  sessions: SessionStreams;
  /** Opens a location as a new history entry. */
  go: (loc: Location) => void;
  /** Steps back in the window's history, or to the fleet when there is none. */
  back: () => void;
  railCollapsed: boolean;
  setRailCollapsed: (collapsed: boolean) => void;
  /** Reports a rejected call to the person, with the core's own words. */
  report: (err: unknown) => void;
  setDialogOpen: (open: boolean) => void;
}

export const Page = createContext<PageContext | null>(null);

export function usePage(): PageContext {
  const ctx = useContext(Page);
  if (!ctx) throw new Error("usePage outside the page frame");
  return ctx;
}

/**
 * A slice of the pushed state. select must return a part of the state (or a
 * plain value), never a new object: unchanged parts keep their identity
 * from push to push, so the component redraws only when its slice changed.
 */
export function useAppState<T>(select: (s: State | null) => T): T {
  const { bridge } = usePage();
  const subscribe = useMemo(() => stateSubscriber(bridge), [bridge]);
  return useSyncExternalStore(subscribe, () => select(bridge.state()));
}

/** A subscribe function for useSyncExternalStore over the pushed state. */
export function stateSubscriber(bridge: Bridge<State>): (changed: () => void) => () => void {
  return (changed) => bridge.onState(() => changed());
}

/** The router's current location and whether back and forward lead anywhere. */
export function useRoute(): RouterSnapshot {
  const { router } = usePage();
  return useSyncExternalStore(router.subscribe, router.snapshot);
}
