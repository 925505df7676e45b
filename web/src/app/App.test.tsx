import { useEffect, type ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from './App';
import { SCREEN_FAILED_LOG, SCREEN_FAILED_TEXT } from './ScreenErrorBoundary';

// The screens and the provider are other features' business; here they only say that they are
// there and how often they were mounted.
const mounts = vi.hoisted(() => new Map<string, number>());
// Screens named here throw while rendering.
const failing = vi.hoisted(() => new Set<string>());
const countMount = (name: string) => mounts.set(name, (mounts.get(name) ?? 0) + 1);

function fakeScreen(name: string) {
  return function FakeScreen() {
    if (failing.has(name)) throw new TypeError(`${name} cannot render`);
    useEffect(() => {
      countMount(name);
    }, []);
    return <p data-testid="screen">{name}</p>;
  };
}

vi.mock('../screens/HomePage', () => ({ HomePage: fakeScreen('HomePage') }));
vi.mock('../screens/RecordingsPage', () => ({ RecordingsPage: fakeScreen('RecordingsPage') }));
vi.mock('../screens/RecordingPage', () => ({ RecordingPage: fakeScreen('RecordingPage') }));
vi.mock('../screens/TranscriptionsPage', () => ({
  TranscriptionsPage: fakeScreen('TranscriptionsPage'),
}));
vi.mock('../screens/HistoryPage', () => ({ HistoryPage: fakeScreen('HistoryPage') }));
vi.mock('../screens/SettingsPage', () => ({ SettingsPage: fakeScreen('SettingsPage') }));
vi.mock('../library/RecordingsProvider', () => ({
  RecordingsProvider: function FakeProvider({ children }: { children: ReactNode }) {
    useEffect(() => {
      countMount('RecordingsProvider');
    }, []);
    return <>{children}</>;
  },
}));

function renderAt(path: string) {
  mounts.clear();
  return render(
    <MemoryRouter initialEntries={[path]}>
      <App />
    </MemoryRouter>,
  );
}

const shownScreen = () => screen.queryByTestId('screen')?.textContent ?? null;
const activeEntries = () =>
  screen
    .getAllByRole('link')
    .filter((link) => link.classList.contains('active'))
    .map((link) => link.textContent);

describe('routes and the active entry', () => {
  it.each<[string, string | null, string | null]>([
    ['/', 'HomePage', 'Home'],
    ['/recordings', 'RecordingsPage', 'Recordings'],
    ['/transcriptions', 'TranscriptionsPage', 'Transcriptions'],
    ['/history', 'HistoryPage', 'History'],
    ['/settings', 'SettingsPage', 'Settings'],
    // Matching ignores letter case and trailing slashes; the active entry does not.
    ['/RECORDINGS', 'RecordingsPage', null],
    ['/History', 'HistoryPage', null],
    ['/recordings/', 'RecordingsPage', null],
    ['/settings//', 'SettingsPage', null],
    // A recording's own page, where its card leads, sits below Recordings.
    ['/recordings/3f1c9a52-8d47-4b1e-9e0a-2c6b7d5e4f10', 'RecordingPage', 'Recordings'],
    ['/recordings/rec%2F1', 'RecordingPage', 'Recordings'],
    ['/recordings/r1/', 'RecordingPage', 'Recordings'],
    ['/recordings/=..', 'RecordingPage', 'Recordings'],
    ['/Recordings/3f1c9a52-8d47-4b1e-9e0a-2c6b7d5e4f10', 'RecordingPage', null],
    // A longer path never matches a shorter route, and nothing catches the rest.
    ['/recordings/3f1c9a52/segments', null, null],
    ['/transcriptions/3f1c9a52', null, null],
    ['/home', null, null],
    ['/unknown/page', null, null],
  ])('%s shows %s with %s active', (path, expectedScreen, expectedEntry) => {
    renderAt(path);
    expect(shownScreen()).toBe(expectedScreen);
    expect(activeEntries()).toEqual(expectedEntry ? [expectedEntry] : []);
    expect(screen.getByRole('complementary')).toBeInTheDocument();
    expect(screen.getByRole('main')).toBeInTheDocument();
  });
});

describe('navigation', () => {
  it('moves between screens, mounting each anew but the provider only once', async () => {
    const user = userEvent.setup();
    renderAt('/');
    await user.click(screen.getByRole('link', { name: 'History' }));
    expect(shownScreen()).toBe('HistoryPage');
    expect(activeEntries()).toEqual(['History']);

    // The current entry again: the screen stays mounted.
    await user.click(screen.getByRole('link', { name: 'History' }));
    await user.click(screen.getByRole('link', { name: 'Home' }));
    expect(shownScreen()).toBe('HomePage');
    expect(Object.fromEntries(mounts)).toEqual({
      RecordingsProvider: 1,
      HomePage: 2,
      HistoryPage: 1,
    });
  });

  it('lists the five entries in order, each linking to its path', () => {
    renderAt('/');
    expect(
      screen.getAllByRole('link').map((link) => [link.textContent, link.getAttribute('href')]),
    ).toEqual([
      ['Home', '/'],
      ['Recordings', '/recordings'],
      ['Transcriptions', '/transcriptions'],
      ['History', '/history'],
      ['Settings', '/settings'],
    ]);
  });
});

describe('a screen that fails to render', () => {
  it('gives way to the message and a console line, and the next navigation renders again', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const user = userEvent.setup();
    failing.add('RecordingsPage');
    try {
      renderAt('/recordings');
      expect(screen.getByRole('main')).toHaveTextContent(SCREEN_FAILED_TEXT);
      expect(shownScreen()).toBeNull();
      expect(errors).toHaveBeenCalledWith(
        SCREEN_FAILED_LOG,
        new TypeError('RecordingsPage cannot render'),
        expect.any(String),
      );
      expect(activeEntries()).toEqual(['Recordings']);

      await user.click(screen.getByRole('link', { name: 'Settings' }));
      expect(shownScreen()).toBe('SettingsPage');
      expect(screen.queryByText(SCREEN_FAILED_TEXT)).toBeNull();

      await user.click(screen.getByRole('link', { name: 'Recordings' }));
      expect(screen.getByRole('main')).toHaveTextContent(SCREEN_FAILED_TEXT);
      // Once the screen can render, choosing it again shows it.
      failing.clear();
      await user.click(screen.getByRole('link', { name: 'Recordings' }));
      expect(shownScreen()).toBe('RecordingsPage');
    } finally {
      failing.clear();
      errors.mockRestore();
    }
  });
});
