// The places in an open conversation that other parts of the Sessions route
// fill: under the conversation (the input box and notes) and beside it
// (shares, outline). Each slot gets the open session and draws nothing
// until a part claims it, so adding one never rewrites the conversation:
//
//   <ConversationFooter session={s} />   // below the lines
//   <ConversationAside session={s} />    // to the right of the lines

import type { AgentSessionRow, SessionOpen } from "../state/types";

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

export function ConversationFooter(_props: { session: OpenConversation }) {
  return null;
}

export function ConversationAside(_props: { session: OpenConversation }) {
  return null;
}
