// The sign-in sheet: the device code to type, with a copy button, the way
// back to the verification page, and the failure when the sign-in ended
// badly. Every word comes from the core's sign-in record.

import { Copy, ExternalLink } from "lucide-react";
import { useAppState, usePage } from "../app/context";
import { Button, Spinner } from "../ui/primitives";
import type { LoginRecord } from "./signInView";

export function SignInSheet() {
  const { call, report } = usePage();
  const login = useAppState((s) => s?.login as LoginRecord | undefined);
  if (!login) return null;
  return (
    <div className="flex w-full flex-col items-center gap-4" data-testid="sign-in-sheet">
      {login.userCode ? (
        <>
          <p className="text-[13px] text-ink-soft">Enter this code on the verification page:</p>
          <div className="flex items-center gap-2">
            <code className="rounded-md border border-line bg-surface px-4 py-2 font-mono text-[22px] tracking-[0.2em]" data-testid="user-code">
              {login.userCode}
            </code>
            <Button
              size="sm"
              aria-label="Copy the code"
              icon={<Copy aria-hidden className="size-3.5" />}
              onClick={() => call("copyText", login.userCode).catch(report)}
            >
              Copy
            </Button>
          </div>
        </>
      ) : (
        !login.done && (
          <p className="flex items-center gap-2 text-[13px] text-ink-soft">
            <Spinner className="size-4" /> Waiting for a code…
          </p>
        )
      )}
      {login.failure && (
        <p role="alert" className="text-[13px] text-error" data-testid="sign-in-failure">
          {login.failure}
        </p>
      )}
      <div className="flex gap-2">
        {login.canReopen && (
          <Button
            variant="primary"
            icon={<ExternalLink aria-hidden className="size-3.5" />}
            onClick={() => call("reopenVerify").catch(report)}
          >
            Open the verification page
          </Button>
        )}
        <Button onClick={() => call("cancelLogin").catch(report)}>{login.dismissLabel || "Cancel"}</Button>
      </div>
    </div>
  );
}
