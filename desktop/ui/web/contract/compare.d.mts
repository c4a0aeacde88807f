export function compareCalls(
  page: { served: readonly string[]; pending: Record<string, string> },
  core: readonly string[],
): string[];
export function parseNames(text: string): string[];
export function unsentCalls(
  senders: {
    served: readonly string[];
    shell: Record<string, string>;
    uncalled: Record<string, string>;
    called: ReadonlySet<string>;
  },
  core: readonly string[],
): string[];
export function quotedNames(sources: readonly string[]): Set<string>;
