import { describe, expect, it } from "vitest";
import { base64Bytes, clientLoader } from "../src/terminal/clientLoader";
import type { WebPaneClient } from "../src/terminal/client/webPane";

function fakeHost() {
  const runs: string[] = [];
  const inits: Uint8Array[] = [];
  let client: WebPaneClient | undefined;
  return {
    runs,
    inits,
    host: {
      runGlue: (glue: string) => {
        runs.push(glue);
        if (glue === "good") client = { mount: () => 1, init: (m: Uint8Array) => inits.push(m) } as unknown as WebPaneClient;
      },
      loaded: () => client,
    },
  };
}

describe("terminal client loading", () => {
  it("asks the core once and hands every pane the same client with the module's bytes", async () => {
    const { runs, inits, host } = fakeHost();
    let asked = 0;
    const load = clientLoader(async () => {
      asked++;
      return { glue: "good", module: btoa(".xterm{}") };
    }, host);
    const [a, b] = await Promise.all([load(), load()]);
    const c = await load();
    expect(asked).toBe(1);
    expect(runs).toEqual(["good"]);
    expect(a).toBe(b);
    expect(a).toBe(c);
    expect(new TextDecoder().decode(inits[0])).toBe(".xterm{}");
  });

  it("forgets a failed load, so the next pane tries again", async () => {
    const { runs, host } = fakeHost();
    const answers: unknown[] = [
      Promise.reject(new Error("this build carries no terminal client")),
      { glue: "bad", module: "" },
      { glue: "good" },
      { glue: "good", module: "" },
    ];
    let asked = 0;
    const load = clientLoader(() => Promise.resolve(answers[asked++]), host);
    await expect(load()).rejects.toThrow("this build carries no terminal client");
    await expect(load()).rejects.toThrow("the terminal client did not load");
    await expect(load()).rejects.toThrow("incomplete");
    await expect(load()).resolves.toBeTruthy();
    await load();
    expect(asked).toBe(4);
    expect(runs).toEqual(["bad", "good"]);
  });

  it("decodes base64 to the exact bytes", () => {
    expect([...base64Bytes(btoa(String.fromCharCode(0, 255, 128, 10)))]).toEqual([0, 255, 128, 10]);
  });
});
