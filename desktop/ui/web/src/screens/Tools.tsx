// Bundled Tools: the container and cluster tools found on this computer
// with their versions (read when the screen opens, and on refresh), and the
// developer tools the companion tool can install on workstations.

import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useAppState, usePage } from "../app/context";
import { Button, Card, SectionTitle } from "../ui/primitives";
import type { CatalogTool, ToolReading } from "./runtimeView";
import { toolLines } from "./runtimeView";

interface Devtool {
  name: string;
  description: string;
  group: string;
}

export function Tools() {
  const { call, report } = usePage();
  const catalog = useAppState((s) => s?.toolCatalog as CatalogTool[] | undefined);
  const versions = useAppState((s) => s?.tools as Record<string, string> | undefined);
  const [readings, setReadings] = useState<Record<string, ToolReading> | null>(null);
  const [reading, setReading] = useState(false);
  const [devtools, setDevtools] = useState<{ devtools: Devtool[]; ok: boolean } | null>(null);

  const refresh = useCallback(() => {
    setReading(true);
    call<Record<string, ToolReading>>("getTools")
      .then(setReadings)
      .catch(report)
      .finally(() => setReading(false));
  }, [call, report]);
  useEffect(() => {
    refresh();
    call<{ devtools: Devtool[]; ok: boolean }>("devtools").then(setDevtools).catch(report);
  }, [call, report, refresh]);

  return (
    <div className="mx-auto w-full max-w-[760px] space-y-7 px-6 py-6" data-testid="tools">
      <section className="space-y-3" aria-labelledby="tools-title">
        <div className="flex items-center justify-between">
          <SectionTitle id="tools-title">On this computer</SectionTitle>
          <Button size="sm" variant="ghost" busy={reading} icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={refresh}>
            Check again
          </Button>
        </div>
        <Card className="divide-y divide-line">
          {toolLines(catalog, readings, versions).map((t) => (
            <div key={t.key} className="flex items-center justify-between px-5 py-3" data-testid="tool-line" data-key={t.key}>
              <span className="text-[13.5px] font-medium">{t.name}</span>
              <span className={t.installed ? "font-mono text-[13px]" : "text-[13px] text-ink-faint"} data-testid="tool-version">
                {t.read ? t.text : "…"}
              </span>
            </div>
          ))}
        </Card>
      </section>
      {devtools && devtools.devtools.length > 0 && (
        <section className="space-y-3" aria-labelledby="devtools-title">
          <SectionTitle id="devtools-title">Developer tools for workstations</SectionTitle>
          <Card className="divide-y divide-line">
            {devtools.devtools.map((d) => (
              <div key={d.name} className="px-5 py-2.5" data-testid="devtool">
                <div className="font-mono text-[13px]">{d.name}</div>
                {d.description && <div className="text-[12.5px] text-ink-soft">{d.description}</div>}
              </div>
            ))}
          </Card>
        </section>
      )}
    </div>
  );
}
