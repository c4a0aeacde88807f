// The page's routes and which of them the rail shows.
//
//   visibleRoutes(state.routes, globals)  // the rail's entries, in order
//   routeTitle("opening-urls")            // "Settings"
//
// Four routes exist only while the core switches them on; the details and
// files routes are reached from a workstation row, never from the rail.

import type { PageGlobals } from "../bridge/globals";
import type { RouteFlags } from "../state/types";

export type RouteId =
  | "workstations"
  | "sessions"
  | "terminals"
  | "projects"
  | "credentials"
  | "configs"
  | "bindings"
  | "urls"
  | "account"
  | "tools"
  | "troubleshoot"
  | "errors"
  | "settings"
  | "local"
  | "opening-urls"
  | "nodes"
  | "about"
  | "details"
  | "files";

export interface RouteInfo {
  id: RouteId;
  title: string;
  /** Which rail section it sits in; absent for routes the rail never shows. */
  section?: "main" | "manage" | "app";
  /** Set for routes shown only when switched on. */
  gate?: "sessions" | "terminals" | "projects" | "files";
  /**
   * The screen stays mounted, hidden, while another route shows, so that
   * what it holds (terminal panes) parks and resumes instead of starting over.
   */
  keepAlive?: boolean;
}

export const ROUTES: RouteInfo[] = [
  { id: "workstations", title: "Workstations", section: "main" },
  { id: "sessions", title: "Agent Sessions", section: "main", gate: "sessions" },
  { id: "terminals", title: "Terminals", section: "main", gate: "terminals", keepAlive: true },
  { id: "projects", title: "Projects", section: "main", gate: "projects" },
  { id: "credentials", title: "Credentials", section: "manage" },
  { id: "configs", title: "Configurations", section: "manage" },
  { id: "bindings", title: "Bindings", section: "manage" },
  { id: "urls", title: "Requested URLs", section: "manage" },
  { id: "account", title: "Account", section: "app" },
  { id: "tools", title: "Bundled Tools", section: "app" },
  { id: "troubleshoot", title: "Troubleshoot", section: "app" },
  { id: "errors", title: "Errors", section: "app" },
  { id: "settings", title: "Settings", section: "app" },
  { id: "local", title: "Settings" },
  { id: "opening-urls", title: "Settings" },
  { id: "nodes", title: "Settings" },
  { id: "about", title: "About", section: "app" },
  { id: "details", title: "Workstation details" },
  { id: "files", title: "Files", gate: "files" },
];

const byId = new Map(ROUTES.map((r) => [r.id, r]));

export function routeTitle(id: RouteId): string {
  return byId.get(id)?.title ?? "";
}

export function keptAlive(id: RouteId): boolean {
  return byId.get(id)?.keepAlive === true;
}

export function isRouteId(id: string): id is RouteId {
  return byId.has(id as RouteId);
}

/** Whether a route may be shown under the core's switches and the host's. */
export function routeOn(
  id: RouteId,
  flags: RouteFlags | null | undefined,
  globals: Pick<PageGlobals, "sessionsEnabled" | "terminalsEnabled" | "filesEnabled">,
): boolean {
  const r = byId.get(id);
  if (!r) return false;
  switch (r.gate) {
    case "sessions":
      return globals.sessionsEnabled && flags?.sessions === true;
    case "terminals":
      return globals.terminalsEnabled && flags?.terminals === true;
    case "projects":
      return globals.terminalsEnabled && flags?.terminals === true && flags?.projects === true;
    case "files":
      return globals.filesEnabled && flags?.files === true;
    default:
      return true;
  }
}

export function visibleRoutes(
  flags: RouteFlags | null | undefined,
  globals: Pick<PageGlobals, "sessionsEnabled" | "terminalsEnabled" | "filesEnabled">,
): RouteInfo[] {
  return ROUTES.filter((r) => r.section && routeOn(r.id, flags, globals));
}

/** The settings family shares one screen with tabs. */
export function settingsTab(id: RouteId): string | undefined {
  switch (id) {
    case "settings":
      return "appearance";
    case "local":
      return "local";
    case "opening-urls":
      return "opening-urls";
    case "nodes":
      return "nodes";
    default:
      return undefined;
  }
}
