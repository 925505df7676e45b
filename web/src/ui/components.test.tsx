import { createRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Badge } from './badge';
import { Button } from './button';
import { Card, CardContent, CardHeader, CardTitle } from './card';

describe('Button', () => {
  it('renders one button that takes every other prop and hands out its element', async () => {
    const onClick = vi.fn();
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button ref={ref} type="submit" aria-label="Start" onClick={onClick} className="p-0">
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Start' });
    expect(ref.current).toBe(button);
    expect(button).toHaveAttribute('type', 'submit');
    expect(button.className.split(' ')).toContain('p-0');
    expect(button.className.split(' ')).not.toContain('px-4');
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(Button.displayName).toBe('Button');
  });

  it('ignores clicks while disabled', async () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick}>
        Go
      </Button>,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Go' }));
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('Card and Badge', () => {
  it('render their elements with the caller’s classes last and pass handlers on', async () => {
    const onClick = vi.fn();
    render(
      <Card className="p-4" onClick={onClick} data-testid="card">
        <CardHeader>
          <CardTitle className="text-base">Title</CardTitle>
        </CardHeader>
        <CardContent data-testid="content">Body</CardContent>
        <Badge variant="warning" title="state">
          Processing
        </Badge>
      </Card>,
    );
    const card = screen.getByTestId('card');
    expect(card).toHaveClass('card', 'p-4');
    expect(card).not.toHaveClass('p-6');
    const title = screen.getByRole('heading', { level: 3, name: 'Title' });
    expect(title).toHaveClass('text-base');
    expect(title).not.toHaveClass('text-lg');
    expect(screen.getByTestId('content')).not.toHaveAttribute('class');
    const badge = screen.getByText('Processing');
    expect(badge.tagName).toBe('SPAN');
    expect(badge).toHaveAttribute('title', 'state');
    expect(badge).toHaveClass('bg-amber-50', 'text-amber-700');
    await userEvent.click(card);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
