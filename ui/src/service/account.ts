// The account records are made under: the stored user's id and the active
// organisation's id. Records made while signed in carry both; a flush sends
// only the records of the account signed in at that moment.

import { KEY_ORG, KEY_USER, type KeyValueStore } from './apiClient';
import type { Owner } from './recordStore';

function idOf(raw: string | null): string | null {
  if (raw === null) return null;
  try {
    const parsed = JSON.parse(raw) as { id?: unknown } | null;
    const id = parsed && typeof parsed === 'object' ? parsed.id : undefined;
    return (typeof id === 'string' && id !== '') || typeof id === 'number' ? String(id) : null;
  } catch {
    return null;
  }
}

/** The signed-in account from "auth_user" and "auth_org", or null when either id is missing. */
export function storedAccount(store: Pick<KeyValueStore, 'getItem'>): Owner | null {
  const userId = idOf(store.getItem(KEY_USER));
  const orgId = idOf(store.getItem(KEY_ORG));
  return userId !== null && orgId !== null ? { userId, orgId } : null;
}
