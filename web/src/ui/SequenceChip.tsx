import { formatSequence } from "../format";

export function SequenceChip({ no, size = "md" }: { no: number | null | undefined; size?: "md" | "lg" }) {
  return <span className={`sequence-chip sequence-chip-${size}`}>{formatSequence(no)}</span>;
}
