// Calls to the local service. Every failure becomes an ApiError whose message is meant for the
// reader: an unreachable service, an unknown check and a refused request each have their own.
// The service's own refusal text travels along as `detail`: screens where the reader needs the
// precise reason (a refused profile or logo, say) show it; the others keep to their own words.
import { t, tOr } from './i18n.js';

export class ApiError extends Error {
  constructor(message, status, detail = '') {
    super(message);
    this.status = status;
    this.detail = detail;
  }
}

// The refusal's `detail` as one line of text: a plain text as it is, a record with a `message`
// by that message, a list of field errors as "field: message" joined by "; ".
export function detailText(body) {
  const detail = body && typeof body === 'object' ? body.detail : null;
  if (typeof detail === 'string') return detail.trim();
  if (Array.isArray(detail)) {
    return detail.map((entry) => {
      if (!entry || typeof entry !== 'object') return String(entry);
      const where = Array.isArray(entry.loc) ? entry.loc.filter((part) => part !== 'body').join('.') : '';
      return where && entry.msg ? `${where}: ${entry.msg}` : String(entry.msg ?? '');
    }).filter(Boolean).join('; ');
  }
  if (detail && typeof detail === 'object' && typeof detail.message === 'string') return detail.message.trim();
  return '';
}

// What to tell the reader about a failed request: the service's own reason when it gave one,
// else the interface's text.
export function errorText(error) {
  return error instanceof ApiError && error.detail ? error.detail : error.message;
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
  throw new ApiError(texts[response.status] ?? t('errors.request_failed', { status: response.status }), response.status,
                     detailText(body));
}

// The service is away (restarting or stopping): no answer, or its answer while it stops.
export function serviceAway(error) {
  return error?.status === 0 || error?.status === 503;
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
