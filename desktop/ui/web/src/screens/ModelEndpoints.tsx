// The model endpoints this computer runs: one row per endpoint that serves a
// model, with its status, its one link and, for an endpoint blocked on a
// runtime licence, "Accept the license" after the core's own question.

import { useState } from "react";
import { useAppState, usePage } from "../app/context";
import { Modal } from "../ui/Modal";
import { Button, Card, SectionTitle, StatusPill } from "../ui/primitives";

export interface ModelEndpointRow {
  key: string;
  name: string;
  namespace: string;
  model: string;
  label: string;
  class: string;
  message?: string;
  linkUrl?: string;
  linkLabel?: string;
  acceptLicense?: string;
  acceptLabel?: string;
  acceptConfirm?: string;
  busy?: boolean;
}

export function ModelEndpoints() {
  const { call, report } = usePage();
  const rows = useAppState((s) => s?.modelEndpoints as ModelEndpointRow[] | undefined);
  const [asking, setAsking] = useState<ModelEndpointRow | null>(null);
  if (!rows || rows.length === 0) return null;
  return (
    <section className="space-y-3" aria-labelledby="models-title">
      <SectionTitle id="models-title">Model endpoints</SectionTitle>
      <Card className="divide-y divide-line">
        {rows.map((r) => (
          <div key={r.key} data-testid="model-row" data-key={r.key} aria-busy={r.busy || undefined} className="space-y-1.5 px-5 py-3.5">
            <div className="flex items-center justify-between gap-3">
              <div className="min-w-0">
                <div className="truncate text-[13.5px] font-medium">
                  {r.namespace}/{r.name}
                </div>
                <div className="truncate font-mono text-[12px] text-ink-faint">{r.model}</div>
              </div>
              <StatusPill tint={r.class} label={r.label} />
            </div>
            {r.message && <p className="text-[13px] text-ink-soft">{r.message}</p>}
            {(r.linkUrl || r.acceptLabel) && (
              <div className="flex flex-wrap gap-2">
                {r.linkUrl && (
                  <Button size="sm" variant="ghost" onClick={() => call("openExternal", r.linkUrl).catch(report)}>
                    {r.linkLabel || r.linkUrl}
                  </Button>
                )}
                {r.acceptLabel && (
                  <Button size="sm" busy={r.busy} disabled={r.busy} onClick={() => setAsking(r)}>
                    {r.acceptLabel}
                  </Button>
                )}
              </div>
            )}
          </div>
        ))}
      </Card>
      {asking && (
        <Modal
          open
          onOpenChange={(o) => !o && setAsking(null)}
          title={asking.acceptLabel ?? ""}
          description={asking.acceptConfirm}
          footer={
            <>
              <Button onClick={() => setAsking(null)}>Cancel</Button>
              <Button
                variant="primary"
                data-testid="confirm-accept-license"
                onClick={() => {
                  call("acceptModelLicense", asking.key).catch(report);
                  setAsking(null);
                }}
              >
                {asking.acceptLabel}
              </Button>
            </>
          }
        />
      )}
    </section>
  );
}
