// The input box of an open conversation: a turn, or the answer to the
// question the agent waits on, and an interrupt unless the agent cannot be
// interrupted. Off while the session cannot take input. After a send whose
// fate the app could not tell, the next send asks first, showing the
// core's sentence. A turn carries the files attached in the box (chosen,
// dropped or pasted), by id.
//
//   <SessionInputBox call={call} ns="team" name="s1" uid="u1" canSend={open.canSend}
//                    cannotInterrupt={open.cannotInterrupt}
//                    pending={row.pendingID ? { id: row.pendingID, run: row.pendingRun } : null} />

import type { ReactNode } from "react";
import { useState } from "react";
import type { CallName } from "../bridge/calls";
import { Button } from "../ui/primitives";
import { AttachmentRows, useSessionAttachments } from "./SessionAttachments";
import { inputBoxState, inputLine, interruptInput, sendUnknown, type PendingQuestion } from "./sessionWriteView";

export type PageCall = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

export interface SessionInputBoxProps {
  call: PageCall;
  ns: string;
  name: string;
  uid: string;
  canSend: boolean;
  cannotInterrupt: boolean;
  pending: PendingQuestion | null;
  /** Called with every failure but the unknown fate, which the box shows itself. */
  onError?: (err: unknown) => void;
  /** More controls for the row of the send button (a note, say). */
  extra?: ReactNode;
}

export function SessionInputBox({ call, ns, name, uid, canSend, cannotInterrupt, pending, onError, extra }: SessionInputBoxProps) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [unsure, setUnsure] = useState("");
  const [confirming, setConfirming] = useState(false);
  const attachments = useSessionAttachments(call);
  const box = inputBoxState({ canSend, cannotInterrupt, pending, text, sending: sending || attachments.uploading, unsure: unsure !== "" });

  const send = async (line: string, clear: boolean, carries = false) => {
    setSending(true);
    try {
      await call("sendSessionInput", ns, name, uid, line);
      setUnsure("");
      setConfirming(false);
      if (clear) setText("");
      if (carries) attachments.sent();
    } catch (err) {
      if (sendUnknown(err)) {
        // The files count as sent: their fate waits for the session.
        if (carries) attachments.sent();
        setUnsure(err instanceof Error ? err.message : String(err));
        setConfirming(false);
      } else {
        onError?.(err);
      }
    } finally {
      setSending(false);
    }
  };
  const submit = () => {
    if (!box.canSubmit) return;
    if (box.confirmResend && !confirming) {
      setConfirming(true);
      return;
    }
    const ids = box.mode === "turn" ? attachments.ids : [];
    void send(inputLine(text, pending, ids), true, ids.length > 0);
  };

  return (
    <div data-testid="session-input" aria-disabled={box.off} className="flex flex-col gap-2" {...(box.off ? {} : attachments.dropTarget)}>
      {unsure && (
        <p role="alert" data-testid="session-input-unsure" className="text-[13px] text-warn">
          {unsure}
        </p>
      )}
      <textarea
        value={text}
        disabled={box.off}
        rows={2}
        placeholder={box.mode === "answer" ? "Answer" : "Message"}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            submit();
          }
        }}
        className="w-full resize-y rounded-md border border-line-strong bg-surface p-2 text-[13.5px] outline-none focus:border-accent disabled:opacity-50"
      />
      {!box.off && box.mode === "turn" && <AttachmentRows attachments={attachments} />}
      <div className="flex items-center justify-end gap-2">
        {!box.off && (
          <span className="mr-auto text-[12px] text-ink-faint" data-testid="session-input-hint">
            {box.mode === "answer" ? "Ctrl+Enter answers" : "Ctrl+Enter sends"}
          </span>
        )}
        {extra}
        {box.showInterrupt && (
          <Button size="sm" variant="ghost" disabled={sending} onClick={() => void send(interruptInput(), false)}>
            Interrupt
          </Button>
        )}
        <Button size="sm" variant="primary" busy={sending} disabled={!box.canSubmit} onClick={submit}>
          {confirming ? "Send anyway" : box.mode === "answer" ? "Answer" : "Send"}
        </Button>
      </div>
    </div>
  );
}
