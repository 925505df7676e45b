import { useEffect, useLayoutEffect, useState } from 'react';
import { useLocation, useNavigationType, type NavigationType } from 'react-router';

// Input that shows the user has taken the scrolling over: a position still being brought back
// gives way to it.
const USER_SCROLLS = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;

/**
 * The position each history entry had when it was last scrolled (the page has one shell), and the
 * entry that the scroll events now record: none between leaving one entry and showing the next,
 * for the render of a navigation may pause for the browser, which may report scrolling meanwhile.
 */
const entries = {
  positions: new Map<string, number>(),
  recorded: null as string | null,
  leave(key: string) {
    // A render begun again after a pause leaves the same entry again: it kept its position then.
    if (this.recorded === key) this.positions.set(key, window.scrollY);
    this.recorded = null;
  },
  show(key: string) {
    this.recorded = key;
  },
  record() {
    if (this.recorded !== null) this.positions.set(this.recorded, window.scrollY);
  },
  wanted(key: string, navigation: NavigationType): number {
    return (navigation === 'POP' ? this.positions.get(key) : undefined) ?? 0;
  },
};

/** Scrolls to `top` unless already there; whether the page now stands at `top` or beyond. */
function scrollTo(top: number): boolean {
  if (window.scrollY !== top) window.scrollTo(0, top);
  return window.scrollY >= top;
}

function holdPageHeight(top: number): void {
  document.documentElement.style.minHeight = `${top + window.innerHeight}px`;
}

function releasePageHeight(): void {
  document.documentElement.style.removeProperty('min-height');
}

/**
 * Each history entry's scroll position: the back and forward steps bring back the position an
 * entry had when it was left, and every other arrival (a link, the sidebar, a replaced entry)
 * starts the screen at its top. The windowed lists draw the rows at the page's scroll position,
 * so a position carried over from the screen before would show the wrong part of the next one.
 *
 * It has to stand before the screens in the tree: the position changes while it renders, so
 * that a windowed list of the next screen, which reads the position as it renders and goes back
 * to it once mounted, reads the new one and not the old.
 */
export function ScrollPositions() {
  const { key } = useLocation();
  const navigation = useNavigationType();
  const [arrived, setArrived] = useState(key);
  if (arrived !== key) {
    setArrived(key);
    entries.leave(arrived);
    const wanted = entries.wanted(key, navigation);
    // The screen left is still in the page and may be too short for the position: the page is
    // held tall enough until the next screen is in.
    if (wanted > 0) holdPageHeight(wanted);
    scrollTo(wanted);
  }

  useEffect(() => {
    const before = history.scrollRestoration;
    history.scrollRestoration = 'manual';
    const record = () => entries.record();
    window.addEventListener('scroll', record, { passive: true });
    return () => {
      window.removeEventListener('scroll', record);
      history.scrollRestoration = before;
    };
  }, []);

  // The page as it is now may be too short for the position, until a screen that reads its list
  // on each visit has drawn it: the position is brought back as the page grows.
  useLayoutEffect(() => {
    releasePageHeight();
    entries.show(key);
    const wanted = entries.wanted(key, navigation);
    if (scrollTo(wanted)) return;
    const grows = new ResizeObserver(() => {
      if (scrollTo(wanted)) stop();
    });
    const stop = () => {
      grows.disconnect();
      for (const type of USER_SCROLLS) window.removeEventListener(type, stop);
    };
    grows.observe(document.documentElement);
    for (const type of USER_SCROLLS) window.addEventListener(type, stop, { passive: true });
    return stop;
  }, [key, navigation]);

  return null;
}
