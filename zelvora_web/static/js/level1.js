// The reviewer's level-1 documentation of one check: per manual check step its status, a comment
// and the status of each of its sub-aspects, plus free audit notes for the whole check. The
// service keeps no ticks: the interface holds them in the browser's storage under the check id,
// so that they survive a reload and a restart of the service (the desktop window keeps its web
// data), and the report requests carry them along (`level1Documentation`).
//
// Stored form (one JSON text per check):
//   { version: 1, audit_notes, steps: [{ id, title, sub_aspects: [{ id, title }] }],
//     records: { <step id>: { title, status, comment, sub_aspects: { <sub-aspect id>: status } } } }
// `steps` are the check's level-1 steps as the findings screen last showed them, in their order;
// `records` what the reviewer has entered. A status is "passed", "failed", "not_applicable", or
// empty for a step that is still open.

const STORAGE_PREFIX = 'zelvora.level1.';
const VERSION = 1;
export const STATUSES = ['passed', 'failed', 'not_applicable'];

// The limits of the report request records: longer texts would be refused as a whole.
const TITLE_MAX = 300;
const COMMENT_MAX = 2000;
const NOTES_MAX = 5000;

// Storage can be switched off or full; the documentation then lives for this page only.
const inMemory = new Map();

function clip(text, max) {
  const value = typeof text === 'string' ? text : '';
  const chars = Array.from(value);
  return chars.length > max ? chars.slice(0, max).join('') : value;
}

function cleanStatus(status) {
  return STATUSES.includes(status) ? status : '';
}

function storageKey(checkId) {
  return `${STORAGE_PREFIX}${checkId}`;
}

function emptyDocument() {
  return { version: VERSION, audit_notes: '', steps: [], records: {} };
}

// A stored document read defensively: anything of the wrong type becomes its empty form.
function normalise(raw) {
  const doc = emptyDocument();
  if (!raw || typeof raw !== 'object') return doc;
  doc.audit_notes = clip(raw.audit_notes, NOTES_MAX);
  if (Array.isArray(raw.steps)) {
    for (const step of raw.steps) {
      if (!step || typeof step.id !== 'string' || !step.id) continue;
      doc.steps.push({
        id: step.id,
        title: clip(step.title, TITLE_MAX),
        sub_aspects: (Array.isArray(step.sub_aspects) ? step.sub_aspects : [])
          .filter((sub) => sub && typeof sub.id === 'string' && sub.id)
          .map((sub) => ({ id: sub.id, title: clip(sub.title, TITLE_MAX) })),
      });
    }
  }
  if (raw.records && typeof raw.records === 'object') {
    for (const [id, record] of Object.entries(raw.records)) {
      if (!record || typeof record !== 'object') continue;
      const subs = {};
      if (record.sub_aspects && typeof record.sub_aspects === 'object') {
        for (const [subId, status] of Object.entries(record.sub_aspects)) {
          if (cleanStatus(status)) subs[subId] = status;
        }
      }
      doc.records[id] = {
        title: clip(record.title, TITLE_MAX),
        status: cleanStatus(record.status),
        comment: clip(record.comment, COMMENT_MAX),
        sub_aspects: subs,
      };
    }
  }
  return doc;
}

function load(checkId) {
  if (inMemory.has(checkId)) return inMemory.get(checkId);
  let raw = null;
  try {
    raw = JSON.parse(localStorage.getItem(storageKey(checkId)) ?? 'null');
  } catch {
    raw = null;
  }
  return normalise(raw);
}

function save(checkId, doc) {
  try {
    localStorage.setItem(storageKey(checkId), JSON.stringify(doc));
    inMemory.delete(checkId);
  } catch {
    inMemory.set(checkId, doc);
  }
}

function recordOf(doc, stepId) {
  doc.records[stepId] ??= { title: '', status: '', comment: '', sub_aspects: {} };
  return doc.records[stepId];
}

// The check's level-1 steps as shown now (the cards of the section "level_1"); kept so that the
// documentation lists every step, also those not yet touched, without the findings at hand.
export function rememberSteps(checkId, cards) {
  const doc = load(checkId);
  const steps = cards.map((card) => ({
    id: card.id,
    title: clip(card.title, TITLE_MAX),
    sub_aspects: (card.sub_aspects ?? []).filter((sub) => sub && sub.id)
      .map((sub) => ({ id: String(sub.id), title: clip(sub.title_de ?? '', TITLE_MAX) })),
  }));
  if (JSON.stringify(steps) === JSON.stringify(doc.steps)) return;
  doc.steps = steps;
  save(checkId, doc);
}

// What the reviewer has entered for one step: { status, comment, sub_aspects: {id: status} }.
export function stepRecord(checkId, stepId) {
  const record = load(checkId).records[stepId];
  return {
    status: record?.status ?? '',
    comment: record?.comment ?? '',
    sub_aspects: { ...(record?.sub_aspects ?? {}) },
  };
}

export function setStepStatus(checkId, step, status) {
  const doc = load(checkId);
  const record = recordOf(doc, step.id);
  record.title = clip(step.title, TITLE_MAX);
  record.status = cleanStatus(status);
  save(checkId, doc);
}

export function setStepComment(checkId, step, comment) {
  const doc = load(checkId);
  const record = recordOf(doc, step.id);
  record.title = clip(step.title, TITLE_MAX);
  record.comment = clip(comment, COMMENT_MAX);
  save(checkId, doc);
}

export function setSubAspectStatus(checkId, step, subId, status) {
  const doc = load(checkId);
  const record = recordOf(doc, step.id);
  record.title = clip(step.title, TITLE_MAX);
  if (cleanStatus(status)) record.sub_aspects[subId] = status;
  else delete record.sub_aspects[subId];
  save(checkId, doc);
}

export function auditNotes(checkId) {
  return load(checkId).audit_notes;
}

export function setAuditNotes(checkId, text) {
  const doc = load(checkId);
  doc.audit_notes = clip(text, NOTES_MAX);
  save(checkId, doc);
}

// How many of the given steps have a status (passed, failed or not applicable).
export function level1Progress(checkId, stepIds) {
  const { records } = load(checkId);
  const done = stepIds.filter((id) => cleanStatus(records[id]?.status)).length;
  return { done, total: stepIds.length };
}

// The level-1 documentation of a check in the shape of the report requests:
// { audit_notes, manual_checks: [{ id, title, status, comment, sub_aspects: [{ id, title, status }] }] }.
// Every step the findings screen last showed is listed in its order (an open one with empty
// status); without a remembered list, the steps the reviewer has entered something for.
export function level1Documentation(checkId) {
  const doc = load(checkId);
  const steps = doc.steps.length
    ? doc.steps
    : Object.entries(doc.records).map(([id, record]) => ({
      id,
      title: record.title,
      sub_aspects: Object.keys(record.sub_aspects).map((subId) => ({ id: subId, title: '' })),
    }));
  return {
    audit_notes: doc.audit_notes.trim(),
    manual_checks: steps.map((step) => {
      const record = doc.records[step.id];
      return {
        id: step.id,
        title: step.title || record?.title || '',
        status: record?.status ?? '',
        comment: record?.comment ?? '',
        sub_aspects: step.sub_aspects.map((sub) => ({
          id: sub.id,
          title: sub.title,
          status: cleanStatus(record?.sub_aspects?.[sub.id]),
        })),
      };
    }),
  };
}
