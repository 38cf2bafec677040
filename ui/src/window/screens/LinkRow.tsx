// A row of links to the service's site pages. A click never navigates the
// window: it hands the page to `onOpenPage`, which opens it in the browser.
export type SitePage = 'help' | 'developers' | 'terms' | 'privacy';

export interface LinkRowProps {
  links: ReadonlyArray<readonly [label: string, page: SitePage]>;
  onOpenPage(page: SitePage): void;
  className?: string;
}

export function LinkRow({ links, onOpenPage, className = '' }: LinkRowProps) {
  return (
    <nav className={`flex flex-wrap items-center justify-center gap-x-3 gap-y-1 text-[11px] ${className}`}>
      {links.map(([label, page]) => (
        <a
          key={page}
          href="#"
          data-page={page}
          onClick={(e) => {
            e.preventDefault();
            onOpenPage(page);
          }}
          className="text-zinc-500 underline-offset-2 hover:text-zinc-200 hover:underline"
        >
          {label}
        </a>
      ))}
    </nav>
  );
}
