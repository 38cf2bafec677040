// Links to the service's site pages. A click never navigates the window: it
// hands the page to `onOpenPage`, which opens it in the browser.
import type { ReactNode } from 'react';

export type SitePage = 'help' | 'developers' | 'terms' | 'privacy';

export interface PageLinkProps {
  page: SitePage;
  onOpenPage(page: SitePage): void;
  className: string;
  children: ReactNode;
}

/** One link to a site page. */
export function PageLink({ page, onOpenPage, className, children }: PageLinkProps) {
  return (
    <a
      href="#"
      data-page={page}
      onClick={(e) => {
        e.preventDefault();
        onOpenPage(page);
      }}
      className={className}
    >
      {children}
    </a>
  );
}

export interface LinkRowProps {
  links: ReadonlyArray<readonly [label: string, page: SitePage]>;
  onOpenPage(page: SitePage): void;
  className?: string;
}

/** A centred, wrapping row of links to site pages. */
export function LinkRow({ links, onOpenPage, className = '' }: LinkRowProps) {
  return (
    <nav className={`flex flex-wrap items-center justify-center gap-x-3 gap-y-1 text-[11px] ${className}`}>
      {links.map(([label, page]) => (
        <PageLink
          key={page}
          page={page}
          onOpenPage={onOpenPage}
          className="text-zinc-400 underline-offset-2 hover:text-zinc-200 hover:underline"
        >
          {label}
        </PageLink>
      ))}
    </nav>
  );
}
