// Routes whose screens this build does not draw yet show their title only.

import { ROUTE_ICONS } from "../app/Rail";
import type { RouteId } from "../app/routes";
import { routeTitle } from "../app/routes";

export function Placeholder({ route }: { route: RouteId }) {
  const Icon = ROUTE_ICONS[route];
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 text-ink-faint" data-testid="placeholder">
      <Icon aria-hidden className="size-10 opacity-50" />
      <div className="text-[15px] font-medium">{routeTitle(route)}</div>
    </div>
  );
}
