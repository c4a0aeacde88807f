// The places in an open conversation that other parts of the Sessions route
// fill: under the conversation (the input box and notes) and beside it
// (shares, outline). Each slot gets the open session and draws nothing
// until a part claims it, so adding one never rewrites the conversation:
//
//   <ConversationFooter session={s} />   // below the lines
//   <ConversationAside session={s} />    // to the right of the lines

import { useState } from "react";
import { usePage } from "../app/context";
import type { AgentSessionRow, SessionOpen } from "../state/types";
import { Button } from "../ui/primitives";
import { SessionInputBox } from "./SessionInputBox";
import { SessionNoteForm } from "./SessionNoteForm";

/** What a slot knows of the conversation it sits in. */
export interface OpenConversation {
  namespace: string;
  name: string;
  uid: string;
  /** The session's row in the list, when the list holds it. */
  row?: AgentSessionRow;
  /** The core's answer to "openSession". */
  open: SessionOpen;
  /** The stream ended; nothing more can be sent. */
  ended: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The input box, and a note at the end of the transcript. */
export function ConversationFooter({ session }: { session: OpenConversation }) {
  const { call } = usePage();
  const [error, setError] = useState("");
  const [noting, setNoting] = useState(false);
  if (session.ended) return null;
  const { namespace, name, uid, open } = session;
  const row = session.row as (AgentSessionRow & { pendingId?: number; pendingRun?: number }) | undefined;
  const pending = row?.pendingId ? { id: row.pendingId, run: row.pendingRun ?? 0, kind: row.pendingKind } : null;
  const onError = (e: unknown) => setError(message(e));
  return (
    <div className="flex flex-col gap-2 border-t border-line p-3" data-testid="conversation-footer">
      <SessionInputBox
        call={call}
        ns={namespace}
        name={name}
        uid={uid}
        canSend={open.canSend}
        cannotInterrupt={!!open.cannotInterrupt}
        pending={pending}
        onError={onError}
      />
      {noting ? (
        <SessionNoteForm
          call={call}
          ns={namespace}
          name={name}
          uid={uid}
          at={null}
          canSend={open.canSend}
          onDone={() => setNoting(false)}
          onError={onError}
        />
      ) : (
        open.canSend && (
          <Button size="sm" onClick={() => setNoting(true)}>
            Add a note
          </Button>
        )
      )}
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}
    </div>
  );
}

export function ConversationAside(_props: { session: OpenConversation }) {
  return null;
}
