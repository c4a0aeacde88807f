// The globals the core writes into the document before the page runs.
//
// Read once at start:
//
//   const g = readGlobals(window);
//   if (g.sessionsEnabled) ...
//
// Only the literal `true` switches a feature on, and only the two known rail
// words count as a choice; anything else falls back to the automatic rail.

export type RailChoice = "collapsed" | "expanded" | "auto";

export interface PageGlobals {
  platform: string;
  sessionsEnabled: boolean;
  terminalsEnabled: boolean;
  filesEnabled: boolean;
  railChoice: RailChoice;
  tourSeen: boolean;
}

export interface GlobalsHost {
  __qmPlatform?: unknown;
  __qmSessionsEnabled?: unknown;
  __qmTerminalsEnabled?: unknown;
  __qmFilesEnabled?: unknown;
  __qmRailChoice?: unknown;
  __qmTourSeen?: unknown;
}

export function readGlobals(host: GlobalsHost): PageGlobals {
  const rail = host.__qmRailChoice;
  return {
    platform: typeof host.__qmPlatform === "string" ? host.__qmPlatform : "",
    sessionsEnabled: host.__qmSessionsEnabled === true,
    terminalsEnabled: host.__qmTerminalsEnabled === true,
    filesEnabled: host.__qmFilesEnabled === true,
    railChoice: rail === "collapsed" || rail === "expanded" ? rail : "auto",
    tourSeen: host.__qmTourSeen === true,
  };
}

/** The window width below which an automatic rail folds to icons. */
export const RAIL_AUTO_WIDTH = 1280;

export function railCollapsed(choice: RailChoice, windowWidth: number): boolean {
  if (choice === "collapsed") return true;
  if (choice === "expanded") return false;
  return windowWidth < RAIL_AUTO_WIDTH;
}
