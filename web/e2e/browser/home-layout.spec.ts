// Home's side list at the window's default and smallest sizes, measured in the real style sheet:
// the recent cards are the narrowest place a recording's name and meta line are shown.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

const CACHE_KEY = 'tolmi-recordings-cache';

const recent = (index: number, fields: Record<string, unknown> = {}) => ({
  id: `6a1d0c2e-0000-4000-8000-00000000000${index}`,
  name: `Recording 10:2${index}:45 AM`,
  date: new Date().toISOString(),
  duration: 3,
  status: 'completed',
  source: 'microphone',
  language: 'en',
  ...fields,
});

const LIBRARY = [
  recent(5, { duration: 59.5, name: 'Quarterly planning with the whole product team' }),
  recent(4, { status: 'error', source: 'upload', duration: 3725 }),
  recent(3, { status: 'processing', language: '' }),
  recent(2, { date: '2025-01-30T09:00:00.000Z' }),
  recent(1),
];

interface CardLayout {
  name: string;
  nameWidth: number;
  /** The width of the name's first character and an ellipsis in the name's own font. */
  ellipsisRoom: number;
  nameCut: boolean;
  /** Each meta item's text, and how many lines it takes. */
  metaItems: [string, number][];
  /** How far the card's content reaches beyond the card, and the card beyond the side card. */
  cardOverflow: number;
  listOverflow: number;
}

async function sideList(page: Page): Promise<CardLayout[]> {
  const list = page.locator('.card', { has: page.getByText('Recent Recordings') });
  await expect(list.locator('a.card')).toHaveCount(5);
  return list.evaluate((side) => {
    // The lines an item's text takes: the distinct tops of its text's boxes (icons left out).
    const lines = (element: Element) => {
      const tops = new Set<number>();
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const rect of range.getClientRects()) tops.add(Math.round(rect.top));
      }
      return tops.size;
    };
    const sideBox = side.getBoundingClientRect();
    return [...side.querySelectorAll('a.card')].map((card) => {
      const name = card.querySelector('h3') as HTMLElement;
      const probe = document.createElement('span');
      probe.style.font = getComputedStyle(name).font;
      probe.style.position = 'absolute';
      probe.style.whiteSpace = 'pre';
      probe.textContent = `${[...(name.textContent ?? '')][0] ?? ''}…`;
      document.body.append(probe);
      const ellipsisRoom = probe.getBoundingClientRect().width;
      probe.remove();
      const meta = name.nextElementSibling as HTMLElement;
      const cardBox = card.getBoundingClientRect();
      const reach = Math.max(
        ...[...card.querySelectorAll('*')].map((el) => el.getBoundingClientRect().right),
      );
      return {
        name: name.textContent ?? '',
        nameWidth: name.getBoundingClientRect().width,
        ellipsisRoom,
        nameCut: getComputedStyle(name).textOverflow === 'ellipsis',
        metaItems: [...meta.children]
          .filter((item) => (item.textContent ?? '') !== '')
          .map((item) => [item.textContent ?? '', lines(item)] as [string, number]),
        cardOverflow: Math.max(0, reach - cardBox.right),
        listOverflow: Math.max(0, cardBox.right - sideBox.right),
      };
    });
  });
}

test.describe("Home's side list", () => {
  for (const viewport of [
    { width: 1200, height: 800 },
    { width: 900, height: 600 },
  ]) {
    test(`at ${viewport.width} x ${viewport.height} shows every name with room for its ellipsis and each meta item on one line`, async ({
      page,
    }) => {
      await page.setViewportSize(viewport);
      await page.goto('/nowhere');
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [
        CACHE_KEY,
        JSON.stringify(LIBRARY),
      ] as const);
      await page.goto('/');
      const cards = await sideList(page);
      expect(cards.map((card) => card.name)).toEqual(LIBRARY.map((item) => item.name));
      for (const card of cards) {
        expect(card.nameCut, card.name).toBe(true);
        expect(card.nameWidth, card.name).toBeGreaterThanOrEqual(card.ellipsisRoom);
        expect(card.metaItems.length, card.name).toBeGreaterThanOrEqual(2);
        for (const [text, lineCount] of card.metaItems) expect(lineCount, text).toBe(1);
        expect(card.cardOverflow, card.name).toBe(0);
        expect(card.listOverflow, card.name).toBe(0);
      }
      // The Part's sizes stay: a 2.5rem tile and .75rem meta text.
      const tile = page.locator('a.card > div').first();
      await expect(tile).toHaveCSS('width', '40px');
      await expect(page.locator('a.card h3 + div').first()).toHaveCSS('font-size', '12px');
    });
  }
});
