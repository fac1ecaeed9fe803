import { Component, type ErrorInfo, type ReactNode } from "react";

interface ErrorBoundaryProps {
  children: ReactNode;
  /** What the user can do about it; the default is the last resort. */
  hint?: string;
  /** A new value renders the children afresh (a sign-in). */
  resetKey?: unknown;
  /** Offers a Close button that calls this (a dialog that cannot render). */
  onDismiss?: () => void;
  className?: string;
}

interface ErrorBoundaryState {
  failed: boolean;
  resetKey: unknown;
}

// A view that throws while rendering leaves a plain message in its place; the
// window around it keeps working.
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<ErrorBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ErrorBoundaryProps, state: ErrorBoundaryState) {
    return props.resetKey === state.resetKey ? null : { failed: false, resetKey: props.resetKey };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[ui] render failed:", error, info.componentStack);
  }

  render() {
    const { children, hint, onDismiss, className } = this.props;
    if (!this.state.failed) return children;
    return (
      <div className={className ? `render-failure ${className}` : "render-failure"} role="alert">
        <strong>Something went wrong in this window.</strong>
        <p>{hint ?? "Close and reopen Parleywick to continue."} Your stored configuration is not affected.</p>
        {onDismiss && (
          <button type="button" className="btn-ghost-dark" onClick={onDismiss}>
            Close
          </button>
        )}
      </div>
    );
  }
}
