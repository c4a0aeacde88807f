// The calls that tell the core which route the person sees: each route's
// enter and leave calls, sent exactly once per visit. A visit starts when
// a route comes on screen and ends when another route replaces it or the
// window hides; showing the window again starts a new visit.
//
//   const visits = new RouteVisits((fn, ...args) => bridge.call(fn, ...args));
//   visits.show("bindings");   // routeShown "bindings", showBindings
//   visits.show(null);         // window hidden: leaveBindings
//   visits.show("bindings");   // window shown again: a new visit

import type { CallName } from "../bridge/calls";
import type { RouteId } from "./routes";

export type RouteCall = [CallName, ...unknown[]];

interface RouteCalls {
  enter: RouteCall[];
  leave: RouteCall[];
}

// Every route reports itself (the core keeps the terminal tree on screen
// only while the terminals or projects route shows); a few tell their own
// family as well.
export function routeCalls(route: RouteId): RouteCalls {
  const enter: RouteCall[] = [["routeShown", route]];
  const leave: RouteCall[] = [];
  switch (route) {
    case "terminals":
    case "projects":
      leave.push(["leaveTerminals"]);
      break;
    case "bindings":
      enter.push(["showBindings"]);
      leave.push(["leaveBindings"]);
      break;
    case "urls":
      enter.push(["showURLOpens"]);
      leave.push(["leaveURLOpens"]);
      break;
  }
  return { enter, leave };
}

export class RouteVisits {
  private shown: RouteId | null = null;

  constructor(private readonly send: (...call: RouteCall) => void) {}

  /** The route now on screen, or null while the window is hidden. */
  show(route: RouteId | null): void {
    if (route === this.shown) return;
    if (this.shown !== null) for (const c of routeCalls(this.shown).leave) this.send(...c);
    this.shown = route;
    if (route !== null) for (const c of routeCalls(route).enter) this.send(...c);
  }
}
