import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingCard } from './RecordingCard';
import type { Recording } from './types';

const NOW = new Date('2026-06-15T16:00:00Z');

const base: Recording = {
  id: '6f1c2b1e-8d2a-4a57-9d51-0a5a3c8f7e21',
  name: 'Recording 12:00:00 PM',
  date: new Date(NOW.getTime() - 5 * 60_000).toISOString(),
  duration: 72,
  status: 'completed',
  source: 'microphone',
  language: 'en',
};

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

function renderCard(overrides: Partial<Recording> = {}) {
  return render(
    <MemoryRouter initialEntries={['/recordings']}>
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
      <RecordingCard recording={{ ...base, ...overrides }} />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('RecordingCard', () => {
  it('shows the name, the duration, how long ago and the language in capitals', () => {
    renderCard();
    expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Recording 12:00:00 PM');
    expect(screen.getByText('1m 12s')).toBeInTheDocument();
    expect(screen.getByText('5m ago')).toBeInTheDocument();
    // Only the display is upper case; the text stays the stored code.
    expect(screen.getByText('en')).toHaveClass('uppercase');
  });

  it.each([
    ['completed', 'Transcribed', 'bg-emerald-50'],
    ['processing', 'Processing', 'bg-amber-50'],
    ['error', 'Error', 'bg-red-50'],
  ] as const)('a %s recording shows the badge "%s"', (status, text, look) => {
    renderCard({ status });
    expect(screen.getByText(text)).toHaveClass(look);
  });

  it.each(['recording', 'archived'])('a recording in the state %s shows no badge', (status) => {
    renderCard({ status: status as Recording['status'] });
    for (const text of ['Transcribed', 'Processing', 'Error']) {
      expect(screen.queryByText(text)).not.toBeInTheDocument();
    }
  });

  it.each([
    ['microphone', 'lucide-mic'],
    ['system-audio', 'lucide-mic'],
    ['both', 'lucide-mic'],
    ['upload', 'lucide-upload'],
  ] as const)('the source %s shows the icon %s', (source, icon) => {
    const { container } = renderCard({ source });
    const tileIcon = container.querySelector('a > div:first-child svg');
    expect(tileIcon).toHaveClass(icon);
  });

  it('links to the recording through the router, from the card and from the menu button', async () => {
    const user = userEvent.setup();
    renderCard();
    const link = screen.getByRole('link');
    expect(link).toHaveAttribute('href', `/recordings/${base.id}`);

    await user.click(screen.getByRole('button', { name: 'More options' }));
    expect(screen.getByTestId('where')).toHaveTextContent(`/recordings/${base.id}`);
  });

  it('follows the link from a click anywhere else on the card', async () => {
    const user = userEvent.setup();
    renderCard({ id: 'abc' });
    await user.click(screen.getByText('1m 12s'));
    expect(screen.getByTestId('where')).toHaveTextContent('/recordings/abc');
  });
});
