// Interface texts: loaded from the service in the chosen language; a key without a text shows
// as its key path, so a missing translation is visible rather than silent.

let strings = {};
let language = 'de';

export function currentLanguage() {
  return language;
}

export function setTexts(lang, texts) {
  language = lang || 'de';
  strings = texts && typeof texts === 'object' ? texts : {};
  document.documentElement.lang = language;
}

// t('findings.locations_many', { n: 3 }) → "3 Fundstellen"
export function t(key, vars) {
  let value = strings;
  for (const part of key.split('.')) {
    value = value && typeof value === 'object' ? value[part] : undefined;
  }
  let text = typeof value === 'string' || typeof value === 'number' ? String(value) : key;
  if (vars) {
    for (const [name, replacement] of Object.entries(vars)) {
      text = text.split(`{${name}}`).join(String(replacement));
    }
  }
  return text;
}

// Texts written into the page itself: data-i18n (content), data-i18n-aria-label,
// data-i18n-placeholder. The German text in the page stays when the texts could not be loaded.
export function applyTexts(root = document) {
  if (!Object.keys(strings).length) return;
  for (const node of root.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of root.querySelectorAll('[data-i18n-aria-label]')) {
    node.setAttribute('aria-label', t(node.dataset.i18nAriaLabel));
  }
  for (const node of root.querySelectorAll('[data-i18n-placeholder]')) {
    node.setAttribute('placeholder', t(node.dataset.i18nPlaceholder));
  }
}

// The text of the key, or the fallback when the key has no text.
export function tOr(key, fallback) {
  const text = t(key);
  return text === key ? fallback : text;
}
