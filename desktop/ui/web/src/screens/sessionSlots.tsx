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
import { SessionAside } from "./SessionAside";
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
  // One box at a time: the note takes the input's place while it is open,
  // so the conversation keeps its room.
  return (
    <div className="flex flex-col gap-2 border-t border-line px-3 py-2" data-testid="conversation-footer">
      {noting && (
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
      )}
      {/* Hidden, not gone, so a message being written keeps its text. */}
      <div hidden={noting}>
        <SessionInputBox
          call={call}
          ns={namespace}
          name={name}
          uid={uid}
          canSend={open.canSend}
          cannotInterrupt={!!open.cannotInterrupt}
          pending={pending}
          onError={onError}
          extra={
            open.canSend && (
              <Button size="sm" variant="ghost" onClick={() => setNoting(true)}>
                Add a note
              </Button>
            )
          }
        />
      </div>
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}
    </div>
  );
}

/** Outline, notes, people, the record download and the view controls. */
export function ConversationAside({ session }: { session: OpenConversation }) {
  return <SessionAside session={session} />;
}
