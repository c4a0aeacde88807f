export function compareCalls(
  page: { served: readonly string[]; pending: Record<string, string> },
  core: readonly string[],
): string[];
export function parseNames(text: string): string[];
