import { defaultRangeExtractor, useWindowVirtualizer, type Range } from '@tanstack/react-virtual';
import {
  Fragment,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from 'react';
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

// Rows drawn beyond each edge of the window, so that a wheel step or an arrow key finds the rows it
// brings into view already drawn. Each drawn row costs every frame of a fast scroll (a window full
// of rows replaced at once), so they are few; Tab needs none of them, as the focused row's
// neighbours are always drawn.
const OVERSCAN = 3;

/**
 * The row that holds the keyboard focus stays in the page, with the rows next to it, wherever the
 * window is scrolled: scrolling away from it neither drops the focus nor moves it onto another
 * row, so Enter still acts on the item the user chose, and Tab goes on from there.
 */
function withFocusedRow(range: Range, focusedIndex: number): number[] {
  const indexes = defaultRangeExtractor(range);
  if (focusedIndex < 0 || focusedIndex >= range.count) return indexes;
  const first = indexes[0] ?? 0;
  const last = indexes[indexes.length - 1] ?? -1;
  const near = [focusedIndex - 1, focusedIndex, focusedIndex + 1].filter(
    (index) => index >= 0 && index < range.count && (index < first || index > last),
  );
  if (near.length === 0) return indexes;
  return near[0] < first ? [...near, ...indexes] : [...indexes, ...near];
}

interface FocusedItem {
  /** The key of the item whose row held the focus when it was last seen. */
  key: string;
  /** The focused element, and its place inside its row as child indexes. */
  element: Element;
  path: number[];
}

/** The child indexes that lead from `row` down to `element`. */
function pathWithin(row: Element, element: Element): number[] {
  const path: number[] = [];
  for (let node = element; node !== row && node.parentElement !== null; node = node.parentElement)
    path.unshift(Array.prototype.indexOf.call(node.parentElement.children, node) as number);
  return path;
}

function followPath(row: Element, path: number[]): Element | null {
  let node: Element | undefined = row;
  for (const index of path) node = node?.children[index];
  return node ?? null;
}

/**
 * Notes which item's row holds the focus, whenever the focus enters a row of the list, and answers
 * that note.
 *
 * With rows reused by place (`enabled`), the element that holds the focus shows whatever item
 * comes to its place, so a change of the list (a new recording at the top) would leave the focus
 * on another item than the user chose. After each drawing the focus goes back to the row of the
 * item it was on (which is always drawn while it is in the list); once the item has left the list,
 * to the list's first row when that is drawn, and else nowhere, but never silently onto another
 * item. Moving the focus never scrolls the page: only the user does.
 */
function useKeepFocusWithItem(listRef: RefObject<HTMLDivElement | null>, enabled: boolean) {
  const focused = useRef<FocusedItem | null>(null);

  useEffect(() => {
    const list = listRef.current;
    if (list === null) return;
    const note = (event: FocusEvent) => {
      const element = event.target;
      if (!(element instanceof Element)) return;
      const row = element.closest<HTMLElement>('[data-key]');
      if (row === null || row.parentElement !== list) return;
      focused.current = { key: row.dataset.key ?? '', element, path: pathWithin(row, element) };
    };
    list.addEventListener('focusin', note);
    return () => list.removeEventListener('focusin', note);
  }, [listRef]);

  // After every drawing.
  useLayoutEffect(() => {
    const list = listRef.current;
    const was = focused.current;
    if (!enabled || list === null || was === null) return;
    const active = document.activeElement;
    const inList = active !== null && list.contains(active);
    // A row taken out of the page (the list grew shorter) drops the focus to the document's body;
    // that the list puts right. Any other focus outside the list is the user's doing.
    const dropped = (active === null || active === document.body) && !was.element.isConnected;
    if (!inList && !dropped) {
      focused.current = null;
      return;
    }
    const rows = Array.from(list.children) as HTMLElement[];
    const own = rows.find((row) => row.dataset.key === was.key);
    const first = rows.find((row) => row.dataset.index === '0');
    const target = own ?? first;
    const element = target === undefined ? null : followPath(target, was.path);
    if (element instanceof HTMLElement || element instanceof SVGElement) {
      focused.current = { key: target?.dataset.key ?? '', element, path: was.path };
      if (element !== active) element.focus({ preventScroll: true });
      return;
    }
    focused.current = null;
    if (inList && active instanceof HTMLElement) active.blur();
  });
  return focused;
}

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
  // appears once the list has loaded) moves it, so it is read after every drawing but those of a
  // scroll, which change only the rows (a read there would lay the page out once more in each
  // frame); the drawing at the scroll's end reads it again. A changed value draws once more,
  // after which it holds.
  const [scrollMargin, setScrollMargin] = useState(0);

  const focusedRef = useKeepFocusWithItem(listRef, reuseRows);
  // The index of the item whose row holds the focus, looked up only while the focus is in the list.
  const focusedIndex = () => {
    const key = focusedRef.current?.key;
    const list = listRef.current;
    if (key === undefined || list === null || !list.contains(document.activeElement)) return -1;
    return items.findIndex((item) => getKey(item) === key);
  };
  const virtualizer = useWindowVirtualizer({
    count: items.length,
    estimateSize: () => estimateSize,
    gap,
    overscan: OVERSCAN,
    scrollMargin,
    getItemKey: (index) => getKey(items[index]),
    rangeExtractor: (range) => withFocusedRow(range, focusedIndex()),
    // The first drawing already fills the window, before the window's size has been observed.
    initialRect: { width: window.innerWidth, height: window.innerHeight },
  });
  // eslint-disable-next-line react-hooks/exhaustive-deps -- read after every drawing, see above
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list !== null && !virtualizer.isScrolling)
      setScrollMargin(Math.round(list.getBoundingClientRect().top + window.scrollY));
  });
  // A reused row may now hold an item of another height, which its size observer does not
  // report while the row's own size stays the same: each drawing of changed items gives the
  // virtualizer the size of the item each drawn row now holds. (A row drawn anew is measured as
  // it comes into the page.)
  const measuredItems = useRef(items);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!reuseRows || list === null || measuredItems.current === items) return;
    measuredItems.current = items;
    for (const row of list.children) {
      if (row instanceof HTMLElement && row.dataset.index !== undefined)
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
      {shown.map((row, place) => {
        const previous = place > 0 ? shown[place - 1] : undefined;
        return (
          <Fragment key={reuseRows ? row.index : row.key}>
            {previous !== undefined && previous.index + 1 < row.index && (
              // The rows left out between the focused row and the window: their height, less the
              // one more gap that this stand-in brings into the column.
              <div aria-hidden style={{ height: row.start - previous.end - 2 * gap }} />
            )}
            <div
              data-index={row.index}
              data-key={row.key}
              ref={virtualizer.measureElement}
              className={reuseRows ? 'will-change-transform' : undefined}
            >
              {renderItem(items[row.index])}
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
