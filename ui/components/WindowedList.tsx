// The windowed form of VirtualList: only the rows on screen, and a few around
// them, are in the document, each measured as laid out.
import { useLayoutEffect, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { VirtualListProps } from "./VirtualList";

const OVERSCAN = 6;

export function WindowedList({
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
