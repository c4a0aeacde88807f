// The local daemon's card with its start, stop and restart: on Account,
// where the core's messages send the person to restart it, and on the
// local runtime page beside what it serves.

import { useAppState, usePage } from "../app/context";
import type { CallName } from "../bridge/calls";
import { Button, Card, SectionTitle, StatusPill } from "../ui/primitives";
import type { StatusCard } from "./runtimeView";
import { isBusy } from "./runtimeView";

const DAEMON_VERBS: { fn: CallName; label: string }[] = [
  { fn: "startDaemon", label: "Start" },
  { fn: "stopDaemon", label: "Stop" },
  { fn: "restartDaemon", label: "Restart" },
];

export function DaemonSection({ id }: { id: string }) {
  const { call, report } = usePage();
  const card = useAppState((s) => s?.daemonCard as StatusCard | undefined);
  const busy = useAppState((s) => s?.busy);
  if (!card) return null;
  return (
    <section className="space-y-3" aria-labelledby={id}>
      <SectionTitle id={id}>Local daemon</SectionTitle>
      <Card className="space-y-2 px-5 py-4" data-testid="daemon-card">
        <div className="flex items-center justify-between gap-3">
          <p className="text-[13px] text-ink-soft">{card.sentence}</p>
          <StatusPill tint={card.class} label={card.label} />
        </div>
        <div className="flex gap-2">
          {DAEMON_VERBS.map((v) => (
            <Button key={v.fn} size="sm" busy={isBusy(busy, "daemon")} disabled={isBusy(busy, "daemon")} onClick={() => call(v.fn).catch(report)}>
              {v.label}
            </Button>
          ))}
        </div>
      </Card>
    </section>
  );
}
