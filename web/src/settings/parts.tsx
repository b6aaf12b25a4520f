// Building blocks the settings sections share.
import type { ReactNode } from "react";
import type { Choice } from "./settingsModel";

/** What every section gets from the dialog: its message area and its one busy flag. */
export interface DialogTools {
  busy: boolean;
  notice: (text: string) => void;
  error: (value: unknown) => void;
  /**
   * Runs one action: the text it yields becomes the notice, a failure the error. With
   * `busy` the dialog's busy flag is held while it runs and cleared in every case.
   */
  run: (action: () => Promise<string | null | void>, options?: { busy?: boolean }) => Promise<void>;
  dataChanged: () => void;
}

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-lg border border-ink-line bg-ink-900 p-4">
      <h3 className="mb-3 font-display text-lg font-semibold tracking-wide uppercase">{title}</h3>
      <div className="flex flex-col gap-3 text-sm">{children}</div>
    </section>
  );
}

export const inputClass =
  "rounded-md border border-ink-line bg-ink-950 px-2 py-1 text-fog-100 placeholder:text-fog-500 disabled:opacity-50";

export function Select({
  label,
  value,
  choices,
  onChange,
  title,
  disabled,
}: {
  label: string;
  value: string;
  choices: Choice[];
  onChange: (value: string) => void;
  title?: string;
  disabled?: boolean;
}) {
  return (
    <select
      aria-label={label}
      title={title}
      className={inputClass}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    >
      {choices.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

// The visible caption of a field: its label, or the head of its placeholder (before the
// hint after " — "), so a filled field still says what it holds.
export function captionOf(label: string | undefined, placeholder: string): string {
  return label ?? placeholder.split(" — ")[0];
}

function Captioned({ caption, className = "", children }: { caption: string; className?: string; children: ReactNode }) {
  return (
    <label className={`flex min-w-0 flex-col gap-1 ${className}`.trim()}>
      <span className="text-xs text-fog-300">{caption}</span>
      {children}
    </label>
  );
}

/** A text field with a visible caption; the placeholder may add a hint. */
export function TextField({
  placeholder,
  value,
  onChange,
  label,
  disabled,
  className = "",
}: {
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  label?: string;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <Captioned caption={captionOf(label, placeholder)} className={className}>
      <input
        type="text"
        aria-label={label ?? placeholder}
        placeholder={placeholder}
        className={inputClass}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </Captioned>
  );
}

// Secrets: masked, never filled from the core, not offered to the browser's autofill.
// `captioned` shows the label above the field, where no caption of its own stands beside it.
export function SecretField({
  label,
  placeholder,
  value,
  onChange,
  captioned = false,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  captioned?: boolean;
}) {
  const field = (
    <input
      type="password"
      autoComplete="off"
      aria-label={label}
      placeholder={placeholder}
      className={inputClass}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
  return captioned ? <Captioned caption={label}>{field}</Captioned> : field;
}
