// The Requested URLs page: the URLs that workstations asked to open on this
// computer, waiting ones first with their answers, then the history with
// what the workstation reported and each step. URLs are shown as text only:
// a click never opens one from here.

import { Check, CircleAlert, CircleCheck, CircleDashed, Globe, LoaderCircle, X, XCircle } from "lucide-react";
import { memo } from "react";
import { useAppState, usePage } from "../app/context";
import type { URLRow } from "../state/types";
import { Button, Card, cx, SectionTitle, StatusPill } from "../ui/primitives";
import { urlActions, urlSections } from "./urlsView";

const ICONS = {
  opened: CircleCheck,
  waiting: LoaderCircle,
  failed: XCircle,
  notOpened: CircleDashed,
} as const;

export function URLs() {
  const { go } = usePage();
  const u = useAppState((s) => s?.urlOpens);
  const sections = urlSections(u);
  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-5 px-6 py-5" data-testid="urls">
      {u?.subtitle && (
        <p className="text-[13.5px] text-ink-soft" data-testid="urls-subtitle">
          {u.subtitle}
        </p>
      )}
      {u?.errorTitle && (
        <Card className="flex items-start gap-3 border-error/30 px-5 py-3 text-[13.5px]" role="alert" data-testid="urls-error">
          <CircleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-error" />
          <div className="min-w-0">
            <div className="font-medium">{u.errorTitle}</div>
            {u.error && <div className="break-words text-ink-soft">{u.error}</div>}
          </div>
        </Card>
      )}
      {u?.queueHint && (
        <Card className="flex items-center gap-4 px-5 py-3 text-[13.5px]" data-testid="urls-hint">
          <p className="min-w-0 flex-1 text-ink-soft">{u.queueHint}</p>
          {u.queueHintLink && (
            <Button size="sm" onClick={() => go({ route: "opening-urls" })}>
              {u.queueHintLink}
            </Button>
          )}
        </Card>
      )}
      {sections.length === 0 && (
        <Card className="flex flex-col items-center px-8 py-14 text-center" data-testid="urls-empty">
          <Globe aria-hidden className="mb-3 size-8 text-ink-faint" />
          <div className="text-[14px] font-medium text-ink-soft">{u?.loaded ? "No URLs yet" : "Reading the URLs…"}</div>
        </Card>
      )}
      {sections.map((s) => (
        <section key={s.id} className="space-y-2" aria-labelledby={`urls-${s.id}`}>
          <SectionTitle id={`urls-${s.id}`}>{s.title}</SectionTitle>
          <ul className="space-y-2">
            {s.rows.map((r) => (
              <li key={`${s.id}|${r.id}|${r.url}`}>
                <URLCard row={r} />
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

const URLCard = memo(function URLCard({ row }: { row: URLRow }) {
  const { call, report } = usePage();
  const Icon = ICONS[row.icon as keyof typeof ICONS] ?? CircleDashed;
  const actions = urlActions(row);
  const details = (row.caller?.length ?? 0) > 0 || (row.steps?.length ?? 0) > 0 || !!row.lockNote;
  return (
    <Card
      className={cx("px-5 py-3.5", row.group === "ignored" && "opacity-80")}
      data-testid="url-row"
      data-id={row.id}
      data-group={row.group}
      aria-busy={row.busy || undefined}
    >
      <div className="flex items-start gap-3">
        <Icon aria-hidden className={cx("mt-0.5 size-4 shrink-0 text-ink-faint", row.icon === "waiting" && row.busy && "qm-spin")} />
        <div className="min-w-0 flex-1 space-y-1">
          <div className="font-mono text-[13px] break-all text-ink select-text" data-testid="url-text">
            {row.url}
          </div>
          <div className="flex flex-wrap items-center gap-2 text-[12.5px] text-ink-soft">
            <StatusPill tint={row.class} label={row.outcome} />
            <span data-testid="url-line">{row.line}</span>
            {row.action && <span className="text-ink-faint">{row.action}</span>}
          </div>
        </div>
        {actions.length > 0 && (
          <div className="flex shrink-0 items-center gap-2">
            {actions.map((a) => (
              <Button
                key={a.id}
                size="sm"
                variant={a.id === "approve" ? "primary" : "secondary"}
                disabled={a.disabled}
                icon={a.id === "approve" ? <Check aria-hidden className="size-3.5" /> : a.id === "deny" ? <X aria-hidden className="size-3.5" /> : undefined}
                aria-label={`${a.label}: ${row.url}`}
                onClick={() => call(...a.call).catch(report)}
              >
                {a.label}
              </Button>
            ))}
          </div>
        )}
      </div>
      {details && (
        <details className="mt-2 ml-7 text-[12.5px] text-ink-soft">
          <summary className="cursor-pointer text-ink-faint select-none">Details</summary>
          <div className="mt-2 space-y-2">
            {row.caller && row.caller.length > 0 && (
              <div>
                <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-0.5">
                  {row.caller.map((f) => (
                    <div key={f.label} className="contents">
                      <dt className="text-ink-faint">{f.label}</dt>
                      <dd className="font-mono break-all">{f.value}</dd>
                    </div>
                  ))}
                </dl>
                {row.callerNote && <p className="mt-1 text-ink-faint italic">{row.callerNote}</p>}
              </div>
            )}
            {row.lockNote && <p>{row.lockNote}</p>}
            {row.steps && row.steps.length > 0 && (
              <ol className="space-y-0.5" data-testid="url-steps">
                {row.steps.map((st, i) => (
                  <li key={i} className="flex gap-3">
                    <span className="w-24 shrink-0 text-ink-faint tabular-nums">{st.at}</span>
                    <span className="font-medium text-ink">{st.word}</span>
                    {st.detail && <span>{st.detail}</span>}
                  </li>
                ))}
              </ol>
            )}
          </div>
        </details>
      )}
    </Card>
  );
});
