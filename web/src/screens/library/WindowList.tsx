import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { Recording } from '../../library/types';

/** A recording row's height in pixels (padding, the two-line summary, the border), unmeasured. */
export const RECORDING_ROW_HEIGHT = 74;

export const recordingKey = (recording: Recording) => recording.id;

export interface WindowListProps<T> {
  items: readonly T[];
  /** A row's height before it has been measured, in pixels. */
  estimateSize: number;
  /** The space between two rows, in pixels: the same as the gap class of `className`. */
  gap: number;
  getKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  /** The list's own column (flex, gap) as it would be without windowing. */
  className: string;
  /**
   * The rows keep no state of their own, so the elements drawn at a place in the window may show
   * whichever item comes to that place. A changed list (a search narrowing it) then rewrites the
   * drawn rows' texts instead of replacing every row, and each row is painted in a layer of its
   * own, so that rewriting a row repaints that row alone and not the page's tiles around it: in a
   * software-rendered window, repainting a screenful of cards with their shadows costs several
   * frames. Rows with state (one opened to show its transcript) must not set it.
   */
  reuseRows?: boolean;
}

// Rows drawn beyond each edge of the window: enough that Tab and the arrow keys always find the
// next row in the page before the window scrolls to it.
const OVERSCAN = 8;

/**
 * A column of rows of which only those in and near the window are in the page. The document
 * scrolls as a whole, so the rows follow the window's scroll position; the rows out of view are
 * stood in for by the column's padding, which keeps the page as tall as the whole list so that
 * the scroll bar, Page Down and End behave as over the full list. Rows are measured once drawn,
 * so one that grows (a transcript opened) moves the rows below it.
 */
export function WindowList<T>({
  items,
  estimateSize,
  gap,
  getKey,
  renderItem,
  className,
  reuseRows = false,
}: WindowListProps<T>) {
  const listRef = useRef<HTMLDivElement>(null);
  // Where the list begins in the document. What lies above it (a header, a search field that
  // appears once the list has loaded) moves it, so it is read after every drawing; a changed
  // value draws once more, after which it holds.
  const [scrollMargin, setScrollMargin] = useState(0);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- read after every drawing, see above
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list !== null)
      setScrollMargin(Math.round(list.getBoundingClientRect().top + window.scrollY));
  });

  const virtualizer = useWindowVirtualizer({
    count: items.length,
    estimateSize: () => estimateSize,
    gap,
    overscan: OVERSCAN,
    scrollMargin,
    getItemKey: (index) => getKey(items[index]),
    // The first drawing already fills the window, before the window's size has been observed.
    initialRect: { width: window.innerWidth, height: window.innerHeight },
  });
  // A reused row may now hold an item of another height, which its size observer does not
  // report while the row's own size stays the same: each drawing gives the virtualizer the size of
  // the item each drawn row now holds.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!reuseRows || list === null) return;
    for (const row of list.children) {
      if (row instanceof HTMLElement)
        virtualizer.resizeItem(Number(row.dataset.index), row.offsetHeight);
    }
  });
  const shown = virtualizer.getVirtualItems();
  const first = shown[0];
  const last = shown[shown.length - 1];
  const before = first === undefined ? 0 : first.start - scrollMargin;
  const after = Math.max(
    virtualizer.getTotalSize() - (last === undefined ? 0 : last.end - scrollMargin),
    0,
  );

  return (
    <div ref={listRef} className={className} style={{ paddingTop: before, paddingBottom: after }}>
      {shown.map((row) => (
        <div
          key={reuseRows ? row.index : row.key}
          data-index={row.index}
          ref={virtualizer.measureElement}
          className={reuseRows ? 'will-change-transform' : undefined}
        >
          {renderItem(items[row.index])}
        </div>
      ))}
    </div>
  );
}
