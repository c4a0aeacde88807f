// What every screen needs from the frame: the page call, the state, the
// globals read at start, navigation and the theme controls.
//
//   const { call, state, go } = usePage();

import { createContext, useContext } from "react";
import type { PageGlobals } from "../bridge/globals";
import type { ThemeControls } from "../bridge/theme";
import type { State } from "../state/types";
import type { RouteId } from "./routes";

export interface Location {
  route: RouteId;
  /** For the details route: the row's namespace and name. */
  namespace?: string;
  name?: string;
}

export interface PageContext {
  call: <T = unknown>(fn: string, ...args: unknown[]) => Promise<T>;
  state: State | null;
  globals: PageGlobals;
  theme: ThemeControls;
  location: Location;
  go: (loc: Location) => void;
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
