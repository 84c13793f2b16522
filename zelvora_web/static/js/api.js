// Calls to the local service. Every failure becomes an ApiError whose message is meant for the
// reader: an unreachable service, an unknown check and a refused request each have their own.
// The service's own refusal details are never shown: they are terse and technical, and the
// interface's texts say the same in the reader's language.
import { t, tOr } from './i18n.js';

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// refusals: "check" for the endpoints of one check (404: the check or its report is gone, 400:
// an invalid id), or a map from status to the text to show; any other refusal is named by its
// status.
export async function request(url, options = {}, refusals = null) {
  let response;
  try {
    response = await fetch(url, options);
  } catch {
    throw new ApiError(tOr('errors.service_unreachable', 'Der lokale Prüfdienst antwortet nicht. Bitte ZelvoraPDF neu starten.'), 0);
  }
  const type = response.headers.get('Content-Type') || '';
  const body = type.includes('json') ? await response.json().catch(() => null) : null;
  if (response.ok) return body ?? response;
  const texts = refusals === 'check'
    ? { 400: t('errors.invalid_check_id'), 404: t('errors.check_not_found') }
    : (refusals ?? {});
  throw new ApiError(texts[response.status] ?? t('errors.request_failed', { status: response.status }), response.status);
}

export function getJson(url, kind) {
  return request(url, {}, kind);
}

export function sendJson(method, url, body, kind) {
  return request(url, { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }, kind);
}

export function checkUrl(checkId, rest) {
  return `/api/checks/${encodeURIComponent(checkId)}/${rest}`;
}
