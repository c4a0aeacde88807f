// The composer's attachments: a button for the open panel, drop and paste
// onto the composer, and a row per file with its status and a discard
// button. The composer names the ready ids in its prompt or turn and clears
// the rows once that went out (the core lets the files go itself).
//
//   const att = useSessionAttachments(call);
//   <div {...att.dropTarget}> ... <AttachmentRows attachments={att} /> </div>
//   await call("sendSessionInput", ns, name, uid, turnInput(text, att.ids));
//   att.sent();

import { useCallback, useMemo, useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import type { CallName } from "../bridge/calls";
import { Button } from "../ui/primitives";
import {
  UPLOADING,
  pastedName,
  readyIds,
  rowsOf,
  uploadDrop,
  type AttachmentCall,
  type AttachmentReply,
  type AttachmentRow,
  type DroppedFile,
} from "./sessionAttachmentsView";

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MiB`;
}

export interface SessionAttachments {
  rows: AttachmentRow[];
  /** The ids a prompt or turn names now. */
  ids: string[];
  /** A file is still on its way: sending now would leave it out. */
  uploading: boolean;
  error: string;
  choose: () => Promise<void>;
  addFiles: (files: DroppedFile[], folders?: string[], pasted?: boolean) => Promise<void>;
  discard: (row: AttachmentRow) => void;
  /** The prompt or turn that named the ids went out: the rows go. */
  sent: () => void;
  dropTarget: {
    onDragOver: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
    onPaste: (e: ClipboardEvent) => void;
  };
}

export function useSessionAttachments(call: Call): SessionAttachments {
  const [rows, setRowsState] = useState<AttachmentRow[]>([]);
  const [error, setError] = useState("");
  // The rows as last set, for the ids held when a call starts.
  const current = useRef<AttachmentRow[]>([]);
  const setRows = useCallback((next: (rows: AttachmentRow[]) => AttachmentRow[]) => {
    current.current = next(current.current);
    setRowsState(current.current);
  }, []);
  const local = useRef(0);
  const pastes = useRef(0);

  const choose = useCallback(async () => {
    setError("");
    try {
      const added = await call<AttachmentReply[] | null>("chooseSessionAttachments", readyIds(current.current));
      setRows((r) => [...r, ...rowsOf(added)]);
    } catch (err) {
      setError(message(err));
    }
  }, [call, setRows]);

  const addFiles = useCallback(
    async (files: DroppedFile[], folders: string[] = [], pasted = false) => {
      if (files.length === 0 && folders.length === 0) return;
      setError("");
      const keys = files.map(() => `local-${++local.current}`);
      const placeholders: AttachmentRow[] = files.map((f, i) => ({ key: keys[i], name: f.name, size: f.size, status: UPLOADING }));
      const mine = (r: AttachmentRow) => keys.includes(r.key);
      const held = readyIds(current.current);
      setRows((r) => [...r, ...placeholders]);
      try {
        const added = await uploadDrop(call as AttachmentCall, files, held, undefined, pasted, folders);
        setRows((r) => [...r.filter((x) => !mine(x)), ...rowsOf(added)]);
      } catch (err) {
        const why = message(err);
        setRows((r) => r.map((x) => (mine(x) ? { ...x, status: "Failed", error: why } : x)));
        setError(why);
      }
    },
    [call, setRows],
  );

  const discard = useCallback(
    (row: AttachmentRow) => {
      setRows((r) => r.filter((x) => x.key !== row.key));
      if (row.id && !row.error) void call("discardSessionAttachment", row.id).catch((err) => setError(message(err)));
    },
    [call, setRows],
  );

  const sent = useCallback(() => setRows((r) => r.filter((x) => !x.id || x.error)), [setRows]);

  const dropTarget = useMemo(
    () => ({
      onDragOver: (e: DragEvent) => {
        if (Array.from(e.dataTransfer.types).includes("Files")) e.preventDefault();
      },
      onDrop: (e: DragEvent) => {
        if (!Array.from(e.dataTransfer.types).includes("Files")) return;
        e.preventDefault();
        const files: DroppedFile[] = [];
        const folders: string[] = [];
        const items = Array.from(e.dataTransfer.items ?? []);
        Array.from(e.dataTransfer.files).forEach((f, i) => {
          // A folder arrives as an entry the page cannot read as a file; the
          // core refuses it by name before any byte is sent.
          const entry = items[i]?.webkitGetAsEntry?.();
          if (entry?.isDirectory) folders.push(f.name);
          else files.push(f);
        });
        void addFiles(files, folders);
      },
      onPaste: (e: ClipboardEvent) => {
        const images = Array.from(e.clipboardData.files).filter((f) => f.type.startsWith("image/"));
        if (images.length === 0) return;
        e.preventDefault();
        const named: DroppedFile[] = images.map((f) => ({
          name: pastedName(f.type, ++pastes.current),
          size: f.size,
          slice: (a: number, b: number) => f.slice(a, b),
        }));
        void addFiles(named, [], true);
      },
    }),
    [addFiles],
  );

  return {
    rows,
    ids: readyIds(rows),
    uploading: rows.some((r) => r.status === UPLOADING),
    error,
    choose,
    addFiles,
    discard,
    sent,
    dropTarget,
  };
}

/** The attach button and a row per file. */
export function AttachmentRows({ attachments, disabled }: { attachments: SessionAttachments; disabled?: boolean }) {
  const { rows, error, choose, discard } = attachments;
  return (
    <div data-testid="attachments" className="flex flex-col gap-1">
      {rows.length > 0 && (
        <ul className="flex flex-col gap-1">
          {rows.map((r) => (
            <li
              key={r.key}
              data-testid="attachment-row"
              data-status={r.status}
              className="flex items-center gap-2 rounded-md border border-line px-2 py-1 text-[13px]"
            >
              <span className="min-w-0 flex-1 truncate">{r.name}</span>
              <span className="text-ink-soft">{sizeText(r.size)}</span>
              <span data-testid="attachment-status" className={r.error ? "text-error" : "text-ink-soft"}>
                {r.status}
              </span>
              <Button size="sm" variant="ghost" aria-label={`Discard ${r.name}`} onClick={() => discard(r)}>
                Discard
              </Button>
            </li>
          ))}
        </ul>
      )}
      {error && (
        <p role="alert" data-testid="attachments-error" className="text-[13px] text-error">
          {error}
        </p>
      )}
      <div>
        <Button size="sm" disabled={disabled} onClick={() => void choose()}>
          Attach files
        </Button>
      </div>
    </div>
  );
}
