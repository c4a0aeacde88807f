// The Workstations screen: tabs and grouping the core remembers, the local
// runtime on top, then the fleet's rows, or the core's empty-fleet card.

import { Select } from "@base-ui/react/select";
import { Tabs } from "@base-ui/react/tabs";
import { Check, ChevronsUpDown, Container, Sparkles } from "lucide-react";
import { usePage } from "../app/context";
import { Button, Card, SectionTitle } from "../ui/primitives";
import { useCreateFromFile } from "./CreateFromFile";
import { WorkstationCard } from "./WorkstationCard";
import type { Grouping, Tab } from "./fleetView";
import { filterRows, groupRows, normalGrouping, normalTab } from "./fleetView";

const TAB_LABELS: Record<Tab, string> = { all: "All", local: "This device", cloud: "Remote" };
const GROUPING_LABELS: Record<Grouping, string> = {
  none: "No grouping",
  status: "By status",
  provider: "By provider",
  namespace: "By namespace",
};

export function Workstations() {
  const { state, call, report, go } = usePage();
  const create = useCreateFromFile();
  if (!state) return <Loading />;

  const tab = normalTab(state.workstationsTab);
  const grouping = normalGrouping(state.workstationsGrouping);
  const all = state.workstations ?? [];
  const rows = filterRows(all, tab);
  const groups = groupRows(rows, grouping);
  const runtime = state.localRuntime;
  const empty = state.loaded && all.length === 0;
  // A failed read leaves some control plane unread, so the fleet may only
  // look empty.
  const emptyCard = state.error ? state.emptyFleet?.unread : state.emptyFleet?.whole;

  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-6 px-6 py-5">
      <div className="flex flex-wrap items-center gap-3">
        <Tabs.Root value={tab} onValueChange={(v) => call("setWorkstationsTab", v).catch(report)}>
          <Tabs.List aria-label="Show" className="relative flex rounded-lg bg-sunken p-0.5">
            {(Object.keys(TAB_LABELS) as Tab[]).map((t) => (
              <Tabs.Tab
                key={t}
                value={t}
                className="h-7 rounded-md px-3 text-[13px] font-medium text-ink-soft outline-none transition data-[active]:bg-surface data-[active]:text-ink data-[active]:shadow-xs focus-visible:ring-2 focus-visible:ring-accent"
              >
                {TAB_LABELS[t]}
              </Tabs.Tab>
            ))}
          </Tabs.List>
        </Tabs.Root>
        <Select.Root
          value={grouping}
          items={GROUPING_LABELS}
          onValueChange={(v) => v && call("setWorkstationsGrouping", v).catch(report)}
        >
          <Select.Trigger
            aria-label="Grouping"
            className="inline-flex h-8 items-center gap-2 rounded-md border border-line-strong bg-surface px-2.5 text-[13px] shadow-xs outline-none hover:bg-sunken focus-visible:ring-2 focus-visible:ring-accent"
          >
            <Select.Value />
            <Select.Icon>
              <ChevronsUpDown aria-hidden className="size-3.5 text-ink-faint" />
            </Select.Icon>
          </Select.Trigger>
          <Select.Portal>
            <Select.Positioner sideOffset={6} className="z-50">
              <Select.Popup className="min-w-44 rounded-lg border border-line bg-raised p-1 shadow-lg outline-none">
                {(Object.keys(GROUPING_LABELS) as Grouping[]).map((g) => (
                  <Select.Item
                    key={g}
                    value={g}
                    className="flex h-8 items-center gap-2 rounded-md pr-6 pl-2 text-[13px] outline-none select-none data-[highlighted]:bg-sunken"
                  >
                    <Select.ItemIndicator className="w-4">
                      <Check aria-hidden className="size-3.5 text-accent" />
                    </Select.ItemIndicator>
                    <Select.ItemText>{GROUPING_LABELS[g]}</Select.ItemText>
                  </Select.Item>
                ))}
              </Select.Popup>
            </Select.Positioner>
          </Select.Portal>
        </Select.Root>
        <div className="ml-auto">{create.button}</div>
      </div>

      {runtime && (tab === "all" || tab === "local") && (
        <section aria-labelledby="runtime-title" className="space-y-2.5">
          <SectionTitle id="runtime-title">
            <span className="inline-flex items-center gap-1.5">
              <Container aria-hidden className="size-3.5" />
              Local runtime
            </span>
          </SectionTitle>
          <WorkstationCard row={runtime} />
        </section>
      )}

      {!state.loaded ? (
        <Loading />
      ) : empty && emptyCard ? (
        <Card className="flex flex-col items-center px-8 py-12 text-center" data-testid="empty-fleet">
          <div className="mb-4 flex size-12 items-center justify-center rounded-2xl bg-accent-soft text-accent">
            <Sparkles aria-hidden className="size-6" />
          </div>
          <h2 className="text-[17px] font-semibold tracking-tight">{emptyCard.title}</h2>
          <p className="mt-2 max-w-md text-[13.5px] text-ink-soft">{emptyCard.sentence}</p>
          <div className="mt-5 flex gap-2">
            {emptyCard.buttonLabel && (
              <Button
                variant="primary"
                onClick={() => (emptyCard.offerFirstSetup ? create.pick() : go({ route: "local" }))}
              >
                {emptyCard.buttonLabel}
              </Button>
            )}
            {emptyCard.offerSignIn && <Button onClick={() => go({ route: "account" })}>Sign in</Button>}
          </div>
        </Card>
      ) : (
        groups.map((g) => (
          <section key={g.key || "all"} aria-label={g.key || "Workstations"} className="space-y-2.5">
            {g.key && (
              <SectionTitle>
                {g.key} <span className="ml-1 font-normal text-ink-faint/80">{g.rows.length}</span>
              </SectionTitle>
            )}
            <div className="space-y-2">
              {g.rows.map((r) => (
                <WorkstationCard key={`${r.namespace}/${r.name}`} row={r} />
              ))}
            </div>
          </section>
        ))
      )}
      {create.dialog}
    </div>
  );
}

function Loading() {
  return (
    <div className="space-y-2" aria-busy="true" aria-label="Loading">
      {[0, 1, 2].map((i) => (
        <div key={i} className="qm-pulse h-[68px] rounded-xl border border-line bg-surface" />
      ))}
    </div>
  );
}
