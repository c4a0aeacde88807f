// The dialogs a row opens: delete (worded by the core, with the typed
// confirmation it asks for) and duplicate (asks for the copy's name).

import { useEffect, useState } from "react";
import { usePage } from "../app/context";
import type { WorkstationRow } from "../state/types";
import { Button } from "../ui/primitives";
import { DialogError, Modal, TextField } from "../ui/Modal";
import { copyRequest } from "./rowActions";

export function DeleteDialog({
  row,
  open,
  onClose,
  onConfirm,
}: {
  row: WorkstationRow;
  open: boolean;
  onClose: () => void;
  onConfirm: () => void;
}) {
  const c = row.deleteConfirm;
  const [typed, setTyped] = useState("");
  useEffect(() => {
    if (open) setTyped("");
  }, [open]);
  const needs = c?.text ?? "";
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={c?.title || row.deleteAction.label}
      description={c?.sentence}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="danger" disabled={needs !== "" && typed !== needs} onClick={onConfirm}>
            {c?.confirmLabel || row.deleteAction.label}
          </Button>
        </>
      }
    >
      {needs !== "" && <TextField label="Confirmation" value={typed} onChange={setTyped} autoFocus mono placeholder={needs} />}
    </Modal>
  );
}

export function DuplicateDialog({ row, open, onClose }: { row: WorkstationRow; open: boolean; onClose: () => void }) {
  const { call } = usePage();
  const [name, setName] = useState("");
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    if (!open) return;
    setName("");
    setFailure("");
  }, [open]);
  const submit = () => {
    setRunning(true);
    setFailure("");
    call("copyWorkstation", copyRequest(row, name.trim()))
      .then(onClose, (e) => setFailure(e instanceof Error ? e.message : String(e)))
      .finally(() => setRunning(false));
  };
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={`${row.duplicateAction.label}: ${row.name}`}
      onSubmit={submit}
      canSubmit={!running && name.trim() !== ""}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={running} disabled={name.trim() === ""} onClick={submit}>
            {row.duplicateAction.label}
          </Button>
        </>
      }
    >
      <TextField label="Name" value={name} onChange={setName} autoFocus mono />
      <DialogError message={failure} />
    </Modal>
  );
}
