import type { ButtonHTMLAttributes } from "react";

type Props = ButtonHTMLAttributes<HTMLButtonElement> & { variant?: "primary" | "secondary" };

// The two button looks; everything else is an ordinary <button>.
export function Button({ variant = "secondary", className = "", type = "button", ...rest }: Props) {
  return <button type={type} className={`btn-${variant} ${className}`.trim()} {...rest} />;
}
