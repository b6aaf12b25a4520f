// One figure of a view: the label small and muted, the value large, an optional line under it.
export function FigureTile({
  label,
  value,
  line,
  valueClass = "text-fog-100",
}: {
  label: string;
  value: string;
  line?: string;
  valueClass?: string;
}) {
  return (
    <div role="group" aria-label={label} className="card flex flex-col gap-1 px-4 py-3">
      <div className="text-xs tracking-wide text-fog-500 uppercase">{label}</div>
      <div data-testid="figure-value" className={`font-display text-3xl font-semibold ${valueClass}`}>
        {value}
      </div>
      {line !== undefined && <div className="text-xs text-fog-500">{line}</div>}
    </div>
  );
}
