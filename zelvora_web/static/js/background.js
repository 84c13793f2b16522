// The work that goes on after the analysis: the extra checks and the full texts of the tag tree.
// Both endpoints are polled until the work is merged into the report; the extra checks' findings
// are shown as they arrive, with a progress bar for the rest. A service that does not answer
// (a restart) shows "Status unbekannt" and polling goes on: the restarted service starts the
// work again at the next poll.
import { t, tOr } from './i18n.js';
import { element, announce } from './dom.js';
import { getJson, checkUrl, serviceAway } from './api.js';

const POLL_MS = 1500;

let watcher = null;

function statusText(check) {
  if (check.status === 'pending') return t('background.status_pending');
  if (check.status === 'error') {
    return t('background.status_error', { reason: check.error || t('background.no_reason') });
  }
  if (!check.fail_count) return t('background.status_none');
  return check.fail_count === 1 ? t('background.status_one') : t('background.status_many', { n: check.fail_count });
}

function renderCheck(check) {
  const item = element('li', null, `extra-check ${check.status}`);
  const label = `${check.title}: ${statusText(check)}`;
  if (!check.findings.length) {
    item.append(element('span', label));
    return item;
  }
  const details = element('details');
  details.append(element('summary', label));
  const list = element('ul', null, 'places');
  for (const finding of check.findings) {
    const page = finding.page != null ? t('common.page_n', { n: finding.page }) : t('findings.no_page');
    list.append(element('li', finding.detail ? `${page} – ${finding.detail}` : page));
  }
  details.append(list);
  item.append(details);
  return item;
}

// The panel of the extra checks in its current state (`extras` null: not known yet).
function renderExtras(box, state) {
  box.replaceChildren();
  box.append(element('h2', t('background.title')));
  const { extras, unknown } = state;
  if (unknown) {
    box.append(element('p', `${tOr('phases.unknown', 'Status unbekannt')} – ${t('background.unreachable')}`, 'help'));
  }
  if (!extras) {
    if (!unknown) box.append(element('p', t('common.loading')));
    return;
  }
  const total = extras.checks.length;
  if (!total) {
    box.append(element('p', t('background.none_enabled'), 'help'));
    return;
  }
  const done = total - (extras.pending ?? 0);
  const progress = element('progress');
  progress.max = total;
  progress.value = done;
  progress.id = 'extras-progress';
  const label = element('label', t('background.progress', { done, total }));
  label.htmlFor = progress.id;
  box.append(label, progress);
  const list = element('ul', null, 'extra-checks');
  for (const check of extras.checks) list.append(renderCheck(check));
  box.append(list);
}

function renderTexts(box, state) {
  const texts = state.texts;
  box.replaceChildren();
  if (!texts || !texts.needed) return;
  if (!texts.complete) box.append(element('p', t('progress.texts_running'), 'help'));
  else if (texts.error) box.append(element('p', t('background.texts_failed', { error: texts.error }), 'help'));
}

// Starts following a check's background work (a previous watch ends). `views` names the boxes
// to fill and what to reload once the full texts (`onTextsComplete`) or the extra checks'
// findings (`onExtrasMerged`) are in the report.
export function watchBackground(checkId, views) {
  if (watcher && watcher.checkId === checkId) {
    watcher.views = views;
    watcher.render();
    return;
  }
  watcher?.stop();
  const state = { extras: null, texts: null, unknown: false };
  let timer = null;
  let stopped = false;
  const current = {
    checkId,
    views,
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
    render() {
      if (current.views.extrasBox) renderExtras(current.views.extrasBox(), state);
      for (const box of current.views.textBoxes?.() ?? []) renderTexts(box, state);
    },
  };
  watcher = current;
  const extrasDone = () => state.extras && state.extras.complete && state.extras.merged;
  const textsDone = () => state.texts && (state.texts.complete || !state.texts.needed) && !state.texts.pending;
  const poll = async () => {
    if (stopped) return;
    // Said once the work ends while the reader waits (not for work that was over already).
    const wasRunning = Boolean(state.extras && !state.extras.complete);
    // Merged while the reader is here (not before): the findings then gain the extra checks' cards.
    const wasUnmerged = Boolean(state.extras && !extrasDone());
    const textsWereDone = textsDone();
    try {
      const [extras, texts] = await Promise.all([
        extrasDone() ? state.extras : getJson(checkUrl(checkId, 'extras'), 'check'),
        textsDone() ? state.texts : getJson(checkUrl(checkId, 'structure-text'), 'check'),
      ]);
      state.extras = extras;
      state.texts = texts;
      state.unknown = false;
    } catch (error) {
      if (!serviceAway(error)) { // the check is gone: its screen says so
        current.stop();
        current.views.extrasBox?.().replaceChildren();
        return;
      }
      state.unknown = true; // the service is restarting: the work starts again once it answers
    }
    if (stopped) return;
    current.render();
    if (wasRunning && state.extras?.complete && state.extras.checks.length) {
      const found = state.extras.checks.reduce((sum, check) => sum + (check.fail_count || 0), 0);
      announce(t('background.extras_done', { n: found }));
    }
    if (wasUnmerged && extrasDone()) current.views.onExtrasMerged?.();
    if (!textsWereDone && textsDone() && state.texts.needed && state.texts.complete) {
      current.views.onTextsComplete?.();
    }
    if (extrasDone() && textsDone()) return;
    timer = setTimeout(poll, POLL_MS);
  };
  current.render();
  poll();
}
