// The Opening URLs tab of Settings: the default action for URLs no other
// rule set decides, and the rule sets as the core words them. The rule sets
// are read when the tab shows.

import { Radio } from "@base-ui/react/radio";
import { RadioGroup } from "@base-ui/react/radio-group";
import { CircleAlert } from "lucide-react";
import { useEffect } from "react";
import { useAppState, usePage } from "../app/context";
import { Card, SectionTitle, Spinner } from "../ui/primitives";
import { DEFAULT_ACTIONS, defaultLocked } from "./urlsView";

export function OpeningURLs() {
  const { call, report } = usePage();
  const u = useAppState((s) => s?.urlOpens);
  useEffect(() => {
    call("readURLOpenRules").catch(report);
  }, [call, report]);
  const locked = defaultLocked(u);
  const sets = u?.ruleSets ?? [];
  return (
    <div className="mx-auto w-full max-w-[760px] space-y-7 px-6 py-6" data-testid="opening-urls">
      <section className="space-y-3" aria-labelledby="url-default-title">
        <SectionTitle id="url-default-title">When a workstation opens a URL</SectionTitle>
        <Card className="space-y-3 px-5 py-4">
          <RadioGroup
            aria-labelledby="url-default-title"
            value={u?.default.value ?? ""}
            disabled={locked}
            onValueChange={(v) => call("setURLOpenDefault", v as string).catch(report)}
            className="flex gap-2"
          >
            {DEFAULT_ACTIONS.map((a) => (
              <Radio.Root
                key={a.value}
                value={a.value}
                aria-label={a.label}
                className="inline-flex h-8 items-center rounded-md border border-line-strong bg-surface px-4 text-[13px] font-medium shadow-xs outline-none transition hover:bg-sunken focus-visible:ring-2 focus-visible:ring-accent data-[checked]:border-accent data-[checked]:bg-accent data-[checked]:text-accent-ink data-[disabled]:pointer-events-none data-[disabled]:opacity-50"
              >
                {a.label}
              </Radio.Root>
            ))}
          </RadioGroup>
          <p className="flex items-center gap-2 text-[13px] text-ink-soft" data-testid="url-default-description">
            {u?.defaultBusy && <Spinner />}
            {u?.default.description}
          </p>
        </Card>
      </section>

      <section className="space-y-3" aria-labelledby="url-rules-title">
        <SectionTitle id="url-rules-title">Rule sets</SectionTitle>
        {u?.ruleSetsError && (
          <Card className="flex items-start gap-3 border-error/30 px-5 py-3 text-[13.5px]" role="alert">
            <CircleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-error" />
            <span className="break-words">{u.ruleSetsError}</span>
          </Card>
        )}
        {!u?.ruleSetsLoaded && !u?.ruleSetsError && (
          <p className="flex items-center gap-2 text-[13px] text-ink-faint">
            <Spinner /> Reading the rule sets…
          </p>
        )}
        <ul className="space-y-2">
          {sets.map((set) => (
            <li key={set.name}>
              <Card className="space-y-1.5 px-5 py-3.5" data-testid="url-rule-set">
                <div className="flex items-baseline gap-2">
                  <span className="font-mono text-[13.5px] font-medium">{set.name}</span>
                  <span className="text-[12px] text-ink-faint tabular-nums">priority {set.priority}</span>
                </div>
                <p className="text-[13px] text-ink-soft">{set.workstations}</p>
                <ul className="space-y-0.5 text-[13px]">
                  {(set.rules ?? []).map((r) => (
                    <li key={r} className="break-words">
                      {r}
                    </li>
                  ))}
                </ul>
              </Card>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
