import { useEffect, useState } from "react";
import { germanDate, readGermanDate, readTime } from "../format/dateInput";

// Text fields of the page's own for a day and a time of day: the toolkit's date and time
// inputs draw in US form ("12/18/2026", "05:00 PM") whatever the page's language.
function useParsedText(value: string, show: (value: string) => string, read: (text: string) => string | null) {
  const [text, setText] = useState(() => show(value));
  // A value set from outside (a prefill) is shown unless the typed text already means it;
  // "" is what a text that is no day or time gives, and leaves that text as typed.
  useEffect(() => {
    setText((typed) => (read(typed) === value || (value === "" && read(typed) === null) ? typed : show(value)));
  }, [value]);
  return [text, setText] as const;
}

interface FieldProps {
  label: string;
  /** The core's form ("2026-12-18", "09:00"), or "" while the typed text is none. */
  value: string;
  onChange: (value: string) => void;
  className?: string;
}

function ParsedField({
  label,
  value,
  onChange,
  className = "",
  placeholder,
  show,
  read,
  width,
}: FieldProps & { placeholder: string; show: (v: string) => string; read: (t: string) => string | null; width: string }) {
  const [text, setText] = useParsedText(value, show, read);
  const invalid = text.trim() !== "" && read(text) === null;
  return (
    <input
      type="text"
      inputMode="numeric"
      aria-label={label}
      aria-invalid={invalid || undefined}
      placeholder={placeholder}
      className={`${className} ${width} ${invalid ? "border-warn-500!" : ""}`.trim()}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(read(e.target.value) ?? "");
      }}
      onBlur={() => {
        const parsed = read(text);
        if (parsed !== null) setText(show(parsed));
      }}
    />
  );
}

/** A day as "18.12.2026". */
export function DateField(props: FieldProps) {
  return <ParsedField {...props} placeholder="TT.MM.JJJJ" show={germanDate} read={readGermanDate} width="w-32" />;
}

/** A time of day as "09:00". */
export function TimeField(props: FieldProps) {
  return <ParsedField {...props} placeholder="HH:MM" show={(v) => v} read={readTime} width="w-20" />;
}
