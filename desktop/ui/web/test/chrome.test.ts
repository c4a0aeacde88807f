import { describe, expect, it } from "vitest";
import type { StripeLike } from "../src/bridge/chrome";
import { chromeMessage } from "../src/bridge/chrome";

const rect = (left: number, top: number, width: number, height: number) => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});

function stripe(r: ReturnType<typeof rect>, buttons: ReturnType<typeof rect>[]): StripeLike {
  return {
    getBoundingClientRect: () => r,
    querySelectorAll: () => buttons.map((b) => ({ getBoundingClientRect: () => b })),
  };
}

describe("chromeMessage", () => {
  const on = { dragBand: true, stripeShown: true };
  const cases: { name: string; mode: typeof on; s: StripeLike | null; want: unknown }[] = [
    { name: "no drag band wins over everything", mode: { dragBand: false, stripeShown: true }, s: null, want: false },
    { name: "no stripe shown", mode: { dragBand: true, stripeShown: false }, s: null, want: "clear" },
    { name: "stripe missing", mode: on, s: null, want: null },
    { name: "stripe without size", mode: on, s: stripe(rect(0, 0, 0, 56), []), want: null },
    {
      name: "geometry with sized buttons only",
      mode: on,
      s: stripe(rect(224, 0, 1000, 56), [rect(1150, 12, 32, 32), rect(10, 10, 0, 0), rect(1190.333, 12, 32, 32)]),
      want: { width: 1224, height: 56, controls: [[1150, 12, 1182, 44], [1190.33, 12, 1222.33, 44]] },
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(chromeMessage(c.mode, c.s, 1224)).toEqual(c.want));
  }
});
