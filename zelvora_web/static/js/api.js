// Calls to the local service. Every failure becomes an ApiError whose message is meant for the
// reader: an unreachable service, an unknown check and a refused request each have their own.
import { t, tOr } from './i18n.js';

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

function detailText(body) {
  const detail = body && body.detail;
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    return detail.map((d) => (d && d.msg ? `${(d.loc || []).slice(1).join('.')}: ${d.msg}` : JSON.stringify(d))).join('; ');
  }
  if (detail && typeof detail === 'object') return detail.message || detail.code || JSON.stringify(detail);
  return null;
}

// kind "check": 404 means the check (or its report) is gone, 400 an invalid id.
export async function request(url, options = {}, kind = null) {
  let response;
  try {
    response = await fetch(url, options);
  } catch {
    throw new ApiError(tOr('errors.service_unreachable', 'Der lokale Prüfdienst antwortet nicht. Bitte ZelvoraPDF neu starten.'), 0);
  }
  const type = response.headers.get('Content-Type') || '';
  const body = type.includes('json') ? await response.json().catch(() => null) : null;
  if (response.ok) return body ?? response;
  if (kind === 'check' && response.status === 404) throw new ApiError(t('errors.check_not_found'), 404);
  if (kind === 'check' && response.status === 400) throw new ApiError(t('errors.invalid_check_id'), 400);
  const detail = detailText(body);
  throw new ApiError(detail ? t('errors.with_detail', { detail }) : t('errors.request_failed', { status: response.status }), response.status);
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
