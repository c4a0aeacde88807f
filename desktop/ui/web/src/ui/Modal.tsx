// A modal dialog in the page's look, over Base UI's dialog (focus trap,
// Escape to close, labelled by its title). While one is open the page asks
// the shell for no drag band, so the stripe under the backdrop stays inert.
// Enter in one of its text fields does what its main button does (onSubmit),
// and its failures show inside it (DialogError), where the person looks.

import { Dialog } from "@base-ui/react/dialog";
import type { KeyboardEvent, ReactNode } from "react";
import { useEffect } from "react";
import { usePage } from "../app/context";

export function Modal({
  open,
  onOpenChange,
  title,
  description,
  children,
  footer,
  wide,
  onSubmit,
  canSubmit = true,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description?: ReactNode;
  children?: ReactNode;
  footer: ReactNode;
  wide?: boolean;
  /** What Enter in a text field of the dialog does: its main button's action. */
  onSubmit?: () => void;
  /** False while the main button is disabled, so Enter does nothing either. */
  canSubmit?: boolean;
}) {
  const { setDialogOpen } = usePage();
  useEffect(() => {
    if (!open) return;
    setDialogOpen(true);
    return () => setDialogOpen(false);
  }, [open, setDialogOpen]);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!onSubmit || !canSubmit || !submitsOnEnter(e)) return;
    e.preventDefault();
    onSubmit();
  };

  return (
    <Dialog.Root open={open} onOpenChange={(o) => onOpenChange(o)}>
      <Dialog.Portal>
        <Dialog.Backdrop className="fixed inset-0 z-40 bg-black/35 backdrop-blur-[2px] transition-opacity data-[ending-style]:opacity-0 data-[starting-style]:opacity-0" />
        <Dialog.Popup
          onKeyDown={onKeyDown}
          className={
            "fixed top-1/2 left-1/2 z-50 max-h-[85vh] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-xl border border-line bg-raised shadow-2xl " +
            "flex flex-col transition data-[ending-style]:scale-[0.98] data-[ending-style]:opacity-0 data-[starting-style]:scale-[0.98] data-[starting-style]:opacity-0 " +
            (wide ? "w-[min(720px,92vw)]" : "w-[min(440px,92vw)]")
          }
        >
          <div className="px-5 pt-5">
            <Dialog.Title className="text-[15px] font-semibold">{title}</Dialog.Title>
            {description && (
              <Dialog.Description className="mt-1.5 text-[13.5px] text-ink-soft">{description}</Dialog.Description>
            )}
          </div>
          {children && <div className="qm-scroll min-h-0 overflow-y-auto px-5 pt-4">{children}</div>}
          <div className="mt-5 flex justify-end gap-2 border-t border-line bg-sunken/40 px-5 py-3">{footer}</div>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** Whether a key press is a plain Enter in a one-line text field. */
export function submitsOnEnter(e: { key: string; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean; target: EventTarget | null; nativeEvent?: { isComposing?: boolean } }): boolean {
  if (e.key !== "Enter" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey || e.nativeEvent?.isComposing) return false;
  const t = e.target as HTMLElement | null;
  if (!t || t.tagName !== "INPUT") return false;
  const type = (t as HTMLInputElement).type;
  return !["checkbox", "radio", "button", "submit", "file", "range", "color"].includes(type);
}

/** A failure of the dialog's action, shown in the dialog. */
export function DialogError({ message, testId }: { message: string; testId?: string }) {
  if (!message) return null;
  return (
    <p role="alert" data-testid={testId ?? "dialog-error"} className="mt-3 text-[13px] break-words text-error">
      {message}
    </p>
  );
}

export function TextField({
  label,
  value,
  onChange,
  autoFocus,
  mono,
  placeholder,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  autoFocus?: boolean;
  mono?: boolean;
  placeholder?: string;
}) {
  return (
    <label className="block">
      <span className="mb-1 block text-xs font-medium text-ink-soft">{label}</span>
      <input
        value={value}
        autoFocus={autoFocus}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        className={
          "h-8 w-full rounded-md border border-line-strong bg-surface px-2.5 text-[13.5px] outline-none focus:border-accent focus:ring-2 focus:ring-accent/25" +
          (mono ? " font-mono text-[12.5px]" : "")
        }
      />
    </label>
  );
}
