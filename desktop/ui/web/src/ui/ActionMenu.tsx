// The "…" menu at the end of a row: a list of actions, the destructive ones
// in the error colour, each maybe with a line saying why it is off.
//
//   <ActionMenu label={`More actions for ${name}`} items={[
//     { key: "rename", label: "Rename…", onSelect: () => setDialog("rename") },
//     { key: "delete", label: "Delete…", danger: true, onSelect: ... },
//   ]} />
import { Menu } from "@base-ui/react/menu";
import { Ellipsis } from "lucide-react";
import type { ReactNode } from "react";
import { IconButton, cx } from "./primitives";

export interface ActionMenuItem {
  key: string;
  label: ReactNode;
  onSelect: () => void;
  icon?: ReactNode;
  /** Under the label, in a smaller face: why the action is off, say. */
  detail?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
}

export function ActionMenu({
  label,
  items,
  disabled = false,
  compact = false,
  triggerClassName,
  popupClassName = "min-w-44",
}: {
  /** The trigger's accessible name. */
  label: string;
  items: readonly ActionMenuItem[];
  disabled?: boolean;
  /** A smaller trigger, for dense rows such as a tree's. */
  compact?: boolean;
  triggerClassName?: string;
  /** The popup's width classes. */
  popupClassName?: string;
}) {
  if (items.length === 0) return null;
  return (
    <Menu.Root>
      <Menu.Trigger render={<IconButton label={label} disabled={disabled} className={triggerClassName} />}>
        <Ellipsis aria-hidden className={compact ? "size-3.5" : "size-4"} />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Positioner sideOffset={compact ? 4 : 6} align="end" className="z-50">
          <Menu.Popup className={cx("rounded-lg border border-line bg-raised p-1 shadow-lg outline-none", popupClassName)}>
            {items.map((item) => (
              <Menu.Item
                key={item.key}
                disabled={item.disabled}
                onClick={item.onSelect}
                className={cx(
                  "rounded-md px-2.5 text-[13px] outline-none select-none data-[disabled]:opacity-60 data-[highlighted]:bg-sunken",
                  item.detail ? "flex flex-col py-1.5" : "flex h-8 items-center gap-2",
                  item.danger ? "text-error" : "text-ink",
                )}
              >
                {item.icon}
                <span>{item.label}</span>
                {item.detail && <span className="text-[11.5px] text-ink-faint">{item.detail}</span>}
              </Menu.Item>
            ))}
          </Menu.Popup>
        </Menu.Positioner>
      </Menu.Portal>
    </Menu.Root>
  );
}
