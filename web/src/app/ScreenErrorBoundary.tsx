import { Component, type ErrorInfo, type ReactNode } from 'react';

export const SCREEN_FAILED_TEXT = 'Something went wrong on this screen.';
export const SCREEN_FAILED_LOG = 'Screen failed to render:';

interface ScreenErrorBoundaryProps {
  /** Changes with every navigation; a new value renders the screen afresh. */
  resetKey: string;
  children: ReactNode;
}

interface ScreenErrorBoundaryState {
  failed: boolean;
  resetKey: string;
}

/**
 * Holds a render failure inside the main area: the screen gives way to a short message, the error
 * goes to the console, and the sidebar around it keeps working. The next navigation tries again.
 */
export class ScreenErrorBoundary extends Component<
  ScreenErrorBoundaryProps,
  ScreenErrorBoundaryState
> {
  state: ScreenErrorBoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<ScreenErrorBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(
    props: ScreenErrorBoundaryProps,
    state: ScreenErrorBoundaryState,
  ): Partial<ScreenErrorBoundaryState> | null {
    return props.resetKey === state.resetKey ? null : { failed: false, resetKey: props.resetKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(SCREEN_FAILED_LOG, error, info.componentStack);
  }

  render() {
    if (this.state.failed) {
      return <p className="text-sm text-text-secondary">{SCREEN_FAILED_TEXT}</p>;
    }
    return this.props.children;
  }
}
