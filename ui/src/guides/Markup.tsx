// Inline markup of guide and help texts drawn as elements: code, bold and plain text, never as HTML.
import type { Segment } from './model';

export function Markup({ segments }: { segments: Segment[] }) {
  return (
    <>
      {segments.map((segment, index) => {
        if (segment.kind === 'code') return <code key={index}>{segment.text}</code>;
        if (segment.kind === 'bold') return <strong key={index}>{segment.text}</strong>;
        return segment.text;
      })}
    </>
  );
}
