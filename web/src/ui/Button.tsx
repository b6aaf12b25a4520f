import type { ButtonHTMLAttributes } from "react";

type Props = ButtonHTMLAttributes<HTMLButtonElement> & { variant?: "primary" | "secondary" };

const VARIANT_CLASS = { primary: "btn-primary", secondary: "btn-secondary" } as const;

// The two button looks; everything else is an ordinary <button>.
export function Button({ variant = "secondary", className = "", type = "button", ...rest }: Props) {
  return <button type={type} className={`${VARIANT_CLASS[variant]} ${className}`.trim()} {...rest} />;
}
