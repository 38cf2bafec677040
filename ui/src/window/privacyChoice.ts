// The user's privacy-mode choice, kept per account across restarts as the
// theme is. Only the user's own changes (the settings box, the preview's
// blur button) are kept: a project that blurs its screenshots still turns
// privacy mode on when it is selected, without changing the stored choice.
//
// One LocalStore key per account, "desktop_privacy_mode:" + user id + "@" +
// organisation id, holding "on" or "off"; no key means off.

import type { KeyValueStore } from '../service/apiClient';
import type { Owner } from '../service/recordStore';

export const PRIVACY_KEY_PREFIX = 'desktop_privacy_mode:';

export function privacyKey(owner: Owner): string {
  return PRIVACY_KEY_PREFIX + owner.userId + '@' + owner.orgId;
}

/** The account's stored choice; off when nobody is signed in or nothing was stored. */
export function readPrivacyChoice(store: Pick<KeyValueStore, 'getItem'>, owner: Owner | null): boolean {
  return owner !== null && store.getItem(privacyKey(owner)) === 'on';
}

/** Stores the account's choice; resolves false when the store refused it (or nobody is signed in). */
export function storePrivacyChoice(store: KeyValueStore, owner: Owner | null, on: boolean): Promise<boolean> {
  if (owner === null) return Promise.resolve(false);
  return store.setItem(privacyKey(owner), on ? 'on' : 'off');
}
