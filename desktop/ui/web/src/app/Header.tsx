// The navigation stripe across the top of the content: the route's title, a
// way back from the details route, and the controls every screen shares. The
// shell lets the window be dragged by this stripe (see bridge/chrome.ts).

import type { ReactNode } from "react";
import { useState } from "react";
import { ChevronLeft, Moon, RefreshCw, Sun } from "lucide-react";
import { IconButton } from "../ui/primitives";
import { usePage, useRoute } from "./context";
import { routeTitle } from "./routes";

/** The window event of the header's Refresh, for screens that read for themselves. */
export const PAGE_REFRESH = "qm-refresh";

export function Header({ actions }: { actions?: ReactNode }) {
  const { back, call, report, theme } = usePage();
  const { location } = useRoute();
  const title = routeTitle(location.route);
  // The theme lives on the root element; re-read it after each switch.
  const [, redraw] = useState(0);
  const dark = document.documentElement.getAttribute("data-theme") === "dark";

  return (
    <header
      data-slot="navigation-stripe"
      className="flex h-14 shrink-0 items-center gap-2 border-b border-line bg-canvas/80 px-5 backdrop-blur"
    >
      {location.route === "details" && (
        <IconButton label="Back to Workstations" onClick={back} className="-ml-2">
          <ChevronLeft aria-hidden className="size-4" />
        </IconButton>
      )}
      <h1 id="route-title" className="truncate text-[15px] font-semibold tracking-tight">{title}</h1>
      {location.route === "details" && (
        <span className="truncate text-[15px] text-ink-faint">/ {location.ws.name}</span>
      )}
      <div className="ml-auto flex items-center gap-1">
        {actions}
        <IconButton
          label="Refresh"
          onClick={() => {
            // Screens that read for themselves (a folder's listing) read again too.
            window.dispatchEvent(new Event(PAGE_REFRESH));
            call("refresh").catch(report);
          }}
        >
          <RefreshCw aria-hidden className="size-4" />
        </IconButton>
        <IconButton
          label={dark ? "Switch to light theme" : "Switch to dark theme"}
          onClick={() => {
            theme.setTheme(dark ? "light" : "dark");
            redraw((n) => n + 1);
          }}
        >
          {dark ? <Sun aria-hidden className="size-4" /> : <Moon aria-hidden className="size-4" />}
        </IconButton>
      </div>
    </header>
  );
}
