// The failed setup steps of a workstation, on its details: read from the
// companion tool when asked (a run can take up to a minute), each step with
// its last failed run's output.

import { RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { usePage } from "../app/context";
import type { TroubleshootReply } from "../bridge/calls";
import { Button, Card, SectionTitle, Spinner } from "../ui/primitives";
import { reportView } from "./troubleshootView";

type Phase = { kind: "idle" } | { kind: "loading" } | { kind: "done"; reply: TroubleshootReply } | { kind: "failed"; message: string };

export function SetupSteps({ namespace, name, uid }: { namespace: string; name: string; uid: string }) {
  const { call } = usePage();
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  // Another workstation's details start over.
  useEffect(() => setPhase({ kind: "idle" }), [namespace, name, uid]);

  const read = () => {
    setPhase({ kind: "loading" });
    call<TroubleshootReply>("workstationTroubleshoot", namespace, name, uid)
      .then((reply) => setPhase({ kind: "done", reply: reply ?? {} }))
      .catch((e: Error) => setPhase({ kind: "failed", message: e.message }));
  };
  const view = phase.kind === "done" ? reportView(phase.reply) : null;

  return (
    <section className="space-y-2.5" aria-labelledby="setup-steps-title" data-testid="setup-steps">
      <div className="flex items-center justify-between gap-3">
        <SectionTitle id="setup-steps-title">Setup steps</SectionTitle>
        <Button
          size="sm"
          busy={phase.kind === "loading"}
          icon={<RefreshCw aria-hidden className="size-3.5" />}
          onClick={read}
        >
          {phase.kind === "idle" ? "Check failed steps" : "Check again"}
        </Button>
      </div>
      {phase.kind === "loading" && (
        <Card className="flex items-center gap-2 px-5 py-4 text-[13.5px] text-ink-soft" data-testid="setup-steps-loading">
          <Spinner /> Reading the workstation's setup report…
        </Card>
      )}
      {phase.kind === "failed" && (
        <Card className="px-5 py-4 text-[13.5px] text-error" role="alert" data-testid="setup-steps-error">
          {phase.message}
        </Card>
      )}
      {view?.error && (
        <Card className="px-5 py-4 text-[13.5px] text-error" role="alert" data-testid="setup-steps-error">
          {view.error}
        </Card>
      )}
      {view && !view.error && view.steps.length === 0 && (
        <Card className="px-5 py-4 text-[13.5px] text-ink-soft" data-testid="setup-steps-empty">
          No setup step has failed.
        </Card>
      )}
      {view && view.steps.length > 0 && (
        <Card className="divide-y divide-line">
          {view.steps.map((s) => (
            <div key={s.key} className="space-y-1.5 px-5 py-3" data-testid="setup-step">
              <div className="flex flex-wrap items-center gap-2 text-[13.5px]">
                <span className="font-medium">{s.heading}</span>
                {s.optional && (
                  <span className="rounded-full bg-sunken px-2 text-[11.5px] leading-5 text-ink-soft">optional</span>
                )}
                {s.facts.length > 0 && <span className="text-[12.5px] text-ink-faint">{s.facts.join(" · ")}</span>}
              </div>
              {s.detail && <div className="text-[13px] text-ink-soft">{s.detail}</div>}
              {s.outputs.map((o) => (
                <details key={o.label} className="text-[12.5px]">
                  <summary className="cursor-pointer text-ink-soft select-none">{o.label}</summary>
                  <pre className="qm-scroll mt-1.5 max-h-64 overflow-auto rounded-md bg-sunken px-3 py-2 font-mono text-[12px] whitespace-pre-wrap">
                    {o.text}
                  </pre>
                </details>
              ))}
            </div>
          ))}
        </Card>
      )}
    </section>
  );
}
