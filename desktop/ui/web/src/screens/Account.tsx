// The account page: each control plane with its sign-in status and a
// sign-out, and "Sign in", which starts a sign-in whose sheet the core's
// sign-in record brings up.

import { LogIn } from "lucide-react";
import { useAppState, usePage } from "../app/context";
import { Button, Card, SectionTitle, StatusPill } from "../ui/primitives";
import { accountRows } from "./signInView";

export function Account() {
  const { call, report } = usePage();
  const origins = useAppState((s) => s?.origins);
  const rows = accountRows(origins);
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
          <div className="min-w-0">
            <div className="text-[13.5px] font-medium">{o.name}</div>
            <div className="truncate text-[12.5px] text-ink-soft">{[o.user, o.url].filter(Boolean).join(" · ")}</div>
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
    </div>
  );
}
