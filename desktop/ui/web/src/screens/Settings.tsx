// Settings: appearance (theme, accent palette), the sidebar, and what this
// computer's setup looks like (the ssh include, the default Docker socket).

import { Radio } from "@base-ui/react/radio";
import { RadioGroup } from "@base-ui/react/radio-group";
import { Switch } from "@base-ui/react/switch";
import { Check, Monitor, Moon, Sun } from "lucide-react";
import { useState } from "react";
import { useAppState, usePage } from "../app/context";
import { useDismissals } from "../app/useDismissals";
import type { ThemeChoice } from "../bridge/theme";
import { PALETTES } from "../bridge/theme";
import type { DefaultSocketCard, SSHConfigCard } from "../state/types";
import type { LaunchAtLogin, UsageSummary } from "./signInView";
import { Button, Card, cx, SectionTitle } from "../ui/primitives";

const THEMES: { id: ThemeChoice; label: string; Icon: typeof Sun }[] = [
  { id: "light", label: "Light", Icon: Sun },
  { id: "dark", label: "Dark", Icon: Moon },
  { id: "system", label: "System", Icon: Monitor },
];

export function Settings() {
  const { theme, railCollapsed, setRailCollapsed, go, call, report } = usePage();
  const launch = useAppState((s) => s?.launchAtLogin as LaunchAtLogin | undefined);
  const usage = useAppState((s) => s?.usageSummary as UsageSummary | undefined);
  const sshConfig = useAppState((s) => s?.sshConfig);
  const defaultSocket = useAppState((s) => s?.defaultSocket);
  const { dismissals, dismissed } = useDismissals();
  const [choice, setChoice] = useState<ThemeChoice>(theme.readTheme());
  const [palette, setPalette] = useState(theme.readPalette());

  return (
    <div className="mx-auto w-full max-w-[760px] space-y-7 px-6 py-6" data-testid="settings">
      <section className="space-y-3" aria-labelledby="general-title">
        <SectionTitle id="general-title">General</SectionTitle>
        {launch && (
          <SwitchCard
            id="autostart-switch"
            label="Launch Quarrymint at login"
            note={launch.description}
            checked={launch.on}
            disabled={!launch.canChange}
            onChange={(v) => call("setAutoStart", v).catch(report)}
          />
        )}
        {sshConfig?.known && (
          <SwitchCard
            id="ssh-switch"
            label="Set up ssh for workstations"
            note={sshConfig.detail}
            checked={sshConfig.installed}
            onChange={(v) => call("setSSHConfig", v).catch(report)}
          />
        )}
        {usage?.known && (
          <SwitchCard
            id="usage-switch"
            label="Daily usage summary"
            checked={usage.enabled}
            onChange={(v) => call("setUsageSummary", v).catch(report)}
          />
        )}
        {dismissed.length > 0 && (
          <Card className="flex items-center justify-between gap-4 px-5 py-3.5" data-testid="dismissed-notices">
            <span className="text-[13.5px]">
              {dismissed.length === 1 ? "1 dismissed notice" : `${dismissed.length} dismissed notices`}
            </span>
            <Button size="sm" onClick={() => dismissals.showAgain().catch(report)}>
              Show again
            </Button>
          </Card>
        )}
      </section>

      <section className="space-y-3" aria-labelledby="theme-title">
        <SectionTitle id="theme-title">Theme</SectionTitle>
        <RadioGroup
          aria-labelledby="theme-title"
          value={choice}
          onValueChange={(v) => {
            const c = v as ThemeChoice;
            setChoice(c);
            theme.setTheme(c);
          }}
          className="grid grid-cols-3 gap-3"
        >
          {THEMES.map(({ id, label, Icon }) => (
            <Radio.Root
              key={id}
              value={id}
              aria-label={label}
              className="group flex flex-col items-center gap-2 rounded-xl border border-line bg-surface px-4 py-4 text-[13px] font-medium shadow-xs outline-none transition hover:border-line-strong focus-visible:ring-2 focus-visible:ring-accent data-[checked]:border-accent data-[checked]:ring-1 data-[checked]:ring-accent"
            >
              <Icon aria-hidden className="size-5 text-ink-soft group-data-[checked]:text-accent" />
              {label}
            </Radio.Root>
          ))}
        </RadioGroup>
      </section>

      <section className="space-y-3" aria-labelledby="palette-title">
        <SectionTitle id="palette-title">Accent colour</SectionTitle>
        <RadioGroup
          aria-labelledby="palette-title"
          value={palette}
          onValueChange={(v) => {
            setPalette(v as string);
            theme.setPalette(v as string);
          }}
          className="flex flex-wrap gap-3"
        >
          {PALETTES.map((p) => (
            <Radio.Root
              key={p.id}
              value={p.id}
              aria-label={p.label}
              title={p.label}
              style={{ background: p.swatch }}
              className="flex size-8 items-center justify-center rounded-full shadow-sm ring-offset-2 ring-offset-canvas outline-none transition hover:scale-105 focus-visible:ring-2 focus-visible:ring-ink data-[checked]:ring-2 data-[checked]:ring-ink/70"
            >
              <Radio.Indicator>
                <Check aria-hidden className="size-4 text-white" />
              </Radio.Indicator>
            </Radio.Root>
          ))}
        </RadioGroup>
      </section>

      <section className="space-y-3" aria-labelledby="rail-title">
        <SectionTitle id="rail-title">Sidebar</SectionTitle>
        <Card className="flex items-center justify-between px-5 py-3.5">
          <label htmlFor="rail-switch" className="text-[13.5px]">
            Collapse the sidebar
          </label>
          <Switch.Root
            id="rail-switch"
            checked={railCollapsed}
            onCheckedChange={(v) => setRailCollapsed(v)}
            className={cx(
              "relative inline-flex h-5 w-9 items-center rounded-full bg-line-strong outline-none transition focus-visible:ring-2 focus-visible:ring-accent data-[checked]:bg-accent",
            )}
          >
            <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition data-[checked]:translate-x-[18px]" />
          </Switch.Root>
        </Card>
      </section>

      <section className="space-y-3" aria-labelledby="local-settings-title">
        <SectionTitle id="local-settings-title">Local runtime</SectionTitle>
        <Card className="flex items-center justify-between gap-4 px-5 py-3.5">
          <span className="text-[13.5px]">The container runtime, Docker and the daemon on this computer</span>
          <Button size="sm" onClick={() => go({ route: "local" })}>
            Open
          </Button>
        </Card>
      </section>

      <section className="space-y-3" aria-labelledby="urls-settings-title">
        <SectionTitle id="urls-settings-title">Opening URLs</SectionTitle>
        <Card className="flex items-center justify-between gap-4 px-5 py-3.5">
          <span className="text-[13.5px]">What happens when a workstation opens a URL on this computer</span>
          <Button size="sm" onClick={() => go({ route: "opening-urls" })}>
            Open
          </Button>
        </Card>
      </section>

      {(sshConfig || defaultSocket) && (
        <section className="space-y-3" aria-labelledby="host-title">
          <SectionTitle id="host-title">This computer</SectionTitle>
          {sshConfig && <SSHCard card={sshConfig} />}
          {defaultSocket && <SocketCard card={defaultSocket} />}
        </section>
      )}
    </div>
  );
}

function SSHCard({ card }: { card: SSHConfigCard }) {
  return (
    <Card className="space-y-1.5 px-5 py-3.5" data-testid="ssh-card" data-state={card.state}>
      <div className="text-[13.5px] font-medium">
        <code>ssh</code>
      </div>
      <p className="text-[13px] text-ink-soft">{card.detail}</p>
      {card.configPath && <p className="font-mono text-[12px] text-ink-soft">{card.configPath}</p>}
      {card.shadowed && card.shadowed.length > 0 && (
        <ul className="list-disc pl-5 font-mono text-[12px] text-ink-soft">
          {card.shadowed.map((s) => (
            <li key={s}>{s}</li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function SocketCard({ card }: { card: DefaultSocketCard }) {
  return (
    <Card className="space-y-1.5 px-5 py-3.5" data-testid="default-socket-card">
      <div className="text-[13.5px] font-medium">{card.label}</div>
      <p className="text-[13px] text-ink-soft">{card.description}</p>
    </Card>
  );
}

function SwitchCard({
  id,
  label,
  note,
  checked,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  note?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <Card className="flex items-center justify-between gap-4 px-5 py-3.5">
      <div className="min-w-0">
        <label htmlFor={id} className="text-[13.5px]">
          {label}
        </label>
        {note && <p className="text-[12.5px] text-ink-soft">{note}</p>}
      </div>
      <Switch.Root
        id={id}
        checked={checked}
        disabled={disabled}
        onCheckedChange={(v) => onChange(v)}
        className="relative inline-flex h-5 w-9 shrink-0 items-center rounded-full bg-line-strong outline-none transition focus-visible:ring-2 focus-visible:ring-accent disabled:opacity-50 data-[checked]:bg-accent"
      >
        <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition data-[checked]:translate-x-[18px]" />
      </Switch.Root>
    </Card>
  );
}
