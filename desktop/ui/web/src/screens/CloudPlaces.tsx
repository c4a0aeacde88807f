// Where a new cloud workstation of a namespace may run: each cloud provider
// with the labels its file must carry to be placed there, and the cloud
// identities that would place it, highest priority first. Read again a
// moment after the namespace stops changing.

import { Cloud } from "lucide-react";
import { useEffect, useState } from "react";
import { usePage } from "../app/context";
import { Spinner } from "../ui/primitives";
import type { CloudPlace, CloudProvidersReply } from "./cloudPlacesView";
import { namespaceToAsk, placesOf } from "./cloudPlacesView";

type Read = { kind: "idle" } | { kind: "loading" } | { kind: "failed"; message: string } | { kind: "read"; ok: boolean; places: CloudPlace[] };

const SETTLE_MS = 350;

export function CloudPlaces({ namespace }: { namespace: string }) {
  const { call } = usePage();
  const ns = namespaceToAsk(namespace);
  const [read, setRead] = useState<Read>({ kind: "idle" });

  useEffect(() => {
    if (!ns) {
      setRead({ kind: "idle" });
      return;
    }
    let live = true;
    setRead({ kind: "loading" });
    const t = setTimeout(() => {
      call<CloudProvidersReply>("cloudProviders", ns).then(
        (r) => live && setRead({ kind: "read", ...placesOf(r) }),
        (e: Error) => live && setRead({ kind: "failed", message: e.message }),
      );
    }, SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [call, ns]);

  if (read.kind === "idle") return null;
  return (
    <section className="space-y-1.5" aria-labelledby="cloud-places-title" data-testid="cloud-places" data-state={read.kind}>
      <div id="cloud-places-title" className="flex items-center gap-1.5 text-xs font-medium text-ink-soft">
        <Cloud aria-hidden className="size-3.5" /> Cloud places in {ns}
      </div>
      {read.kind === "loading" && (
        <div className="flex items-center gap-2 text-[12.5px] text-ink-soft">
          <Spinner /> Reading the cloud identities…
        </div>
      )}
      {read.kind === "failed" && (
        <div role="alert" className="text-[12.5px] text-error" data-testid="cloud-places-error">
          {read.message}
        </div>
      )}
      {read.kind === "read" && !read.ok && (
        <div role="alert" className="text-[12.5px] text-error" data-testid="cloud-places-error">
          The cloud identities of {ns} could not be read.
        </div>
      )}
      {read.kind === "read" && read.ok && read.places.length === 0 && (
        <div className="text-[12.5px] text-ink-faint" data-testid="cloud-places-empty">
          No cloud provider can place a workstation of {ns}.
        </div>
      )}
      {read.kind === "read" && read.places.length > 0 && (
        <ul className="divide-y divide-line rounded-md border border-line">
          {read.places.map((p) => (
            <li key={p.provider} className="space-y-1 px-3 py-2" data-testid="cloud-place" data-provider={p.provider}>
              <div className="flex flex-wrap items-center gap-1.5 text-[12.5px]">
                <span className="font-mono font-medium">{p.provider}</span>
                {p.labels.length > 0 && <span className="text-ink-faint">needs the labels</span>}
                {p.labels.map((l) => (
                  <code key={l} className="rounded bg-sunken px-1.5 py-0.5 text-[11.5px]" data-testid="cloud-place-label">
                    {l}
                  </code>
                ))}
                {p.disagree && <span className="text-ink-faint">its identities share no label: the file picks one by its labels</span>}
              </div>
              <ul className="flex flex-wrap gap-x-4 gap-y-0.5 text-[11.5px] text-ink-soft">
                {p.identities.map((i) => (
                  <li key={i.name} data-testid="cloud-identity">
                    <span className="font-mono">{i.name}</span>
                    {i.priority !== 0 && <span className="text-ink-faint"> · priority {i.priority}</span>}
                    {i.labels.length > 0 && <span className="text-ink-faint"> · {i.labels.join(", ")}</span>}
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
