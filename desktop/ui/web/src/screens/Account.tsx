// The account page: each control plane with its sign-in status, the groups
// the user is in there, and a sign-out, and "Sign in", which starts a sign-in whose sheet the core's
// sign-in record brings up; and the local daemon, which the core's messages
// send the person here to restart.

import { LogIn, Users } from "lucide-react";
import { useEffect, useState } from "react";
import { useAppState, usePage } from "../app/context";
import { Button, Card, SectionTitle, Spinner, StatusPill } from "../ui/primitives";
import { DaemonSection } from "./DaemonSection";
import type { OriginGroups } from "./originGroupsView";
import { groupsOf } from "./originGroupsView";
import { accountRows } from "./signInView";

type GroupsRead = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "read"; groups: Record<string, OriginGroups> };

// The groups are read once per visit and again when the signed-in control
// planes change; the tool answers them, which takes a moment.
function useOriginGroups(signedIn: string): GroupsRead | null {
  const { call } = usePage();
  const [read, setRead] = useState<GroupsRead | null>(null);
  useEffect(() => {
    if (!signedIn) {
      setRead(null);
      return;
    }
    let live = true;
    setRead({ kind: "loading" });
    call<Record<string, OriginGroups>>("originGroups").then(
      (groups) => live && setRead({ kind: "read", groups: groups ?? {} }),
      (e: Error) => live && setRead({ kind: "failed", message: e.message }),
    );
    return () => {
      live = false;
    };
  }, [call, signedIn]);
  return read;
}

function Groups({ read, origin }: { read: GroupsRead | null; origin: string }) {
  if (!read) return null;
  const line = "flex items-center gap-1.5 text-[12.5px]";
  if (read.kind === "loading") {
    return (
      <div className={line + " text-ink-soft"} data-testid="origin-groups" data-state="loading">
        <Spinner /> Reading your groups…
      </div>
    );
  }
  if (read.kind === "failed") {
    return (
      <div role="alert" className={line + " text-error"} data-testid="origin-groups" data-state="failed">
        {read.message}
      </div>
    );
  }
  const g = groupsOf(read.groups, origin);
  if (g.kind === "unreadable") {
    return (
      <div className={line + " text-ink-faint"} data-testid="origin-groups" data-state="unreadable">
        <Users aria-hidden className="size-3.5" /> Your groups here could not be read.
      </div>
    );
  }
  if (g.kind === "none") {
    return (
      <div className={line + " text-ink-faint"} data-testid="origin-groups" data-state="none">
        <Users aria-hidden className="size-3.5" /> You are in no groups here.
      </div>
    );
  }
  return (
    <div className="space-y-0.5" data-testid="origin-groups" data-state="read">
      {g.orgs.map((o) => (
        <div key={o.org} className={line} data-testid="origin-groups-org" data-org={o.org}>
          <Users aria-hidden className="size-3.5 text-ink-faint" />
          <span className="text-ink-soft">{o.org}:</span>
          {o.groups.map((n) => (
            <span key={n} className="rounded-full bg-sunken px-2 py-0.5 text-[11.5px]">
              {n}
            </span>
          ))}
        </div>
      ))}
    </div>
  );
}

export function Account() {
  const { call, report } = usePage();
  const origins = useAppState((s) => s?.origins);
  const rows = accountRows(origins);
  const groups = useOriginGroups(
    rows
      .filter((o) => o.loggedIn)
      .map((o) => o.name)
      .join("\n"),
  );
  return (
    <div className="mx-auto w-full max-w-[760px] space-y-4 px-6 py-6" data-testid="account">
      <div className="flex items-center justify-between">
        <SectionTitle>Control planes</SectionTitle>
        <Button variant="primary" size="sm" icon={<LogIn aria-hidden className="size-3.5" />} onClick={() => call("login", "").catch(report)}>
          Sign in
        </Button>
      </div>
      {rows.length === 0 && <p className="text-[13px] text-ink-soft">Not signed in</p>}
      {rows.map((o) => (
        <Card key={String(o.name)} className="flex items-center justify-between gap-4 px-5 py-3.5" data-origin={o.name}>
          <div className="min-w-0 space-y-1">
            <div className="text-[13.5px] font-medium">{o.name}</div>
            <div className="truncate text-[12.5px] text-ink-soft">{[o.user, o.url].filter(Boolean).join(" · ")}</div>
            {o.loggedIn && <Groups read={groups} origin={String(o.name)} />}
          </div>
          <div className="flex items-center gap-3">
            <StatusPill tint={o.loggedIn ? "running" : "stopped"} label={o.loggedIn ? "Signed in" : "Signed out"} />
            {o.loggedIn && (
              <Button size="sm" onClick={() => call("logout", o.name).catch(report)}>
                Sign out
              </Button>
            )}
          </div>
        </Card>
      ))}
      <div className="pt-4">
        <DaemonSection id="account-daemon-title" />
      </div>
    </div>
  );
}
