// The Errors page: failures that happened away from the person's own clicks,
// newest first, each dismissable, with a way to clear them all.

import { CircleCheck, Trash2, X } from "lucide-react";
import { usePage } from "../app/context";
import type { ErrorsRead } from "../state/types";
import { Button, Card, IconButton } from "../ui/primitives";

function when(text: string): string {
  const t = Date.parse(text);
  if (Number.isNaN(t)) return text;
  return new Date(t).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function Errors({ log, failure }: { log: ErrorsRead | null; failure: string }) {
  const { call, report } = usePage();
  const entries = log?.entries ?? [];
  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-4 px-6 py-5" data-testid="errors">
      {failure && (
        <Card className="border-error/30 px-5 py-3 text-[13.5px] text-error" role="alert">
          {failure}
        </Card>
      )}
      {entries.length > 0 && (
        <div className="flex justify-end">
          <Button
            size="sm"
            icon={<Trash2 aria-hidden className="size-3.5" />}
            onClick={() => call("clearErrors").catch(report)}
          >
            Clear all
          </Button>
        </div>
      )}
      {log && entries.length === 0 && !failure && (
        <Card className="flex flex-col items-center px-8 py-14 text-center">
          <CircleCheck aria-hidden className="mb-3 size-8 text-running" />
          <div className="text-[14px] font-medium text-ink-soft">No errors</div>
        </Card>
      )}
      <ul className="space-y-2">
        {entries.map((e) => (
          <li key={e.id} data-testid="error-entry">
            <Card className="flex items-start gap-3 px-5 py-3.5">
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <span className="font-medium">{e.title}</span>
                  {e.count > 1 && (
                    <span className="rounded-full bg-error/10 px-1.5 text-[11px] leading-4 font-semibold text-error">
                      ×{e.count}
                    </span>
                  )}
                </div>
                {e.detail && (
                  <pre className="mt-1 font-sans text-[13px] break-words whitespace-pre-wrap text-ink-soft">
                    {e.detail}
                  </pre>
                )}
                {/* The source is the log's key for the failing work; the title names it for a person. */}
                <div className="mt-1.5 flex gap-2 text-[12px] text-ink-faint" data-source={e.source}>
                  <time dateTime={e.lastAt}>{when(e.lastAt)}</time>
                </div>
              </div>
              <IconButton label={`Dismiss ${e.title}`} onClick={() => call("dismissError", e.id).catch(report)}>
                <X aria-hidden className="size-4" />
              </IconButton>
            </Card>
          </li>
        ))}
      </ul>
    </div>
  );
}
