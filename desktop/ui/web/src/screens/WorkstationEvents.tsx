// A workstation's events on its details, read from the daemon by the page
// itself through the API relay: the relay's address from "openAPIRelay",
// the namespace's events at the core group of the workstation's own API
// domain, kept to this workstation.

import { AlertTriangle, Info, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { usePage } from "../app/context";
import { Button, Card, SectionTitle, Spinner, cx } from "../ui/primitives";
import type { WorkstationEvent } from "./eventsView";
import { eventsOf, eventsPath, failureOf } from "./eventsView";
import type { SourceReply } from "./workstationFile";

type Read = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "read"; events: WorkstationEvent[] };

export function WorkstationEvents({ namespace, name }: { namespace: string; name: string }) {
  const { call } = usePage();
  const [read, setRead] = useState<Read>({ kind: "loading" });

  const load = useCallback(() => {
    let live = true;
    setRead({ kind: "loading" });
    (async () => {
      const source = await call<SourceReply>("workstationSource", { namespace, name });
      if (!source?.ok) throw new Error(source?.error || "The workstation could not be read.");
      const apiVersion = (source.object as { apiVersion?: string } | undefined)?.apiVersion;
      const path = eventsPath(apiVersion, namespace);
      if (!path) throw new Error("The workstation does not say which API it belongs to.");
      const relay = await call<{ url: string }>("openAPIRelay");
      const res = await fetch(relay.url + path, { headers: { Accept: "application/json" } });
      const body = await res.text();
      if (!res.ok) throw new Error(failureOf(res.status, body));
      return eventsOf(JSON.parse(body), name);
    })().then(
      (events) => live && setRead({ kind: "read", events }),
      (e: unknown) => live && setRead({ kind: "failed", message: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, [call, namespace, name]);
  useEffect(load, [load]);

  return (
    <section className="space-y-2.5" aria-labelledby="events-title" data-testid="workstation-events" data-state={read.kind}>
      <div className="flex items-center justify-between">
        <SectionTitle id="events-title">Events</SectionTitle>
        <Button size="sm" variant="ghost" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={load} disabled={read.kind === "loading"}>
          Refresh
        </Button>
      </div>
      <Card className="divide-y divide-line">
        {read.kind === "loading" && (
          <div className="flex items-center gap-2 px-5 py-3 text-[13.5px] text-ink-soft">
            <Spinner /> Reading the workstation's events…
          </div>
        )}
        {read.kind === "failed" && (
          <div role="alert" className="px-5 py-3 text-[13.5px] text-error" data-testid="workstation-events-error">
            {read.message}
          </div>
        )}
        {read.kind === "read" && read.events.length === 0 && (
          <div className="px-5 py-3 text-[13.5px] text-ink-faint" data-testid="workstation-events-empty">
            No events about this workstation
          </div>
        )}
        {read.kind === "read" &&
          read.events.map((e) => (
            <div key={e.key} className="flex items-start gap-3 px-5 py-2.5 text-[13px]" data-testid="workstation-event" data-warning={e.warning || undefined}>
              {e.warning ? <AlertTriangle aria-hidden className="mt-0.5 size-4 text-warn" /> : <Info aria-hidden className="mt-0.5 size-4 text-ink-faint" />}
              <div className="min-w-0 flex-1">
                <span className={cx("font-medium", e.warning && "text-warn")}>{e.reason}</span>
                {e.message && <span className="text-ink-soft"> · {e.message}</span>}
              </div>
              {e.at && <time className="shrink-0 font-mono text-[11.5px] text-ink-faint">{e.at}</time>}
            </div>
          ))}
      </Card>
    </section>
  );
}
