export { Banner } from "./Banner";
export { Button } from "./Button";
export { EmptyState } from "./EmptyState";
export { Pill } from "./Pill";
export { SequenceChip } from "./SequenceChip";
export { Spinner } from "./Spinner";
export { StatusDot, type DotState } from "./StatusDot";
export { SvgPicture, svgDataUrl } from "./SvgPicture";
export { Wordmark } from "./Wordmark";
