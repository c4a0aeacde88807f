// The Workstations screen: tabs and grouping the core remembers, the local
// runtime on top, then the fleet's rows, or the core's empty-fleet card.
//
// The rows are one virtual list in the route's scroll area: only the rows on
// screen (and a few beyond) are in the document, so a fleet of hundreds draws
// as fast as a dozen. Group headings are items of the same list.

import { Select } from "@base-ui/react/select";
import { Tabs } from "@base-ui/react/tabs";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, ChevronsUpDown, Container, Sparkles } from "lucide-react";
import { useContext, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useAppState, usePage } from "../app/context";
import { ScrollParent } from "../app/scrollParent";
import type { WorkstationRow } from "../state/types";
import { rowKey } from "../state/types";
import { Button, Card, SectionTitle } from "../ui/primitives";
import { useCreateFromFile } from "./CreateFromFile";
import { WorkstationCard } from "./WorkstationCard";
import type { Grouping, RowGroup, Tab } from "./fleetView";
import { filterRows, groupRows, normalGrouping, normalTab } from "./fleetView";

const TAB_LABELS: Record<Tab, string> = { all: "All", local: "This device", cloud: "Remote" };
const GROUPING_LABELS: Record<Grouping, string> = {
  none: "No grouping",
  status: "By status",
  provider: "By provider",
  namespace: "By namespace",
};

export function Workstations() {
  const { call, report, go } = usePage();
  const create = useCreateFromFile();
  const has = useAppState((s) => s !== null);
  const tab = normalTab(useAppState((s) => s?.workstationsTab));
  const grouping = normalGrouping(useAppState((s) => s?.workstationsGrouping));
  const all = useAppState((s) => s?.workstations);
  const runtime = useAppState((s) => s?.localRuntime);
  const loaded = useAppState((s) => s?.loaded === true);
  const failed = useAppState((s) => !!s?.error);
  const emptyFleet = useAppState((s) => s?.emptyFleet);
  const groups = useMemo(() => groupRows(filterRows(all ?? [], tab), grouping), [all, tab, grouping]);
  if (!has) return <Loading />;

  const empty = loaded && (all ?? []).length === 0;
  // A failed read leaves some control plane unread, so the fleet may only
  // look empty.
  const emptyCard = failed ? emptyFleet?.unread : emptyFleet?.whole;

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
        <div className="ml-auto flex items-center gap-2">
          {create.templateButton}
          {create.button}
        </div>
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

      {!loaded ? (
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
        <RowList groups={groups} />
      )}
      {create.dialog}
    </div>
  );
}

type Item = { kind: "head"; key: string; title: string; count: number } | { kind: "row"; key: string; row: WorkstationRow };

function itemsOf(groups: RowGroup[]): Item[] {
  const items: Item[] = [];
  for (const g of groups) {
    if (g.key) items.push({ kind: "head", key: `group:${g.key}`, title: g.key, count: g.rows.length });
    for (const r of g.rows) items.push({ kind: "row", key: rowKey(r), row: r });
  }
  return items;
}

function RowList({ groups }: { groups: RowGroup[] }) {
  const scroller = useContext(ScrollParent);
  const listRef = useRef<HTMLDivElement>(null);
  const items = useMemo(() => itemsOf(groups), [groups]);
  // Where the list starts in the scroll area: the toolbar, notices and the
  // runtime card above it move it down.
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !scroller) return;
    const m = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(m - margin) >= 1) setMargin(m);
  });
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller,
    estimateSize: (i) => (items[i].kind === "head" ? 40 : 78),
    getItemKey: (i) => items[i].key,
    overscan: 6,
    scrollMargin: margin,
    // Before the first measurement, assume a window-sized area rather than
    // none, so the first draw already holds the rows on screen.
    initialRect: { width: 1024, height: 900 },
  });
  return (
    <div ref={listRef} role="list" aria-label="Workstations" style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
      {virtualizer.getVirtualItems().map((v) => {
        const it = items[v.index];
        return (
          <div
            key={v.key}
            data-index={v.index}
            ref={virtualizer.measureElement}
            role={it.kind === "row" ? "listitem" : undefined}
            className={it.kind === "head" ? (v.index === 0 ? "pb-2.5" : "pt-4 pb-2.5") : "pb-2"}
            style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${v.start - margin}px)` }}
          >
            {it.kind === "head" ? (
              <SectionTitle>
                {it.title} <span className="ml-1 font-normal text-ink-faint/80">{it.count}</span>
              </SectionTitle>
            ) : (
              <WorkstationCard row={it.row} />
            )}
          </div>
        );
      })}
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
