// Create a workstation from a file: the host's open panel picks it, the
// dialog shows it with the identity read from it, and "applyWorkstation"
// creates it.

import { useState } from "react";
import { FilePlus2 } from "lucide-react";
import { useAppState, usePage } from "../app/context";
import type { PickedFile } from "../state/types";
import { Button } from "../ui/primitives";
import { Modal, TextField } from "../ui/Modal";
import { identityOf } from "./workstationFile";

export function useCreateFromFile() {
  const { call, report } = usePage();
  const creating = useAppState((s) => s?.busy?.createWorkstation === true);
  const [picked, setPicked] = useState<{ file: string; name: string; namespace: string; fileName: string } | null>(null);
  const [running, setRunning] = useState(false);

  const pick = () => {
    call<PickedFile>("pickWorkstationFile")
      .then((p) => {
        if (!p || p.cancelled) return;
        if (p.error) {
          report(new Error(p.error));
          return;
        }
        const text = p.text ?? "";
        setPicked({ file: text, fileName: p.name ?? "", ...identityOf(text) });
      })
      .catch(report);
  };

  const create = () => {
    if (!picked) return;
    setRunning(true);
    call("applyWorkstation", { namespace: picked.namespace, name: picked.name, file: picked.file, returnUID: false })
      .then(() => setPicked(null), report)
      .finally(() => setRunning(false));
  };

  const dialog = (
    <Modal
      wide
      open={picked !== null}
      onOpenChange={(o) => !o && setPicked(null)}
      title="Create from file"
      description={picked?.fileName}
      footer={
        <>
          <Button onClick={() => setPicked(null)}>Cancel</Button>
          <Button
            variant="primary"
            busy={running || creating}
            disabled={!picked?.name}
            onClick={create}
          >
            Create
          </Button>
        </>
      }
    >
      {picked && (
        <div className="space-y-3">
          <div className="grid grid-cols-2 gap-3">
            <TextField label="Name" mono value={picked.name} onChange={(name) => setPicked({ ...picked, name })} />
            <TextField
              label="Namespace"
              mono
              value={picked.namespace}
              onChange={(namespace) => setPicked({ ...picked, namespace })}
            />
          </div>
          <label className="block">
            <span className="mb-1 block text-xs font-medium text-ink-soft">File</span>
            <textarea
              value={picked.file}
              spellCheck={false}
              onChange={(e) => setPicked({ ...picked, file: e.target.value })}
              className="qm-scroll h-64 w-full resize-none rounded-md border border-line-strong bg-sunken/60 p-2.5 font-mono text-[12px] leading-relaxed outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
            />
          </label>
        </div>
      )}
    </Modal>
  );

  const button = (
    <Button
      variant="primary"
      size="sm"
      busy={creating}
      icon={<FilePlus2 aria-hidden className="size-3.5" />}
      onClick={pick}
    >
      Create from file
    </Button>
  );

  return { pick, dialog, button };
}
