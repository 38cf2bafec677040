// The shape checks of read replies: each case is a reply `data` of the wrong
// shape as the service could send it, and the value the window may rely on.
// Expected values are written out by hand from the rule: items that are not
// objects are dropped, fields of the wrong type count as missing (a duration
// or elapsed time then counts 0, a name is the empty text), records without a
// usable id are dropped, fields the tracker does not read pass unchanged.
import { describe, expect, it } from 'vitest';
import {
  toAcceptance,
  toActiveEntry,
  toNeedsTerms,
  toProjects,
  toRecentEntries,
  toSignInResult,
  toUserProfile,
} from '../../src/service/replyShapes';

const GOOD_TASK = { id: 't1', name: 'Homepage layout', priority: 'HIGH' };
const GOOD_PROJECT = {
  id: 'p1',
  name: 'Website Redesign',
  code: 'WEB',
  clientName: 'Halvorsen & Co.',
  tasks: [GOOD_TASK],
  blurScreenshots: false,
  screenshotIntervalMins: 3,
  ownerId: 'kept-as-sent',
};

type Case = [name: string, check: (data: unknown) => unknown, data: unknown, expected: unknown];

const cases: Case[] = [
  // Projects: the picker reads name, code, clientName and tasks of every item.
  ['projects: non-objects dropped, the object kept whole', toProjects, [null, 7, 'text', [GOOD_PROJECT], GOOD_PROJECT], [GOOD_PROJECT]],
  ['projects: wrong-typed fields count as missing', toProjects,
    [{ id: 'p2', name: 42, code: 7, clientName: { a: 1 }, tasks: 'text', blurScreenshots: 'yes', screenshotIntervalMins: '3' }],
    [{ id: 'p2', name: '' }]],
  ['projects: numeric ids pass unchanged; no id, an empty or object id drop the project', toProjects,
    [{ id: 0, name: 'Zero' }, { name: 'No id' }, { id: '', name: 'Empty id' }, { id: { x: 1 }, name: 'Object id' }],
    [{ id: 0, name: 'Zero' }]],
  ['projects: tasks that are not objects or have no id are dropped, wrong names are empty', toProjects,
    [{ id: 'p3', name: 'P', tasks: [null, 'x', { name: 'no id' }, { id: 't2', name: ['n'], priority: 3 }, GOOD_TASK] }],
    [{ id: 'p3', name: 'P', tasks: [{ id: 't2', name: '' }, GOOD_TASK] }]],
  ['projects: an infinite interval (1e999 in JSON) counts as missing', toProjects,
    [{ id: 'p4', name: 'P', screenshotIntervalMins: Infinity }], [{ id: 'p4', name: 'P' }]],
  ['projects: data that is not a list yields no list', toProjects, { 0: GOOD_PROJECT }, undefined],
  ['projects: null data yields no list', toProjects, null, undefined],
  ['projects: an empty list stays empty', toProjects, [], []],

  // The running entry: restored into the timer, the picker and the notes.
  ['active: a whole entry passes unchanged', toActiveEntry,
    { id: 'e1', elapsedSeconds: 90, notes: 'n', isBillable: false, project: GOOD_PROJECT, task: GOOD_TASK, startTime: 'kept' },
    { id: 'e1', elapsedSeconds: 90, notes: 'n', isBillable: false, project: GOOD_PROJECT, task: GOOD_TASK, startTime: 'kept' }],
  ['active: wrong types count as missing, elapsed time 0', toActiveEntry,
    { id: 'e2', elapsedSeconds: '90', notes: { text: 'n' }, isBillable: 'no', project: 7, task: 'text' },
    { id: 'e2', elapsedSeconds: 0 }],
  ['active: a project or task without an id is left out', toActiveEntry,
    { id: 'e3', elapsedSeconds: 5, project: { name: 'No id' }, task: { name: 'No id' } },
    { id: 'e3', elapsedSeconds: 5 }],
  ['active: no usable id means no running entry', toActiveEntry, { id: null, elapsedSeconds: 5 }, null],
  ['active: a list is no entry', toActiveEntry, [{ id: 'e4' }], null],
  ['active: a text is no entry', toActiveEntry, 'running', null],
  ['active: null stays null', toActiveEntry, null, null],

  // Recent entries: the day panel sums durations and shows notes and project names.
  ['entries: non-objects dropped', toRecentEntries, { entries: [null, 7, 'text'] }, []],
  ['entries: wrong-typed fields count as missing, a missing duration 0', toRecentEntries,
    { entries: [{ id: 'r1', notes: { a: 1 }, durationSeconds: '3600', isBillable: 1, project: { name: 5, code: 'WEB' } }] },
    [{ id: 'r1', durationSeconds: 0, project: { name: '', code: 'WEB' } }]],
  ['entries: a project that is not an object is left out; an entry without a usable id is dropped', toRecentEntries,
    { entries: [{ id: 'r2', notes: 'n', durationSeconds: 60, project: 'Website' }, { notes: 'no id', durationSeconds: 60 }, { id: [], durationSeconds: 5 }] },
    [{ id: 'r2', notes: 'n', durationSeconds: 60 }]],
  ['entries: entries that are not a list yield an empty list', toRecentEntries, { entries: { 0: { id: 'r2' } } }, []],
  ['entries: data that is a list (no entries field) yields an empty list', toRecentEntries, [{ id: 'r3', durationSeconds: 1 }], []],
  ['entries: null data yields an empty list', toRecentEntries, null, []],

  // Users: initials, the settings panel and the legal rule read these fields.
  ['user: wrong-typed fields removed, null timestamps and other fields kept', toUserProfile,
    { fullName: 12, email: ['a'], termsAcceptedAt: null, privacyAcceptedAt: 5, termsVersion: 2026.8, needsLegalAcceptance: 'no', role: 'OWNER' },
    { termsAcceptedAt: null, role: 'OWNER' }],
  ['user: a list is no user', toUserProfile, [{ fullName: 'A' }], undefined],

  // Sign-in results: stored as the session; the token and organisation address every request.
  ['sign-in: null data is no result', toSignInResult, null, undefined],
  ['sign-in: without a token no result', toSignInResult, { user: {}, activeOrganization: { id: 'o' } }, undefined],
  ['sign-in: a numeric token is no result', toSignInResult, { token: 7, user: {}, activeOrganization: { id: 'o' } }, undefined],
  ['sign-in: a user that is not an object is no result', toSignInResult, { token: 't', user: 'Amara', activeOrganization: { id: 'o' } }, undefined],
  ['sign-in: an organisation without an id is no result', toSignInResult, { token: 't', user: {}, activeOrganization: { name: 'N' } }, undefined],
  ['sign-in: a whole result passes, its user checked', toSignInResult,
    { token: 't', user: { fullName: 'Amara Okafor', email: 9 }, activeOrganization: { id: 'o', name: 'N' }, organizations: [] },
    { token: 't', user: { fullName: 'Amara Okafor' }, activeOrganization: { id: 'o', name: 'N' }, organizations: [] }],

  // The terms prompt's reply is merged into the stored user.
  ['acceptance: a text or list gives nothing to merge', toAcceptance, 'accepted', {}],
  ['acceptance: wrong-typed timestamps count as missing', toAcceptance,
    { termsAcceptedAt: 5, privacyAcceptedAt: '2026-08-01T00:00:00.000Z', fullName: {} },
    { privacyAcceptedAt: '2026-08-01T00:00:00.000Z' }],
  ['needs terms: texts kept, others left out', toNeedsTerms, { needsTerms: true, email: 'n@p.example', fullName: 3 },
    { needsTerms: true, email: 'n@p.example' }],
  ['needs terms: anything but needsTerms true is not a request for the terms', toNeedsTerms, { needsTerms: 'true' }, undefined],
];

describe('read reply shapes', () => {
  it.each(cases)('%s', (_name, check, data, expected) => {
    const before = JSON.stringify(data);
    expect(check(data)).toEqual(expected);
    // The reply itself is left as it came (it may be logged or stored by the caller).
    expect(JSON.stringify(data)).toBe(before);
  });
});
