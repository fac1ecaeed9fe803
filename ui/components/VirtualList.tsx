// A scrolling list of which only the rows on screen, and a few around them, are
// in the document; each row is measured as laid out, so rows of any height
// work. A long transcript then costs the window what a short one does.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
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

const OVERSCAN = 6;

// Without ResizeObserver (jsdom) nothing can be measured: every row is
// rendered in the flow, as a plain list would be.
const canMeasure = () => typeof ResizeObserver === "function";

export function VirtualList(props: VirtualListProps) {
  return canMeasure() ? <WindowedList {...props} /> : <FlowList {...props} />;
}

function WindowedList({
  className,
  role,
  "aria-label": label,
  count,
  estimateSize,
  renderRow,
  endKey,
  children,
}: VirtualListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimateSize,
    overscan: OVERSCAN,
  });
  // Follows late measurements until the end is reached; a user's scroll takes over.
  useLayoutEffect(() => {
    virtualizer.scrollToEnd();
  }, [endKey, virtualizer]);

  return (
    <div className={className} ref={scrollRef} role={role} aria-label={label}>
      {count > 0 && (
        <div className="virtual-rows" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              className="virtual-row"
              data-index={item.index}
              ref={virtualizer.measureElement}
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {renderRow(item.index)}
            </div>
          ))}
        </div>
      )}
      {children}
    </div>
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
