import type { Page } from '@playwright/test';
import type { ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';

/**
 * Renders `element` to markup and places it into the built page (on a path with an empty main
 * area), so its class strings meet the real generated style sheet. The markup gets the id `id`.
 */
export async function mountMarkup(page: Page, element: ReactElement, id = 'mounted') {
  await page.goto('/nowhere');
  await page.evaluate(
    ([html, hostId]) => {
      const host = document.createElement('div');
      host.id = hostId;
      host.style.padding = '16px';
      host.innerHTML = html;
      document.querySelector('main > div')?.append(host);
    },
    [renderToStaticMarkup(element), id] as const,
  );
}
