// A picture the core sends as SVG text (the relay's QR codes) goes in as an <img> from a
// data address: it is never parsed into the page as markup, so nothing in it can run.
export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function SvgPicture({ svg, alt, className }: { svg: string; alt: string; className?: string }) {
  return <img src={svgDataUrl(svg)} alt={alt} className={className} draggable={false} />;
}
