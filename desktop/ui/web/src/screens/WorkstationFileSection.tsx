// A workstation's file on its details: its source read from the fleet,
// edited in place and applied as an update, saved to a file the person
// picks, or kept as a template for new workstations.

import { Download, FileCode, Save, Upload } from "lucide-react";
import { useEffect, useState } from "react";
import { usePage } from "../app/context";
import { Button, Card, SectionTitle, Spinner } from "../ui/primitives";
import { Modal, TextField } from "../ui/Modal";
import type { SourceReply } from "./workstationFile";
import { sourceFile } from "./workstationFile";

type Phase =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "failed"; message: string }
  | { kind: "editing"; text: string; original: string };

export function WorkstationFileSection({ namespace, name }: { namespace: string; name: string }) {
  const { call, report } = usePage();
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  const [busy, setBusy] = useState<"" | "update" | "download" | "template">("");
  const [outcome, setOutcome] = useState("");
  const [templateName, setTemplateName] = useState<string | null>(null);
  useEffect(() => {
    setPhase({ kind: "idle" });
    setOutcome("");
  }, [namespace, name]);

  const read = () => {
    setPhase({ kind: "loading" });
    setOutcome("");
    call<SourceReply>("workstationSource", { namespace, name })
      .then((reply) => {
        const { text, error } = sourceFile(reply);
        setPhase(error ? { kind: "failed", message: error } : { kind: "editing", text, original: text });
      })
      .catch((e: Error) => setPhase({ kind: "failed", message: e.message }));
  };
  const text = phase.kind === "editing" ? phase.text : "";
  const run = (what: typeof busy, work: () => Promise<string>) => {
    setBusy(what);
    setOutcome("");
    work()
      .then(setOutcome, report)
      .finally(() => setBusy(""));
  };
  const update = () =>
    run("update", () =>
      call<{ output?: string }>("updateWorkstation", { namespace, name, file: text }).then((a) => {
        setPhase({ kind: "editing", text, original: text });
        return a?.output ?? "";
      }),
    );
  const download = () =>
    run("download", () =>
      call<{ cancelled?: boolean; path?: string }>("downloadWorkstationFile", { name, ext: "yaml", file: text }).then((a) =>
        a?.cancelled ? "" : (a?.path ?? ""),
      ),
    );
  const saveTemplate = (templ: string) =>
    run("template", () =>
      call<{ path?: string }>("saveWorkstationTemplate", { name: templ, file: text }).then((a) => {
        setTemplateName(null);
        return a?.path ?? "";
      }),
    );

  return (
    <section className="space-y-2.5" aria-labelledby="ws-file-title" data-testid="workstation-file">
      <div className="flex items-center justify-between gap-3">
        <SectionTitle id="ws-file-title">Workstation file</SectionTitle>
        <Button size="sm" busy={phase.kind === "loading"} icon={<FileCode aria-hidden className="size-3.5" />} onClick={read}>
          {phase.kind === "editing" ? "Read again" : "Show file"}
        </Button>
      </div>
      {phase.kind === "loading" && (
        <Card className="flex items-center gap-2 px-5 py-4 text-[13.5px] text-ink-soft" data-testid="workstation-file-loading">
          <Spinner /> Reading the workstation's file…
        </Card>
      )}
      {phase.kind === "failed" && (
        <Card className="px-5 py-4 text-[13.5px] text-error" role="alert" data-testid="workstation-file-error">
          {phase.message}
        </Card>
      )}
      {phase.kind === "editing" && (
        <Card className="space-y-3 p-4">
          <textarea
            aria-label="Workstation file"
            value={phase.text}
            spellCheck={false}
            onChange={(e) => setPhase({ ...phase, text: e.target.value })}
            className="qm-scroll h-72 w-full resize-y rounded-md border border-line-strong bg-sunken/60 p-2.5 font-mono text-[12px] leading-relaxed outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
          />
          <div className="flex flex-wrap items-center gap-2">
            <Button
              size="sm"
              variant="primary"
              busy={busy === "update"}
              disabled={busy !== "" || phase.text === phase.original}
              icon={<Upload aria-hidden className="size-3.5" />}
              onClick={update}
            >
              Update workstation
            </Button>
            <Button size="sm" busy={busy === "download"} disabled={busy !== ""} icon={<Download aria-hidden className="size-3.5" />} onClick={download}>
              Save as…
            </Button>
            <Button size="sm" busy={busy === "template"} disabled={busy !== ""} icon={<Save aria-hidden className="size-3.5" />} onClick={() => setTemplateName(name)}>
              Save as template
            </Button>
          </div>
          {outcome && (
            <pre className="qm-scroll max-h-40 overflow-auto rounded-md bg-sunken px-3 py-2 font-mono text-[12px] whitespace-pre-wrap" data-testid="workstation-file-outcome">
              {outcome}
            </pre>
          )}
        </Card>
      )}
      <Modal
        open={templateName !== null}
        onOpenChange={(o) => !o && setTemplateName(null)}
        title="Save as template"
        footer={
          <>
            <Button onClick={() => setTemplateName(null)}>Cancel</Button>
            <Button variant="primary" busy={busy === "template"} disabled={!templateName} onClick={() => templateName && saveTemplate(templateName)}>
              Save
            </Button>
          </>
        }
      >
        <TextField label="Template name" mono autoFocus value={templateName ?? ""} onChange={setTemplateName} />
      </Modal>
    </section>
  );
}
