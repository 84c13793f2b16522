// The reviewers ("Prüfpersonen") in the settings: a list with name, organisation, e-mail and an
// optional small logo, one of them chosen as the active reviewer; reviewers can be added,
// changed and deleted (deleting asks first).
//
// The reports take the reviewer from the settings, so choosing the active reviewer (or adding,
// changing or passing on the active one) also writes the settings' reviewer name, e-mail and
// organisation, and the settings form is told so that it shows them. Outcomes go to the
// settings screen's status line (the one announcement).
import { t } from './i18n.js';
import { element, button, uniqueId, field } from './dom.js';
import { getJson, sendJson, request, errorText } from './api.js';

const NAME_MAX = 120;
const CONTACT_MAX = 200;
// The logo travels as a data address; the service keeps at most this many characters.
const LOGO_MAX_CHARS = 256000;
const LOGO_TYPES = ['image/png', 'image/jpeg'];

const reviewerUrl = (id) => `/api/reviewers/${encodeURIComponent(id)}`;

// Only data addresses of the two accepted image types are shown as images.
function isImageAddress(value) {
  return typeof value === 'string' && /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/=\s]*$/.test(value);
}

function readAsDataAddress(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}


function textInput(type, value, maxLength, autocomplete) {
  const control = element('input');
  control.id = uniqueId('reviewer-field');
  control.type = type;
  control.value = value ?? '';
  control.maxLength = maxLength;
  control.autocomplete = autocomplete;
  return control;
}

// The form for a new reviewer (`reviewer` null) or for changing one.
function reviewerForm(reviewer, { onSave, onCancel, say }) {
  const form = element('form', null, 'reviewer-form');
  const heading = element('h3', reviewer ? t('reviewers.edit_title', { name: reviewer.name }) : t('reviewers.new'));
  heading.id = uniqueId('reviewer-form-heading');
  form.setAttribute('aria-labelledby', heading.id);
  form.noValidate = true;

  const problem = element('p', null, 'error');
  problem.hidden = true;

  const name = textInput('text', reviewer?.name, NAME_MAX, 'off');
  name.required = true;
  const email = textInput('email', reviewer?.email, CONTACT_MAX, 'off');
  const organisation = textInput('text', reviewer?.organisation, CONTACT_MAX, 'off');
  const logo = element('input');
  logo.id = uniqueId('reviewer-logo');
  logo.type = 'file';
  logo.accept = LOGO_TYPES.join(',');
  const parts = [heading, problem, field(t('reviewers.name'), name, t('reviewers.name_help', { max: NAME_MAX })),
    field(t('reviewers.email'), email), field(t('reviewers.organisation'), organisation),
    field(t('reviewers.logo'), logo, t('reviewers.logo_help'))];
  let keepLogo = null;
  if (reviewer?.logo_base64) {
    keepLogo = element('input');
    keepLogo.type = 'checkbox';
    keepLogo.id = uniqueId('reviewer-logo-keep');
    keepLogo.checked = true;
    const wrap = element('div', null, 'choice');
    const label = element('label', t('reviewers.logo_keep'));
    label.htmlFor = keepLogo.id;
    wrap.append(keepLogo, label);
    parts.push(wrap);
  }
  const save = element('button', t('reviewers.save'));
  save.type = 'submit';
  const cancel = button(t('common.cancel'), onCancel, 'secondary');
  form.append(...parts, save, cancel);

  const refuse = (text, field) => {
    problem.textContent = text;
    problem.hidden = false;
    say(text, true);
    field?.setAttribute('aria-invalid', 'true');
    field?.focus();
  };

  // The logo to send: a newly chosen file, else the kept one, else none.
  async function logoValue() {
    const file = logo.files[0];
    if (!file) return keepLogo?.checked ? reviewer.logo_base64 : null;
    if (!LOGO_TYPES.includes(file.type)) throw new Error(t('reviewers.logo_wrong_type'));
    const address = await readAsDataAddress(file);
    if (!isImageAddress(address)) throw new Error(t('reviewers.logo_wrong_type'));
    if (address.length > LOGO_MAX_CHARS) {
      throw new Error(t('reviewers.logo_too_large', { max: LOGO_MAX_CHARS, size: address.length }));
    }
    return address;
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    for (const field of [name, logo]) field.removeAttribute('aria-invalid');
    const nameValue = name.value.trim();
    const length = Array.from(nameValue).length;
    if (length < 1 || length > NAME_MAX) {
      refuse(t('reviewers.name_invalid', { max: NAME_MAX }), name);
      return;
    }
    let logoBase64;
    try {
      logoBase64 = await logoValue();
    } catch (error) {
      refuse(error.message, logo);
      return;
    }
    try {
      await onSave({
        name: nameValue,
        email: email.value.trim(),
        organisation: organisation.value.trim(),
        logo_base64: logoBase64,
      });
    } catch (error) {
      refuse(t('reviewers.save_failed', { error: errorText(error) }), save);
    }
  });
  return { form, focus: () => name.focus() };
}

// The reviewers panel. `status(text, failed)` is the settings screen's status line;
// `onReviewerSettings(reviewer)` shows the reviewer the settings now hold in the settings form.
export async function reviewersBlock(status, onReviewerSettings) {
  const panel = element('section', null, 'panel reviewers');
  const panelHeading = element('h2', t('reviewers.title'));
  panelHeading.id = 'reviewers-heading';
  panelHeading.tabIndex = -1;
  panel.setAttribute('aria-labelledby', panelHeading.id);
  const outcome = element('p', null, 'form-note');
  outcome.hidden = true;
  const choice = element('fieldset', null, 'reviewer-choice');
  choice.append(element('legend', t('reviewers.active_legend')));
  const list = element('ul', null, 'reviewer-list');
  const empty = element('p', t('reviewers.none'), 'help');
  choice.append(list, empty);
  const formBox = element('div', null, 'reviewer-form-box');
  const create = button(t('reviewers.new'), () => openForm(null), 'secondary');
  create.id = 'reviewer-new';
  panel.append(panelHeading, element('p', t('reviewers.intro'), 'help'), outcome, choice, create, formBox);

  let registry = { reviewers: [], active_id: null };

  // The outcome is announced once (status line) and shown here without being read again.
  const say = (text, failed = false) => {
    outcome.textContent = text;
    outcome.className = failed ? 'form-note error' : 'form-note';
    outcome.hidden = false;
    status(text, failed);
  };

  const activeOf = (answer) => answer.reviewers.find((r) => r.id === answer.active_id) ?? null;

  // The reports read the reviewer from the settings: write the active one there.
  async function writeSettings(reviewer) {
    await sendJson('PUT', '/api/settings', {
      reviewer_name: reviewer.name,
      reviewer_email: reviewer.email,
      reviewer_organization: reviewer.organisation,
    });
    onReviewerSettings(reviewer);
  }

  // Shows the new list; when the active reviewer is a different one or was changed, the
  // settings follow. Returns whether they did.
  async function show(answer) {
    const before = activeOf(registry);
    registry = answer;
    render();
    const now = activeOf(answer);
    if (!now || JSON.stringify(now) === JSON.stringify(before)) return false;
    await writeSettings(now);
    return true;
  }

  const focusEntry = (id, selector) =>
    list.querySelector(`[data-reviewer-id="${CSS.escape(id)}"] ${selector}`)?.focus();

  const closeForm = () => {
    formBox.replaceChildren();
    create.hidden = false;
  };

  function openForm(reviewer) {
    const { form, focus } = reviewerForm(reviewer, {
      say,
      onCancel: () => {
        closeForm();
        if (reviewer) focusEntry(reviewer.id, '.reviewer-edit');
        else create.focus();
      },
      onSave: async (body) => {
        const answer = reviewer
          ? await sendJson('PUT', reviewerUrl(reviewer.id), body)
          : await sendJson('POST', '/api/reviewers', body);
        // A new reviewer is the last one of the list; a changed one moves there too.
        const saved = answer.reviewers[answer.reviewers.length - 1];
        closeForm();
        const synced = await show(answer);
        say(t(synced ? 'reviewers.saved_active' : 'reviewers.saved', { name: saved.name }));
        focusEntry(saved.id, 'input[type="radio"]');
      },
    });
    create.hidden = true;
    formBox.replaceChildren(form);
    focus();
  }

  async function choose(reviewer) {
    try {
      const answer = await sendJson('PUT', '/api/reviewers/active', { active_id: reviewer.id });
      await show(answer);
      say(t('reviewers.activated', { name: reviewer.name }));
      focusEntry(reviewer.id, 'input[type="radio"]');
    } catch (error) {
      render();
      say(t('reviewers.activate_failed', { error: errorText(error) }), true);
    }
  }

  function confirmDelete(reviewer, actions) {
    const question = element('p', t('reviewers.delete_confirm', { name: reviewer.name }), 'confirm-question');
    question.id = uniqueId('reviewer-delete-question');
    const box = element('div', null, 'confirm');
    const yes = button(t('common.delete'), async () => {
      try {
        const answer = await request(reviewerUrl(reviewer.id), { method: 'DELETE' });
        const synced = await show(answer);
        const next = activeOf(answer);
        say(synced && next
          ? t('reviewers.deleted_passed', { name: reviewer.name, next: next.name })
          : t('reviewers.deleted', { name: reviewer.name }));
        panelHeading.focus();
      } catch (error) {
        say(t('reviewers.delete_failed', { error: errorText(error) }), true);
      }
    }, 'danger');
    yes.setAttribute('aria-describedby', question.id);
    const no = button(t('common.cancel'), () => {
      box.replaceWith(actions);
      actions.querySelector('.reviewer-delete')?.focus();
    }, 'secondary');
    box.append(question, yes, no);
    actions.replaceWith(box);
    yes.focus();
  }

  function entry(reviewer) {
    const active = reviewer.id === registry.active_id;
    const item = element('li', null, active ? 'reviewer-entry active' : 'reviewer-entry');
    item.dataset.reviewerId = reviewer.id;
    const radio = element('input');
    radio.type = 'radio';
    radio.name = 'active-reviewer';
    radio.id = uniqueId('reviewer-active');
    radio.value = reviewer.id;
    radio.checked = active;
    radio.addEventListener('change', () => { if (radio.checked) choose(reviewer); });
    const label = element('label', null, 'reviewer-name');
    label.htmlFor = radio.id;
    label.append(element('strong', reviewer.name));
    if (active) label.append(document.createTextNode(' '), element('span', t('reviewers.active_badge'), 'badge'));
    const details = [reviewer.organisation, reviewer.email].filter(Boolean).join(' · ');
    const head = element('div', null, 'choice');
    head.append(radio, label);
    item.append(head);
    if (details) {
      const detailsText = element('p', details, 'help');
      detailsText.id = uniqueId('reviewer-details');
      radio.setAttribute('aria-describedby', detailsText.id);
      item.append(detailsText);
    }
    if (isImageAddress(reviewer.logo_base64)) {
      const image = element('img', null, 'reviewer-logo');
      image.src = reviewer.logo_base64;
      image.alt = t('reviewers.logo_of', { name: reviewer.name });
      item.append(image);
    }
    const actions = element('div', null, 'reviewer-actions');
    const edit = button(t('common.edit'), () => openForm(reviewer), 'secondary reviewer-edit');
    edit.setAttribute('aria-label', t('reviewers.edit_named', { name: reviewer.name }));
    const remove = button(t('common.delete'), () => confirmDelete(reviewer, actions), 'secondary reviewer-delete');
    remove.setAttribute('aria-label', t('reviewers.delete_named', { name: reviewer.name }));
    actions.append(edit, remove);
    item.append(actions);
    return item;
  }

  function render() {
    list.replaceChildren(...registry.reviewers.map(entry));
    empty.hidden = registry.reviewers.length > 0;
  }

  try {
    registry = await getJson('/api/reviewers');
    render();
  } catch (error) {
    list.replaceChildren(element('li', t('reviewers.load_failed', { error: errorText(error) }), 'error'));
    empty.hidden = true;
  }
  return panel;
}
