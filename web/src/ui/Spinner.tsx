export function Spinner({ label = "Wird geladen …" }: { label?: string }) {
  return <span role="status" aria-label={label} className="spinner" />;
}
