// Workstation details: the row the core folded, laid out in full, with its
// build progress and the same actions as in the list.

import { usePage } from "../app/context";
import { Card, SectionTitle } from "../ui/primitives";
import { WorkstationCard } from "./WorkstationCard";

const STEPS = 5;

export function Details() {
  const { state, location } = usePage();
  const rows = [...(state?.workstations ?? []), ...(state?.localRuntime ? [state.localRuntime] : [])];
  const row = rows.find((r) => r.namespace === location.namespace && r.name === location.name);
  if (!row) {
    return (
      <div className="mx-auto max-w-[900px] px-6 py-10 text-center text-ink-faint" data-testid="details-missing">
        {location.namespace}/{location.name}
      </div>
    );
  }
  const fields: [string, string][] = [
    ["Status", row.statusLabel],
    ["Namespace", row.namespace],
    ["Where", row.where],
    ["Provider", row.providerLabel],
    ["Address", row.address],
    ["Size", row.size],
    ["Disk", row.disk],
    ["Placement", row.placement],
    ["Deadline", row.deadline],
    ["Idle", row.idle],
  ];
  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-6 px-6 py-5" data-testid="details">
      <WorkstationCard row={row} compact />
      {row.message && (
        <Card className="px-5 py-4 text-[13.5px] text-ink-soft" data-testid="details-message">
          {row.message}
        </Card>
      )}
      <section className="space-y-2.5" aria-labelledby="progress-title">
        <SectionTitle id="progress-title">Progress</SectionTitle>
        <div
          role="progressbar"
          aria-labelledby="progress-title"
          aria-valuemin={0}
          aria-valuemax={STEPS}
          aria-valuenow={row.buildStep}
          className="flex gap-1.5"
        >
          {Array.from({ length: STEPS }, (_, i) => (
            <div key={i} className={"h-1.5 flex-1 rounded-full " + (i < row.buildStep ? "bg-accent" : "bg-sunken")} />
          ))}
        </div>
      </section>
      <section className="space-y-2.5" aria-labelledby="about-ws-title">
        <SectionTitle id="about-ws-title">Details</SectionTitle>
        <Card>
          <dl className="divide-y divide-line">
            {fields
              .filter(([, v]) => v)
              .map(([k, v]) => (
                <div key={k} className="grid grid-cols-[160px_1fr] gap-4 px-5 py-2.5 text-[13.5px]">
                  <dt className="text-ink-faint">{k}</dt>
                  <dd className="min-w-0 break-words">{v}</dd>
                </div>
              ))}
          </dl>
        </Card>
      </section>
    </div>
  );
}
