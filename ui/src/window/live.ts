// Values of the window's state that change every second (the session clock,
// the native counters), read by the few elements that show them. The rest
// of the window subscribes to a view of the state that leaves them out, so a
// second of the clock renders the clock's text and nothing else.
import { useRef, useSyncExternalStore } from 'react';
import { sameRecord } from './records';

export interface Live<T> {
  subscribe(listener: () => void): () => void;
  get(): T;
}

interface Source<S> {
  subscribe(listener: () => void): () => void;
  getState(): S;
}

/** One value drawn from `source`; `select` must return a primitive or a part of the state as it is. */
export function liveSlice<S, T>(source: Source<S>, select: (state: S) => T): Live<T> {
  return { subscribe: source.subscribe, get: () => select(source.getState()) };
}

/** The value of `live`, or the part of it `select` picks: a render follows only a change of that. */
export function useLive<T, U = T>(live: Live<T>, select?: (value: T) => U): U {
  return useSyncExternalStore(live.subscribe, () => (select ? select(live.get()) : (live.get() as unknown as U)));
}

/**
 * The state of `source`, kept as the same object for as long as it differs
 * from the last one returned only in `ignored` keys: a change of those alone
 * renders nothing.
 */
export function useStateWithout<S extends object>(source: Source<S>, ignored: readonly (keyof S)[]): S {
  const last = useRef<S | null>(null);
  const getSnapshot = () => {
    const next = source.getState();
    const prev = last.current;
    if (prev !== null && sameRecord(prev, next, ignored)) return prev;
    last.current = next;
    return next;
  };
  return useSyncExternalStore(source.subscribe, getSnapshot);
}
