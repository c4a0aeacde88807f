// Create a workstation from a file: the host's open panel picks it, or the
// person picks one of the saved templates; the dialog shows it with the
// identity read from it and where its namespace may place it in the cloud,
// and "applyWorkstation" creates it.

import { useState } from "react";
import { FilePlus2, LayoutTemplate } from "lucide-react";
import { useAppState, usePage } from "../app/context";
import type { PickedFile } from "../state/types";
import { Button, Spinner } from "../ui/primitives";
import { DialogError, Modal, TextField } from "../ui/Modal";
import { CloudPlaces } from "./CloudPlaces";
import type { WorkstationTemplate } from "./workstationFile";
import { identityOf, templatesOf } from "./workstationFile";

type TemplateList = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "read"; items: WorkstationTemplate[] };

export function useCreateFromFile() {
  const { call, report } = usePage();
  const creating = useAppState((s) => s?.busy?.createWorkstation === true);
  const [picked, setPicked] = useState<{ file: string; name: string; namespace: string; fileName: string } | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState("");
  const [templates, setTemplates] = useState<TemplateList | null>(null);

  const pick = () => {
    call<PickedFile>("pickWorkstationFile")
      .then((p) => {
        if (!p || p.cancelled) return;
        if (p.error) {
          report(new Error(p.error));
          return;
        }
        const text = p.text ?? "";
        setFailure("");
        setPicked({ file: text, fileName: p.name ?? "", ...identityOf(text) });
      })
      .catch(report);
  };

  const listTemplates = () => {
    setTemplates({ kind: "loading" });
    call<{ items?: unknown }>("listWorkstationTemplates")
      .then((a) => setTemplates({ kind: "read", items: templatesOf(a) }))
      .catch((e: Error) => setTemplates({ kind: "failed", message: e.message }));
  };
  const chooseTemplate = (t: WorkstationTemplate) => {
    setTemplates(null);
    setPicked({ file: t.file, fileName: t.name, ...identityOf(t.file) });
  };

  const create = () => {
    if (!picked) return;
    setRunning(true);
    setFailure("");
    call("applyWorkstation", { namespace: picked.namespace, name: picked.name, file: picked.file, returnUID: false })
      .then(() => setPicked(null), (e) => setFailure(e instanceof Error ? e.message : String(e)))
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
          <CloudPlaces namespace={picked.namespace} />
          <label className="block">
            <span className="mb-1 block text-xs font-medium text-ink-soft">File</span>
            <textarea
              value={picked.file}
              spellCheck={false}
              onChange={(e) => setPicked({ ...picked, file: e.target.value })}
              className="qm-scroll h-64 w-full resize-none rounded-md border border-line-strong bg-sunken/60 p-2.5 font-mono text-[12px] leading-relaxed outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
            />
          </label>
          <DialogError message={failure} />
        </div>
      )}
    </Modal>
  );

  const templateDialog = (
    <Modal
      open={templates !== null}
      onOpenChange={(o) => !o && setTemplates(null)}
      title="Create from a template"
      footer={<Button onClick={() => setTemplates(null)}>Cancel</Button>}
    >
      <div data-testid="templates">
        {templates?.kind === "loading" && (
          <div className="flex items-center gap-2 text-[13px] text-ink-soft" data-testid="templates-loading">
            <Spinner /> Reading the templates…
          </div>
        )}
        {templates?.kind === "failed" && (
          <div role="alert" className="text-[13px] text-error">
            {templates.message}
          </div>
        )}
        {templates?.kind === "read" && templates.items.length === 0 && (
          <div className="text-[13px] text-ink-soft" data-testid="templates-empty">
            No templates yet: save one from a workstation's details.
          </div>
        )}
        {templates?.kind === "read" && templates.items.length > 0 && (
          <ul className="divide-y divide-line rounded-md border border-line">
            {templates.items.map((t) => (
              <li key={t.name}>
                <button
                  type="button"
                  onClick={() => chooseTemplate(t)}
                  className="flex w-full items-center gap-2 px-3 py-2 text-left font-mono text-[12.5px] hover:bg-sunken"
                >
                  <LayoutTemplate aria-hidden className="size-3.5 text-ink-faint" />
                  {t.name}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );

  const templateButton = (
    <Button size="sm" icon={<LayoutTemplate aria-hidden className="size-3.5" />} onClick={listTemplates}>
      From template
    </Button>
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

  return {
    pick,
    dialog: (
      <>
        {dialog}
        {templateDialog}
      </>
    ),
    button,
    templateButton,
  };
}
