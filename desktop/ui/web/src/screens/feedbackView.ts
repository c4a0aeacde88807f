// The feedback dialog's rules: the kinds, the length limit counted in
// characters as the core counts them, the note sent, and what each outcome
// tells the person.

export const FEEDBACK_KINDS = [
  { id: "idea", label: "Idea" },
  { id: "problem", label: "Problem" },
  { id: "question", label: "Question" },
] as const;
export type FeedbackKind = (typeof FEEDBACK_KINDS)[number]["id"];

export const MESSAGE_LIMIT = 5000;

/** Characters as code points, the way the core counts them. */
export function messageLength(text: string): number {
  return [...text].length;
}

export function canSend(message: string): boolean {
  const n = messageLength(message);
  return message.trim() !== "" && n <= MESSAGE_LIMIT;
}

export interface FeedbackDraft {
  type: FeedbackKind;
  message: string;
  email: string;
  includeContext: boolean;
}

/** The note for "sendFeedback"; the e-mail only while the dialog asks for one. */
export function feedbackNote(d: FeedbackDraft, asksEmail: boolean, route: string) {
  return {
    type: d.type,
    message: d.message,
    email: asksEmail ? d.email : "",
    includeContext: d.includeContext,
    screen: `/${route}`,
  };
}

export interface OutcomeView {
  /** The sentence shown, "" for none. */
  text: string;
  tone: "info" | "error";
  /** The e-mail field is marked. */
  emailInvalid: boolean;
  /** The dialog is emptied. */
  clear: boolean;
}

export function outcomeView(outcome: string, asksEmail: boolean): OutcomeView {
  switch (outcome) {
    case "sent":
      return { text: "Thanks, your feedback was sent.", tone: "info", emailInvalid: false, clear: true };
    case "invalid_email":
      return asksEmail
        ? { text: "Check the e-mail address.", tone: "error", emailInvalid: true, clear: false }
        : { text: "Your account’s e-mail address was not accepted.", tone: "error", emailInvalid: false, clear: false };
    case "rate_limited":
      return { text: "You’ve sent a lot of feedback lately. Try again in a little while.", tone: "error", emailInvalid: false, clear: false };
    case "invalid":
      return { text: "The note was not accepted. Write something, at most 5000 characters.", tone: "error", emailInvalid: false, clear: false };
    default:
      return { text: "Couldn’t send your feedback. Try again later.", tone: "error", emailInvalid: false, clear: false };
  }
}
