// A scrolling list of which only the rows on screen, and a few around them, are
// in the document; each row is measured as laid out, so rows of any height
// work. A long transcript then costs the window what a short one does.
import { lazy, Suspense, useLayoutEffect, useRef, type ReactNode } from "react";
import "./VirtualList.css";

export interface VirtualListProps {
  /** Class of the scrolling element, which also carries the role and label. */
  className: string;
  role?: string;
  "aria-label"?: string;
  count: number;
  /** A typical row height in pixels, used until a row has been measured. */
  estimateSize: number;
  renderRow: (index: number) => ReactNode;
  /** The list scrolls to its end whenever this changes, wherever the user had scrolled to. */
  endKey: number;
  /** Shown after the rows, inside the scrolling element. */
  children?: ReactNode;
}

// Without ResizeObserver (jsdom) nothing can be measured: every row is
// rendered in the flow, as a plain list would be.
const canMeasure = () => typeof ResizeObserver === "function";

// The windowing code is a large part of the window's script: it loads with the
// list's first row, and until then the list is its empty frame.
const WindowedList = lazy(() => import("./WindowedList").then((m) => ({ default: m.WindowedList })));

export function VirtualList(props: VirtualListProps) {
  if (!canMeasure()) return <FlowList {...props} />;
  const frame = (
    <div className={props.className} role={props.role} aria-label={props["aria-label"]}>
      {props.children}
    </div>
  );
  if (props.count === 0) return frame;
  return (
    <Suspense fallback={frame}>
      <WindowedList {...props} />
    </Suspense>
  );
}

function FlowList({ className, role, "aria-label": label, count, renderRow, endKey, children }: VirtualListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [endKey]);
  const rows: ReactNode[] = [];
  for (let i = 0; i < count; i++) rows.push(<div key={i}>{renderRow(i)}</div>);
  return (
    <div className={className} ref={scrollRef} role={role} aria-label={label}>
      {rows}
      {children}
    </div>
  );
}
