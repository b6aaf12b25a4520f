import { Fragment } from "react";

// A user name written out in full: it wraps after "_", "." or "-" first, so the part that
// tells two look-alike names apart stays in one piece, and anywhere else only when one
// piece alone is too long for the line.
export function WrappedName({ text, className = "" }: { text: string; className?: string }) {
  const pieces = text.split(/(?<=[_.-])/);
  return (
    <span className={`wrap-anywhere ${className}`}>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {piece}
        </Fragment>
      ))}
    </span>
  );
}
