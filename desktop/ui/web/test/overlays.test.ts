import { describe, expect, it } from "vitest";
import type { OverlayFacts } from "../src/app/Overlays";
import { wantedOverlays } from "../src/app/Overlays";

const state = (o: Record<string, unknown>): OverlayFacts => ({ termsAgreement: "clear", firstRun: false, login: { active: false }, ...o });

describe("overlay layers", () => {
  const cases: { name: string; s: OverlayFacts | null; want: string[] }[] = [
    { name: "no state yet", s: null, want: [] },
    { name: "nothing asked", s: state({}), want: [] },
    { name: "a sign-in in progress", s: state({ login: { active: true, done: false } }), want: ["signIn"] },
    { name: "a finished sign-in", s: state({ login: { active: true, done: true } }), want: [] },
    { name: "a failed sign-in", s: state({ login: { done: true, failure: "Sign-in failed" } }), want: ["signIn"] },
    { name: "first run", s: state({ firstRun: true }), want: ["onboarding"] },
    { name: "first run, onboarding ended", s: state({ firstRun: true, onboardingEnded: true }), want: [] },
    { name: "terms still checking", s: state({ termsAgreement: "checking" }), want: [] },
    {
      name: "all three, terms on top of onboarding on top of the sign-in sheet",
      s: state({ termsAgreement: "required", firstRun: true, login: { active: true } }),
      want: ["signIn", "onboarding", "terms"],
    },
  ];
  for (const c of cases) it(c.name, () => expect(wantedOverlays(c.s)).toEqual(c.want));
});
