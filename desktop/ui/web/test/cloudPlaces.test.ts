import { describe, expect, it } from "vitest";
import { placesOf } from "../src/screens/cloudPlacesView";

describe("cloud places of a namespace", () => {
  it("keeps the core's order and fills in absent lists", () => {
    const r = placesOf({
      ok: true,
      providers: ["gcp", "aws"],
      places: [
        { provider: "gcp", labels: ["region=europe"], disagree: false, identities: [{ name: "a", labels: ["region=europe"], priority: 10 }] },
        { provider: "aws", labels: null as unknown as string[], disagree: true, identities: null as unknown as [] },
      ],
    });
    expect(r).toEqual({
      ok: true,
      places: [
        { provider: "gcp", labels: ["region=europe"], disagree: false, identities: [{ name: "a", labels: ["region=europe"], priority: 10 }] },
        { provider: "aws", labels: [], disagree: true, identities: [] },
      ],
    });
  });

  it("tells a failed read from an empty one", () => {
    expect(placesOf({ ok: false, providers: [], places: null })).toEqual({ ok: false, places: [] });
    expect(placesOf({ ok: true, providers: [], places: [] })).toEqual({ ok: true, places: [] });
    expect(placesOf(null)).toEqual({ ok: false, places: [] });
  });

  it("drops a place without a provider and an identity without a name", () => {
    const r = placesOf({ ok: true, places: [{ provider: "", labels: [], disagree: false, identities: [] }, { provider: "azure", labels: [], disagree: false, identities: [{ labels: [], priority: 1 } as never, { name: "b", labels: [], priority: "x" as never }] }] });
    expect(r.places).toEqual([{ provider: "azure", labels: [], disagree: false, identities: [{ name: "b", labels: [], priority: 0 }] }]);
  });
});
