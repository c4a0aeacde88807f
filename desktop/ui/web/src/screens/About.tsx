// About: the versions and places the core reports.

import { RefreshCw } from "lucide-react";
import { useAppState, usePage } from "../app/context";
import { HELP_ITEMS } from "../app/HelpMenu";
import { UpdateNotice, updateShown } from "../app/Notices";
import { Button, Card } from "../ui/primitives";

export function About() {
  const { globals, call, report } = usePage();
  const state = useAppState((s) => s);
  const update = state?.clientUpdate;
  const checking = state?.busy?.updateCheck === true;
  const rows: [string, string][] = [
    ["Quarrymint", state?.appVersion ?? ""],
    ["Companion tool", state?.version ?? ""],
    ["Daemon", state?.daemon?.version ?? ""],
    ["Data folder", state?.dataDir ?? ""],
    ["Platform", globals.platform],
  ];
  return (
    <div className="mx-auto w-full max-w-[760px] space-y-6 px-6 py-8" data-testid="about">
      <div className="flex items-center gap-4">
        <div
          aria-hidden
          className="flex size-14 items-center justify-center rounded-2xl bg-gradient-to-br from-accent to-accent/60 text-2xl font-bold text-accent-ink shadow-md"
        >
          Q
        </div>
        <div>
          <div className="text-xl font-semibold tracking-tight">Quarrymint</div>
          <div className="text-[13px] text-ink-faint" data-testid="app-version">
            {state?.appVersion}
          </div>
        </div>
      </div>
      {update && updateShown(update) && (
        <UpdateNotice update={update} installing={state?.busy?.upgrade === true} withNote />
      )}
      <Card>
        <dl className="divide-y divide-line">
          {rows
            .filter(([, v]) => v)
            .map(([k, v]) => (
              <div key={k} className="grid grid-cols-[180px_1fr] gap-4 px-5 py-2.5 text-[13.5px]">
                <dt className="text-ink-faint">{k}</dt>
                <dd className="min-w-0 font-mono text-[12.5px] break-all">{v}</dd>
              </div>
            ))}
        </dl>
        <div className="flex items-center justify-between gap-4 border-t border-line px-5 py-3">
          <span className="text-[13px] text-ink-soft" data-testid="update-check" aria-live="polite">
            {state?.updateCheck ?? ""}
          </span>
          <Button
            size="sm"
            busy={checking}
            disabled={checking}
            icon={<RefreshCw aria-hidden className="size-3.5" />}
            onClick={() => call("checkForUpdates").catch(report)}
          >
            Check for updates
          </Button>
        </div>
      </Card>
      <div className="flex flex-wrap gap-2" data-testid="about-links">
        {HELP_ITEMS.map(({ call: fn, label, icon: Icon }) => (
          <Button key={fn} size="sm" variant="ghost" icon={<Icon aria-hidden className="size-3.5" />} onClick={() => call(fn).catch(report)}>
            {label}
          </Button>
        ))}
      </div>
    </div>
  );
}
