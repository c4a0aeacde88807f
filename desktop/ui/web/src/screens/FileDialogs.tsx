// The Files screen's questions in the page's own dialogs: the name of a new
// folder, an entry's new name, and whether to delete an entry.

import { useEffect, useState } from "react";
import { Button } from "../ui/primitives";
import { Modal, TextField } from "../ui/Modal";
import type { FileEntry } from "./filesView";
import { validName } from "./filesView";

export type FileQuestion = { kind: "folder" } | { kind: "rename"; entry: FileEntry } | { kind: "delete"; entry: FileEntry } | null;

/** Why a typed name cannot be used; empty when it can. */
export function nameProblem(name: string): string {
  if (name === "" || validName(name)) return "";
  return "A name cannot be . or .., nor hold a slash, a backslash or a control character.";
}

export function FileDialogs({
  question,
  onClose,
  onNewFolder,
  onRename,
  onDelete,
}: {
  question: FileQuestion;
  onClose: () => void;
  onNewFolder: (name: string) => void;
  onRename: (entry: FileEntry, name: string) => void;
  onDelete: (entry: FileEntry) => void;
}) {
  const [name, setName] = useState("");
  useEffect(() => {
    setName(question?.kind === "rename" ? question.entry.name : "");
  }, [question]);
  const typed = name.trim();
  const problem = nameProblem(typed);

  if (question?.kind === "delete") {
    const submit = () => {
      onClose();
      onDelete(question.entry);
    };
    return (
      <Modal
        open
        onOpenChange={(o) => !o && onClose()}
        title={`Delete ${question.entry.name}?`}
        description={question.entry.folder ? "The folder and everything in it are removed from the workstation." : "The file is removed from the workstation."}
        footer={
          <>
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="danger" onClick={submit} autoFocus>
              Delete
            </Button>
          </>
        }
      />
    );
  }

  const renaming = question?.kind === "rename" ? question.entry : null;
  const unchanged = renaming !== null && typed === renaming.name;
  const ready = typed !== "" && problem === "" && !unchanged;
  const submit = () => {
    if (!ready) return;
    onClose();
    if (renaming) onRename(renaming, typed);
    else onNewFolder(typed);
  };
  return (
    <Modal
      open={question !== null}
      onOpenChange={(o) => !o && onClose()}
      title={renaming ? `Rename ${renaming.name}` : "New folder"}
      onSubmit={submit}
      canSubmit={ready}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!ready} onClick={submit}>
            {renaming ? "Rename" : "Create"}
          </Button>
        </>
      }
    >
      <TextField label={renaming ? "New name" : "Name of the new folder"} value={name} onChange={setName} autoFocus mono />
      {problem && (
        <p role="alert" className="mt-2 text-[13px] text-error" data-testid="file-name-problem">
          {problem}
        </p>
      )}
    </Modal>
  );
}
