// Small building blocks shared by the screens: buttons, status pills, cards
// and the spinner. They carry the look; the screens carry the words.

import type { ButtonHTMLAttributes, ReactNode } from "react";
import { forwardRef } from "react";
import { LoaderCircle } from "lucide-react";
import { tintOf } from "../screens/rowActions";

export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

type Variant = "primary" | "secondary" | "ghost" | "danger";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-accent text-accent-ink hover:brightness-110 shadow-sm",
  secondary: "bg-surface text-ink border border-line-strong hover:bg-sunken shadow-xs",
  ghost: "text-ink-soft hover:bg-sunken hover:text-ink",
  danger: "bg-error text-white hover:brightness-110 shadow-sm",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: "sm" | "md";
  busy?: boolean;
  icon?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", busy, icon, className, children, disabled, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={cx(
        "inline-flex items-center justify-center gap-1.5 rounded-md font-medium whitespace-nowrap transition",
        "disabled:opacity-50 disabled:pointer-events-none select-none",
        size === "sm" ? "h-7 px-2.5 text-[13px]" : "h-8 px-3 text-sm",
        VARIANTS[variant],
        className,
      )}
      {...rest}
    >
      {busy ? <Spinner /> : icon}
      {children}
    </button>
  );
});

export function IconButton({
  label,
  children,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { label: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className={cx(
        "inline-flex size-8 items-center justify-center rounded-md text-ink-soft transition hover:bg-sunken hover:text-ink",
        "disabled:opacity-40 disabled:pointer-events-none",
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle aria-hidden className={cx("qm-spin size-3.5 shrink-0", className)} />;
}

const TINT_STYLES: Record<string, string> = {
  running: "text-running bg-running/10 ring-running/25",
  transitive: "text-transitive bg-transitive/10 ring-transitive/25",
  stopped: "text-stopped bg-stopped/10 ring-stopped/25",
  error: "text-error bg-error/10 ring-error/25",
  warn: "text-warn bg-warn/10 ring-warn/25",
  info: "text-info bg-info/10 ring-info/25",
};

const DOT_STYLES: Record<string, string> = {
  running: "bg-running",
  transitive: "bg-transitive qm-pulse",
  stopped: "bg-stopped",
  error: "bg-error",
  warn: "bg-warn",
  info: "bg-info",
};

export function StatusPill({ tint, label }: { tint: string; label: string }) {
  const t = tintOf(tint);
  if (!label) return null;
  return (
    <span
      data-tint={t}
      className={cx(
        "inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium ring-1 ring-inset",
        TINT_STYLES[t],
      )}
    >
      <span aria-hidden className={cx("size-1.5 rounded-full", DOT_STYLES[t])} />
      {label}
    </span>
  );
}

export function Card({ className, children, ...rest }: { className?: string; children: ReactNode } & React.HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={cx("rounded-xl border border-line bg-surface shadow-xs", className)} {...rest}>
      {children}
    </div>
  );
}

export function SectionTitle({ children, id }: { children: ReactNode; id?: string }) {
  return (
    <h2 id={id} className="text-[11px] font-semibold tracking-wider text-ink-faint uppercase">
      {children}
    </h2>
  );
}
