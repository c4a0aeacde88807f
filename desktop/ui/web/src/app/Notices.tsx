// The notices above every screen: the fleet read's error banner, an offered
// update, the last action's outcome, a rejected call, and the share notices
// the desktop could not show itself. All texts are the core's own or the
// page's notice texts.

import { CircleAlert, Download, Info, TriangleAlert, X } from "lucide-react";
import type { ReactNode } from "react";
import { Button, cx, IconButton } from "../ui/primitives";
import { updateDismissable } from "../state/dismissedNotices";
import type { ClientUpdate } from "../state/types";
import { useAppState, usePage } from "./context";
import { useDismissals } from "./useDismissals";

type Tone = "error" | "info" | "warn";

export function Notice({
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

/** Whether the update notice has anything to show. */
export function updateShown(update: ClientUpdate): boolean {
  return update.available && !!(update.title || update.text);
}

/** The update notice with its button: install through the tool, or a download page. */
export function UpdateNotice({
  update,
  installing,
  onDismiss,
  withNote = false,
}: {
  update: ClientUpdate;
  installing: boolean;
  onDismiss?: () => void;
  withNote?: boolean;
}) {
  const { call, report } = usePage();
  let action: ReactNode;
  if (update.action === "install") {
    action = (
      <Button
        size="sm"
        variant="primary"
        busy={installing}
        disabled={installing}
        icon={<Download aria-hidden className="size-3.5" />}
        onClick={() => call("installUpdate").catch(report)}
      >
        Download and install
      </Button>
    );
  } else if (update.action === "link" && update.downloadURL) {
    action = (
      <Button
        size="sm"
        variant="primary"
        icon={<Download aria-hidden className="size-3.5" />}
        onClick={() => call("openExternal", update.downloadURL).catch(report)}
      >
        Download
      </Button>
    );
  }
  return (
    <Notice
      tone={update.title === "Update required" ? "warn" : "info"}
      title={update.title}
      testId="notice-update"
      action={action}
      onDismiss={onDismiss}
    >
      {update.text}
      {withNote && update.note && <div className="mt-1 text-xs text-ink-faint">{update.note}</div>}
    </Notice>
  );
}

/** A share notice the desktop did not show, kept for the window. */
export interface WindowShare {
  id: string;
  title: string;
  body: string;
  action: "Open" | "Join";
  target: { namespace: string; name: string; session: string };
}

export function Notices({
  callError,
  clearCallError,
  route,
  shares = [],
  onShare,
  dismissShare,
}: {
  callError: string;
  clearCallError: () => void;
  route: string;
  shares?: WindowShare[];
  onShare?: (s: WindowShare) => void;
  dismissShare?: (id: string) => void;
}) {
  const { call, report } = usePage();
  const state = useAppState((s) => s);
  const { dismissals } = useDismissals();
  if (!state) return null;
  const items: ReactNode[] = [];
  const update = state.clientUpdate;
  const canDismiss = updateDismissable(update?.title) && !!update?.text;
  // About shows the notice itself, with the check beside it.
  if (route !== "about" && update && updateShown(update) && !(canDismiss && dismissals.isDismissed(update.text))) {
    items.push(
      <UpdateNotice
        key="update"
        update={update}
        installing={state.busy?.upgrade === true}
        onDismiss={canDismiss ? () => dismissals.dismiss(update.text ?? "").catch(report) : undefined}
      />,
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
  for (const sh of shares) {
    items.push(
      <Notice
        key={`share-${sh.id}`}
        tone="info"
        title={sh.title}
        testId="notice-share"
        onDismiss={dismissShare ? () => dismissShare(sh.id) : undefined}
        action={
          onShare && (
            <Button size="sm" variant="primary" onClick={() => onShare(sh)}>
              {sh.action}
            </Button>
          )
        }
      >
        {sh.body}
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
