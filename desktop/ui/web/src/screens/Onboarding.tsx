// The first-run board: the setup check (daemon, local, cloud), the checklist
// the person chooses from, and, once started, each step with its state word
// and tint; the sign-in code shows inside the steps while the sign-in step
// waits for it. The tour is marked seen when the board is first shown.

import { Checkbox } from "@base-ui/react/checkbox";
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { useAppState, usePage } from "../app/context";
import { Button, StatusPill } from "../ui/primitives";
import type {
  CheckRow,
  LaunchAtLogin,
  LoginRecord,
  OnboardingChoices,
  OnboardingStep,
  SetupCheck,
  SetupItems,
  UsageSummary,
} from "./signInView";
import { defaultChoices, onboardingRequest } from "./signInView";

const CHOICES: { key: keyof OnboardingChoices; label: string }[] = [
  { key: "login", label: "Sign in to Quarrymint Console" },
  { key: "autoStart", label: "Launch Quarrymint at login" },
  { key: "sshConfig", label: "Set up ssh for workstations" },
  { key: "usageSummary", label: "Send a daily usage summary" },
  { key: "local", label: "Create a local container runtime" },
];

export function Onboarding() {
  const { call, report } = usePage();
  const check = useAppState((s) => s?.setupCheck as SetupCheck | undefined);
  const items = useAppState((s) => s?.setupItems as SetupItems | undefined);
  const steps = useAppState((s) => (s?.onboarding as OnboardingStep[] | null | undefined) ?? null);
  const login = useAppState((s) => s?.login as LoginRecord | undefined);
  const loggedIn = useAppState((s) => s?.loggedIn ?? false);
  const launch = useAppState((s) => s?.launchAtLogin as LaunchAtLogin | undefined);
  const ssh = useAppState((s) => s?.sshConfig?.installed ?? false);
  const usage = useAppState((s) => s?.usageSummary as UsageSummary | undefined);
  const hasRuntime = useAppState((s) => !!s?.localRuntime);
  const termsChecking = useAppState((s) => s?.termsAgreement === "checking");
  const [choices, setChoices] = useState<OnboardingChoices>(() =>
    defaultChoices({
      loggedIn,
      autoStartOn: launch?.on ?? false,
      sshInstalled: ssh,
      usageEnabled: usage?.enabled ?? false,
      hasRuntime,
    }),
  );
  const [started, setStarted] = useState(false);

  useEffect(() => {
    call("setTourSeen").catch(() => undefined);
  }, [call]);

  const running = started || (steps !== null && steps.length > 0);
  return (
    <div className="flex w-full flex-col gap-4 text-left" data-testid="onboarding">
      {termsChecking && (
        <p role="status" className="text-[13px] text-ink-soft" data-testid="terms-checking">
          Checking whether you’re signed in…
        </p>
      )}
      {check && (
        <div className="grid grid-cols-3 gap-2" data-testid="setup-check">
          {(["daemon", "local", "cloud"] as const).map((k) => (
            <CheckCell key={k} row={check[k]} />
          ))}
        </div>
      )}
      {!running ? (
        <>
          <ul className="space-y-2">
            {CHOICES.map(({ key, label }) => (
              <li key={key}>
                <label className="flex items-center gap-2.5 text-[13.5px]">
                  <Checkbox.Root
                    checked={choices[key]}
                    onCheckedChange={(v) => setChoices((c) => ({ ...c, [key]: v }))}
                    aria-label={label}
                    data-choice={key}
                    className="flex size-4 items-center justify-center rounded border border-line-strong bg-surface data-[checked]:border-accent data-[checked]:bg-accent"
                  >
                    <Checkbox.Indicator>
                      <Check aria-hidden className="size-3 text-white" />
                    </Checkbox.Indicator>
                  </Checkbox.Root>
                  {label}
                </label>
              </li>
            ))}
          </ul>
          <Button
            variant="primary"
            onClick={() => {
              setStarted(true);
              call("runOnboarding", onboardingRequest(choices)).catch((e) => {
                setStarted(false);
                report(e);
              });
            }}
          >
            Set up
          </Button>
        </>
      ) : (
        <ol className="space-y-2" data-testid="onboarding-steps">
          {(steps ?? []).map((step) => (
            <li key={step.key} data-step={step.key} data-status={step.status} className="rounded-lg border border-line px-3 py-2">
              <div className="flex items-center justify-between gap-3">
                <span className="text-[13.5px]">{step.label}</span>
                <StatusPill tint={step.class} label={step.stateLabel} />
              </div>
              {step.detail && <p className="mt-1 text-[12.5px] text-error">{step.detail}</p>}
              {step.key === "login" && login?.codeInSteps && login.userCode && (
                <div className="mt-2 flex items-center gap-2 text-[12.5px]">
                  <code className="rounded border border-line px-2 py-0.5 font-mono tracking-[0.15em]" data-testid="step-code">
                    {login.userCode}
                  </code>
                  {login.canReopen && (
                    <Button size="sm" onClick={() => call("reopenVerify").catch(report)}>
                      Open the verification page
                    </Button>
                  )}
                </div>
              )}
            </li>
          ))}
        </ol>
      )}
      {items && running && (
        <ul className="space-y-1 text-[12.5px] text-ink-soft" data-testid="setup-items">
          {(["daemon", "keep", "local", "sshconfig", "autostart"] as const)
            .filter((k) => items[k]?.line)
            .map((k) => (
              <li key={k} data-item={k} data-state={items[k].state}>
                {items[k].line}
                {items[k].sub && <span className="block text-ink-faint">{items[k].sub}</span>}
              </li>
            ))}
        </ul>
      )}
    </div>
  );
}

function CheckCell({ row }: { row: CheckRow }) {
  if (!row) return null;
  return (
    <div className="rounded-lg border border-line px-3 py-2" title={row.sentence}>
      <StatusPill tint={row.class} label={row.label} />
      {row.sentence && <p className="mt-1 text-[12px] text-ink-soft">{row.sentence}</p>}
    </div>
  );
}
