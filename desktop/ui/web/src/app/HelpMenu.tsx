// The rail's Help menu: the documentation, the app's data folder and the
// third-party notices, each opened by the host.

import { Menu } from "@base-ui/react/menu";
import { BookOpen, CircleHelp, FileText, FolderOpen } from "lucide-react";
import type { CallName } from "../bridge/calls";
import { cx } from "../ui/primitives";
import { usePage } from "./context";

/** The host's openers, in the order the menu and About show them. */
export const HELP_ITEMS: readonly { call: CallName; label: string; icon: typeof BookOpen }[] = [
  { call: "openDocs", label: "Documentation", icon: BookOpen },
  { call: "openDataDir", label: "Open data folder", icon: FolderOpen },
  { call: "openThirdPartyNotices", label: "Third-party notices", icon: FileText },
];

export function HelpMenu({ collapsed }: { collapsed: boolean }) {
  const { call, report } = usePage();
  return (
    <Menu.Root>
      <Menu.Trigger
        aria-label="Help"
        className={cx(
          "flex h-8 items-center gap-2.5 rounded-md px-2.5 text-[13px] text-ink-faint transition hover:bg-sunken hover:text-ink",
          collapsed ? "w-8 justify-center px-0" : "w-full",
        )}
      >
        <CircleHelp aria-hidden className="size-4" />
        {!collapsed && <span>Help</span>}
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Positioner side="right" align="end" sideOffset={6} className="z-50">
          <Menu.Popup className="min-w-52 rounded-lg border border-line bg-raised p-1 shadow-lg outline-none">
            {HELP_ITEMS.map(({ call: fn, label, icon: Icon }) => (
              <Menu.Item
                key={fn}
                onClick={() => call(fn).catch(report)}
                className="flex h-8 items-center gap-2 rounded-md px-2.5 text-[13px] text-ink outline-none select-none data-[highlighted]:bg-sunken"
              >
                <Icon aria-hidden className="size-3.5 text-ink-faint" />
                <span>{label}</span>
              </Menu.Item>
            ))}
          </Menu.Popup>
        </Menu.Positioner>
      </Menu.Portal>
    </Menu.Root>
  );
}
