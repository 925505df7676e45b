import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ModelCard, tileLetter } from './ModelCard';

describe('the letter tile of a model card', () => {
  it.each([
    ['plain name', 'work', 'W'],
    ['accented letter', 'élan', 'É'],
    ['letter with a combining accent', 'e\u0301cole', 'E\u0301'],
    ['emoji outside the basic plane', '🎙 Studio', '🎙'],
    ['emoji sequence joined by ZWJ', '👩‍💻 Dev', '👩‍💻'],
    ['flag of two regional indicators', '🇩🇪 Berlin', '🇩🇪'],
    ['empty name', '', ''],
  ])('%s: %j shows %j', (_case, name, letter) => {
    expect(tileLetter(name)).toBe(letter);
  });

  it('shows the whole first character on the card, no lone surrogate', () => {
    const { container } = render(
      <ModelCard
        model={{
          id: 'm1',
          name: '🎙 Studio',
          providerType: 'elevenlabs',
          apiKey: 'sk',
          endpoint: '',
          addedAt: '2024-01-05T10:00:00.000Z',
        }}
        isActive={false}
        onSetActive={() => undefined}
        onRemove={() => undefined}
        onApiKeyChange={() => undefined}
      />,
    );
    const tile = container.querySelector('[aria-hidden="true"].rounded-lg');
    expect(tile?.textContent).toBe('🎙');
  });
});
