import { Component, type ErrorInfo, type ReactNode } from "react";

interface ErrorBoundaryState {
  failed: boolean;
}

// A view that throws while rendering leaves a plain message instead of a blank window.
export class ErrorBoundary extends Component<{ children: ReactNode }, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): ErrorBoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[ui] render failed:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="render-failure" role="alert">
        <strong>Something went wrong in this window.</strong>
        <p>Close and reopen Parleywick to continue. Your stored configuration is not affected.</p>
      </div>
    );
  }
}
