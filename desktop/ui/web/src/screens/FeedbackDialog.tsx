// The feedback dialog: a kind, the note with its count, an e-mail address
// while no signed-in account supplies one, and whether the screen, the app
// version and the operating system may go along.

import { Checkbox } from "@base-ui/react/checkbox";
import { Check } from "lucide-react";
import { useState } from "react";
import { useAppState, usePage, useRoute } from "../app/context";
import { Modal } from "../ui/Modal";
import { Button, cx } from "../ui/primitives";
import type { FeedbackDraft, OutcomeView } from "./feedbackView";
import { canSend, FEEDBACK_KINDS, feedbackNote, MESSAGE_LIMIT, messageLength, outcomeView } from "./feedbackView";

const EMPTY: FeedbackDraft = { type: "idea", message: "", email: "", includeContext: true };

export function FeedbackDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (o: boolean) => void }) {
  const { call, report } = usePage();
  const { location } = useRoute();
  const asksEmail = useAppState((s) => s?.feedbackAsksEmail === true);
  const [draft, setDraft] = useState<FeedbackDraft>(EMPTY);
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<OutcomeView | null>(null);
  const count = messageLength(draft.message);

  const send = () => {
    setSending(true);
    setOutcome(null);
    call<string>("sendFeedback", feedbackNote(draft, asksEmail, location.route))
      .then((word) => {
        const v = outcomeView(word, asksEmail);
        setOutcome(v);
        if (v.clear) setDraft(EMPTY);
      })
      .catch(report)
      .finally(() => setSending(false));
  };

  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      title="Send feedback"
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Close</Button>
          <Button variant="primary" busy={sending} disabled={!canSend(draft.message)} onClick={send}>
            Send
          </Button>
        </>
      }
    >
      <div className="space-y-3 text-[13.5px]" data-testid="feedback">
        <div role="radiogroup" aria-label="Kind of feedback" className="flex gap-2">
          {FEEDBACK_KINDS.map((k) => (
            <button
              key={k.id}
              type="button"
              role="radio"
              aria-checked={draft.type === k.id}
              onClick={() => setDraft((d) => ({ ...d, type: k.id }))}
              className={cx(
                "rounded-md border px-3 py-1.5 text-[13px] transition",
                draft.type === k.id ? "border-accent bg-accent/10 text-ink" : "border-line text-ink-soft hover:border-line-strong",
              )}
            >
              {k.label}
            </button>
          ))}
        </div>
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-ink-soft">Your note</span>
          <textarea
            value={draft.message}
            rows={6}
            maxLength={MESSAGE_LIMIT * 2}
            onChange={(e) => setDraft((d) => ({ ...d, message: e.target.value }))}
            className="w-full resize-y rounded-md border border-line bg-surface px-2.5 py-2 outline-none focus:border-accent"
          />
          <span
            data-testid="feedback-count"
            className={cx("mt-0.5 block text-right text-xs", count > MESSAGE_LIMIT ? "text-error" : "text-ink-faint")}
          >
            {count} / {MESSAGE_LIMIT}
          </span>
        </label>
        {asksEmail && (
          <label className="block">
            <span className="mb-1 block text-xs font-medium text-ink-soft">E-mail (optional, for a reply)</span>
            <input
              type="email"
              value={draft.email}
              aria-invalid={outcome?.emailInvalid || undefined}
              onChange={(e) => setDraft((d) => ({ ...d, email: e.target.value }))}
              className={cx(
                "w-full rounded-md border bg-surface px-2.5 py-1.5 outline-none focus:border-accent",
                outcome?.emailInvalid ? "border-error" : "border-line",
              )}
            />
          </label>
        )}
        <label className="flex items-center gap-2.5">
          <Checkbox.Root
            checked={draft.includeContext}
            onCheckedChange={(v) => setDraft((d) => ({ ...d, includeContext: v }))}
            aria-label="Include the screen, app version and operating system"
            className="flex size-4 items-center justify-center rounded border border-line-strong bg-surface data-[checked]:border-accent data-[checked]:bg-accent"
          >
            <Checkbox.Indicator>
              <Check aria-hidden className="size-3 text-white" />
            </Checkbox.Indicator>
          </Checkbox.Root>
          Include the screen, app version and operating system
        </label>
        {outcome?.text && (
          <p role={outcome.tone === "error" ? "alert" : "status"} data-testid="feedback-outcome" className={outcome.tone === "error" ? "text-error" : "text-ink-soft"}>
            {outcome.text}
          </p>
        )}
      </div>
    </Modal>
  );
}
