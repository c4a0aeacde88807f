// The overlay layer: modal layers that cover the routes, driven by the
// pushed state, in a fixed order: the terms of service above onboarding
// above the sign-in sheet.
//
//   <OverlayLayer open={wantedOverlays(state)} />   // beside the frame, which goes inert
//
// Only the top layer takes input: the frame and every lower layer are inert,
// which keeps focus inside the top layer (Tab cannot leave it). Focus moves
// into a layer when it comes on top and returns where it was when the last
// layer closes. Each layer can be put aside until the core asks again,
// except the terms while they wait for an answer.

import { FileText, LogIn, Sparkles, X } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { useEffect, useRef } from "react";
import type { State } from "../state/types";
import { Onboarding } from "../screens/Onboarding";
import { SignInSheet } from "../screens/SignInSheet";
import { TermsPanel } from "../screens/TermsPanel";
import { IconButton } from "../ui/primitives";

export type OverlayId = "signIn" | "onboarding" | "terms";

/** Bottom to top. */
export const OVERLAY_ORDER: readonly OverlayId[] = ["signIn", "onboarding", "terms"];

const OVERLAYS: Record<OverlayId, { title: string; Icon: LucideIcon }> = {
  signIn: { title: "Sign in", Icon: LogIn },
  onboarding: { title: "Welcome to Quarrymint", Icon: Sparkles },
  terms: { title: "Terms of Service", Icon: FileText },
};

/** The keys of the state that decide the layers. */
export type OverlayFacts = Partial<Pick<State, "login" | "firstRun" | "onboardingEnded" | "termsAgreement">>;

/** The layers the state asks for, bottom to top. */
export function wantedOverlays(s: OverlayFacts | null): OverlayId[] {
  if (!s) return [];
  const login = s.login as { active?: unknown; done?: unknown; failure?: unknown } | undefined;
  // A failed sign-in stays up with its reason until the person closes it.
  const failed = login?.done === true && typeof login.failure === "string" && login.failure !== "";
  const want: Record<OverlayId, boolean> = {
    signIn: (login?.active === true && login?.done !== true) || failed,
    onboarding: s.firstRun === true && s.onboardingEnded !== true,
    terms: s.termsAgreement === "required",
  };
  return OVERLAY_ORDER.filter((id) => want[id]);
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

export function OverlayLayer({
  open,
  onPutAside,
  termsHeld = false,
}: {
  open: readonly OverlayId[];
  onPutAside: (id: OverlayId) => void;
  /** The terms wait for an answer: no Escape, no close button. */
  termsHeld?: boolean;
}) {
  const top = open.at(-1);
  const topRef = useRef<HTMLDivElement>(null);
  const before = useRef<Element | null>(null);

  useEffect(() => {
    if (!top) {
      const el = before.current;
      before.current = null;
      if (el instanceof HTMLElement && el.isConnected) el.focus();
      return;
    }
    if (!before.current) before.current = document.activeElement;
    const layer = topRef.current;
    if (layer && !layer.contains(document.activeElement)) {
      (layer.querySelector<HTMLElement>(FOCUSABLE) ?? layer).focus();
    }
  }, [top]);

  return (
    <>
      {open.map((id, i) => {
        const { title, Icon } = OVERLAYS[id];
        const isTop = id === top;
        const held = id === "terms" && termsHeld;
        return (
          <div
            key={id}
            ref={isTop ? topRef : undefined}
            data-overlay={id}
            role="dialog"
            aria-modal={isTop || undefined}
            aria-labelledby={`overlay-${id}-title`}
            tabIndex={-1}
            inert={!isTop}
            style={{ zIndex: 60 + i }}
            className={
              "fixed inset-0 flex items-center justify-center outline-none " +
              // One backdrop under the whole stack, not one per layer.
              (i === 0 ? "bg-black/35 backdrop-blur-[2px]" : "")
            }
            onKeyDown={(e) => {
              if (e.key === "Escape" && isTop && !held) onPutAside(id);
            }}
          >
            <div className="relative flex max-h-[90vh] w-[min(560px,92vw)] flex-col overflow-y-auto items-center gap-3 rounded-xl border border-line bg-raised px-8 py-10 text-center shadow-2xl">
              {!held && (
                <IconButton label={`Close ${title}`} onClick={() => onPutAside(id)} className="absolute top-2 right-2">
                  <X aria-hidden className="size-4" />
                </IconButton>
              )}
              <Icon aria-hidden className="size-9 text-accent opacity-80" />
              <h2 id={`overlay-${id}-title`} className="text-[17px] font-semibold tracking-tight">
                {title}
              </h2>
              {id === "signIn" && <SignInSheet />}
              {id === "onboarding" && <Onboarding />}
              {id === "terms" && <TermsPanel />}
            </div>
          </div>
        );
      })}
    </>
  );
}
