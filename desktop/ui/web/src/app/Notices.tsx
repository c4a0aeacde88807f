// The notices above every screen: the fleet read's error banner, an offered
// update, the last action's outcome and a rejected call. All texts are the
// core's own.

import { CircleAlert, Download, Info, TriangleAlert, X } from "lucide-react";
import type { ReactNode } from "react";
import { Button, cx, IconButton } from "../ui/primitives";
import { useAppState, usePage } from "./context";

type Tone = "error" | "info" | "warn";

function Notice({
  tone,
  title,
  children,
  onDismiss,
  dismissLabel = "Dismiss",
  action,
  testId,
}: {
  tone: Tone;
  title?: string;
  children?: ReactNode;
  onDismiss?: () => void;
  dismissLabel?: string;
  action?: ReactNode;
  testId?: string;
}) {
  const Icon = tone === "error" ? CircleAlert : tone === "warn" ? TriangleAlert : Info;
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      data-testid={testId}
      data-tone={tone}
      className={cx(
        "flex items-start gap-3 rounded-lg border px-3.5 py-2.5 text-[13.5px] shadow-xs",
        tone === "error" && "border-error/30 bg-error/8",
        tone === "warn" && "border-warn/30 bg-warn/8",
        tone === "info" && "border-info/25 bg-info/8",
      )}
    >
      <Icon
        aria-hidden
        className={cx(
          "mt-0.5 size-4 shrink-0",
          tone === "error" && "text-error",
          tone === "warn" && "text-warn",
          tone === "info" && "text-info",
        )}
      />
      <div className="min-w-0 flex-1">
        {title && <div className="font-medium">{title}</div>}
        {children && <div className={cx("break-words text-ink-soft", !title && "text-ink")}>{children}</div>}
      </div>
      {action}
      {onDismiss && (
        <IconButton label={dismissLabel} onClick={onDismiss} className="-my-1 -mr-1.5 size-7">
          <X aria-hidden className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}

export function Notices({ callError, clearCallError }: { callError: string; clearCallError: () => void }) {
  const { call, report } = usePage();
  const state = useAppState((s) => s);
  if (!state) return null;
  const items: ReactNode[] = [];
  const update = state.clientUpdate;
  if (update?.available && (update.title || update.text)) {
    items.push(
      <Notice
        key="update"
        tone={update.title === "Update required" ? "warn" : "info"}
        title={update.title}
        testId="notice-update"
        action={
          update.action === "install" ? (
            <Button
              size="sm"
              variant="primary"
              busy={state.busy?.upgrade === true}
              icon={<Download aria-hidden className="size-3.5" />}
              onClick={() => call("installUpdate").catch(report)}
            >
              Install
            </Button>
          ) : undefined
        }
      >
        {update.text}
        {update.note && <div className="mt-1 text-xs text-ink-faint">{update.note}</div>}
      </Notice>,
    );
  }
  if (state.errorBanner) {
    items.push(
      <Notice key="banner" tone="error" title={state.errorBanner.title} testId="notice-banner">
        {state.errorBanner.text}
      </Notice>,
    );
  }
  if (state.actionError) {
    items.push(
      <Notice
        key="action"
        tone={state.actionClass === "info" ? "info" : "error"}
        testId="notice-action"
        onDismiss={() => call("clearActionError").catch(report)}
      >
        {state.actionError}
      </Notice>,
    );
  }
  if (callError) {
    items.push(
      <Notice key="call" tone="error" testId="notice-call" onDismiss={clearCallError}>
        {callError}
      </Notice>,
    );
  }
  if (items.length === 0) return null;
  return (
    <div aria-live="polite" className="mx-auto w-full max-w-[1100px] space-y-2 px-6 pt-4">
      {items}
    </div>
  );
}
