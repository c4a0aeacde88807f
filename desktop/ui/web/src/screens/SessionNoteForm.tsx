// Adding a note to a session's transcript after a frame's position (at the
// end without one). Only for a session the user can write to.
//
//   <SessionNoteForm call={call} ns="team" name="s1" uid="u1" at={{ run: 2, seq: 40 }}
//                    canSend={open.canSend} onDone={() => setNoteAt(null)} />

import { useState } from "react";
import { Button } from "../ui/primitives";
import type { PageCall } from "./SessionInputBox";
import { noteArgs, type FramePosition } from "./sessionWriteView";

export interface SessionNoteFormProps {
  call: PageCall;
  ns: string;
  name: string;
  uid: string;
  at: FramePosition | null;
  canSend: boolean;
  onDone?: () => void;
  onError?: (err: unknown) => void;
}

export function SessionNoteForm({ call, ns, name, uid, at, canSend, onDone, onError }: SessionNoteFormProps) {
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const add = async () => {
    setSaving(true);
    try {
      await call("addSessionNote", ...noteArgs(ns, name, uid, text, at));
      setText("");
      onDone?.();
    } catch (err) {
      onError?.(err);
    } finally {
      setSaving(false);
    }
  };
  return (
    <div data-testid="session-note" className="flex flex-col gap-2 rounded-md border border-line bg-sunken p-2">
      <textarea
        value={text}
        rows={2}
        disabled={!canSend}
        placeholder="Note"
        onChange={(e) => setText(e.target.value)}
        className="w-full resize-y rounded-md border border-line-strong bg-surface p-2 text-[13px] outline-none focus:border-accent disabled:opacity-50"
      />
      <div className="flex justify-end gap-2">
        {onDone && (
          <Button size="sm" variant="ghost" onClick={onDone}>
            Cancel
          </Button>
        )}
        <Button size="sm" variant="primary" busy={saving} disabled={!canSend || text.trim() === ""} onClick={() => void add()}>
          Add note
        </Button>
      </div>
    </div>
  );
}
