// Keeps one screen's crash from blanking the window: the screen is replaced
// by a notice with the error and a way to draw it again, and the error is
// posted to the Errors page.

import { Component } from "react";
import type { ErrorInfo, ReactNode } from "react";
import { Button } from "../ui/primitives";
import { Notice } from "./Notices";

export class ErrorBoundary extends Component<
  { onError: (err: unknown, componentStack: string) => void; children: ReactNode },
  { failed: unknown }
> {
  state = { failed: null as unknown };

  static getDerivedStateFromError(failed: unknown) {
    return { failed: failed ?? new Error("") };
  }

  componentDidCatch(err: unknown, info: ErrorInfo) {
    this.props.onError(err, info.componentStack ?? "");
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const message = this.state.failed instanceof Error ? this.state.failed.message : String(this.state.failed);
    return (
      <div className="mx-auto w-full max-w-[1100px] px-6 pt-4" data-testid="screen-failed">
        <Notice
          tone="error"
          title="This screen stopped working"
          action={
            <Button size="sm" onClick={() => this.setState({ failed: null })}>
              Try again
            </Button>
          }
        >
          {message}
        </Notice>
      </div>
    );
  }
}
