import { formatSequence } from "../format";

const SIZE_CLASS = { md: "sequence-chip sequence-chip-md", lg: "sequence-chip sequence-chip-lg" } as const;

export function SequenceChip({ no, size = "md" }: { no: number | null | undefined; size?: "md" | "lg" }) {
  return <span className={SIZE_CLASS[size]}>{formatSequence(no)}</span>;
}
