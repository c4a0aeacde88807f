// The rail: one entry per route the page may show, grouped, with an icon
// each. Folded to icons when collapsed; arrow keys move between entries.

import type { KeyboardEvent } from "react";
import { useRef, useState } from "react";
import {
  AppWindow,
  Bot,
  Boxes,
  Cable,
  CircleAlert,
  CircleUser,
  FileCog,
  FolderKanban,
  FolderOpen,
  Globe,
  Info,
  KeyRound,
  MessageSquare,
  PanelLeftClose,
  PanelLeftOpen,
  Settings,
  SquareTerminal,
  Stethoscope,
  Wrench,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { FeedbackDialog } from "../screens/FeedbackDialog";
import { cx } from "../ui/primitives";
import { useAppState, usePage, useRoute } from "./context";
import { HelpMenu } from "./HelpMenu";
import type { Location } from "./router";
import type { RouteId, RouteInfo } from "./routes";
import { settingsTab, visibleRoutes } from "./routes";

export const ROUTE_ICONS: Record<RouteId, LucideIcon> = {
  workstations: Boxes,
  sessions: Bot,
  terminals: SquareTerminal,
  projects: FolderKanban,
  credentials: KeyRound,
  configs: FileCog,
  bindings: Cable,
  urls: Globe,
  account: CircleUser,
  tools: Wrench,
  troubleshoot: Stethoscope,
  errors: CircleAlert,
  settings: Settings,
  local: Settings,
  "opening-urls": Settings,
  nodes: Settings,
  about: Info,
  details: AppWindow,
  files: FolderOpen,
};

function activeFor(current: RouteId): RouteId {
  if (current === "details" || current === "files") return "workstations";
  if (settingsTab(current)) return "settings";
  return current;
}

export function Rail({ unseenErrors }: { unseenErrors: number }) {
  const { globals, go, railCollapsed, setRailCollapsed } = usePage();
  const flags = useAppState((s) => s?.routes);
  const { location } = useRoute();
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const routes = visibleRoutes(flags, globals);
  const listRef = useRef<HTMLUListElement>(null);
  const active = activeFor(location.route);

  const onKey = (e: KeyboardEvent<HTMLUListElement>) => {
    const items = [...(listRef.current?.querySelectorAll<HTMLButtonElement>("button[data-route]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (e.key === "ArrowDown") next = (at + 1) % items.length;
    else if (e.key === "ArrowUp") next = (at - 1 + items.length) % items.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    if (next >= 0 && items[next]) {
      e.preventDefault();
      items[next].focus();
    }
  };

  const sections: { key: string; routes: RouteInfo[] }[] = ["main", "manage", "app"].map((s) => ({
    key: s,
    routes: routes.filter((r) => r.section === s),
  }));

  return (
    <nav
      aria-label="Main"
      data-collapsed={railCollapsed || undefined}
      className={cx(
        "flex h-full shrink-0 flex-col border-r border-line bg-surface/70 transition-[width] duration-200",
        railCollapsed ? "w-[60px]" : "w-[224px]",
      )}
    >
      <div className={cx("flex h-14 items-center gap-2.5 px-4", railCollapsed && "justify-center px-0")}>
        <div
          aria-hidden
          className="flex size-7 shrink-0 items-center justify-center rounded-lg bg-gradient-to-br from-accent to-accent/60 text-[13px] font-bold text-accent-ink shadow-sm"
        >
          Q
        </div>
        {!railCollapsed && <span className="text-[15px] font-semibold tracking-tight">Quarrymint</span>}
      </div>
      <ul ref={listRef} onKeyDown={onKey} className="qm-scroll flex-1 space-y-4 overflow-y-auto px-2.5 py-2">
        {sections.map((s) =>
          s.routes.length === 0 ? null : (
            <li key={s.key}>
              <ul className="space-y-0.5">
                {s.routes.map((r) => {
                  const Icon = ROUTE_ICONS[r.id];
                  const current = active === r.id;
                  const badge = r.id === "errors" && unseenErrors > 0 ? unseenErrors : 0;
                  return (
                    <li key={r.id}>
                      <button
                        type="button"
                        data-route={r.id}
                        aria-current={current ? "page" : undefined}
                        aria-label={badge ? `${r.title} (${badge})` : r.title}
                        title={railCollapsed ? r.title : undefined}
                        onClick={() => go({ route: r.id } as Location)}
                        className={cx(
                          "group relative flex h-8 w-full items-center gap-2.5 rounded-md px-2.5 text-[13.5px] transition",
                          current
                            ? "bg-accent-soft font-medium text-ink"
                            : "text-ink-soft hover:bg-sunken hover:text-ink",
                          railCollapsed && "justify-center px-0",
                        )}
                      >
                        <Icon aria-hidden className={cx("size-4 shrink-0", current && "text-accent")} />
                        {!railCollapsed && <span className="truncate">{r.title}</span>}
                        {badge > 0 && (
                          <span
                            aria-hidden
                            className={cx(
                              "rounded-full bg-error px-1.5 text-[11px] leading-4 font-semibold text-white",
                              railCollapsed ? "absolute top-0.5 right-1.5" : "ml-auto",
                            )}
                          >
                            {badge > 99 ? "99+" : badge}
                          </span>
                        )}
                      </button>
                    </li>
                  );
                })}
              </ul>
            </li>
          ),
        )}
      </ul>
      <div className={cx("space-y-1 border-t border-line p-2.5", railCollapsed && "flex flex-col items-center")}>
        <button
          type="button"
          onClick={() => setFeedbackOpen(true)}
          aria-label="Send feedback"
          className={cx(
            "flex h-8 items-center gap-2.5 rounded-md px-2.5 text-[13px] text-ink-faint transition hover:bg-sunken hover:text-ink",
            railCollapsed ? "w-8 justify-center px-0" : "w-full",
          )}
        >
          <MessageSquare aria-hidden className="size-4" />
          {!railCollapsed && <span>Feedback</span>}
        </button>
        <FeedbackDialog open={feedbackOpen} onOpenChange={setFeedbackOpen} />
        <HelpMenu collapsed={railCollapsed} />
        <button
          type="button"
          onClick={() => setRailCollapsed(!railCollapsed)}
          aria-label={railCollapsed ? "Expand sidebar" : "Collapse sidebar"}
          aria-expanded={!railCollapsed}
          className={cx(
            "flex h-8 items-center gap-2.5 rounded-md px-2.5 text-[13px] text-ink-faint transition hover:bg-sunken hover:text-ink",
            railCollapsed ? "w-8 justify-center px-0" : "w-full",
          )}
        >
          {railCollapsed ? <PanelLeftOpen aria-hidden className="size-4" /> : <PanelLeftClose aria-hidden className="size-4" />}
          {!railCollapsed && <span>Collapse</span>}
        </button>
      </div>
    </nav>
  );
}
