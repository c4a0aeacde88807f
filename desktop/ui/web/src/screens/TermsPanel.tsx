// The terms of service a person who is not signed in agrees to before going
// on: links to the terms (opened as a page in the browser) and the privacy
// policy, and "Continue". A refusal is shown with the core's own words.

import { useState } from "react";
import { usePage } from "../app/context";
import { PRIVACY_POLICY_URL } from "../app/links";
import { Button } from "../ui/primitives";

export function TermsPanel() {
  const { call } = usePage();
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const link = "text-accent underline underline-offset-2 hover:text-accent/80";
  return (
    <div className="flex w-full flex-col items-center gap-4" data-testid="terms">
      <p className="text-[13.5px] text-ink-soft">
        By continuing, you agree to the{" "}
        <button type="button" className={link} onClick={() => call("openDesktopTerms").catch((e) => setError(message(e)))}>
          Terms of Service
        </button>{" "}
        and{" "}
        <button type="button" className={link} onClick={() => call("openExternal", PRIVACY_POLICY_URL).catch((e) => setError(message(e)))}>
          Privacy Policy
        </button>
        .
      </p>
      <Button
        variant="primary"
        busy={busy}
        onClick={() => {
          setBusy(true);
          setError("");
          call("acceptDesktopTerms")
            .catch((e) => setError(message(e)))
            .finally(() => setBusy(false));
        }}
      >
        Continue
      </Button>
      {error && (
        <div role="alert" className="w-full rounded-lg border border-error/30 bg-error/8 px-3 py-2 text-left text-[13px]">
          <div className="font-medium">Couldn’t continue</div>
          <div className="text-ink-soft">{error}</div>
        </div>
      )}
    </div>
  );
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
