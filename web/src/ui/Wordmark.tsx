export function Wordmark() {
  return (
    <h1 className="font-display text-2xl leading-none font-bold tracking-wide uppercase">
      <span className="text-fog-100">Par</span>
      <span className="text-amber-500">vello</span>
    </h1>
  );
}
