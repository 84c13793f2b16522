// The manual-check profiles in the settings: the built-in profiles (read only) and the reviewer's
// own ones, which can be created, changed and deleted. A profile is a name, a description and a
// choice of check steps from the master catalogue, each with its level (mandatory, recommended,
// optional); mandatory steps are in every profile and cannot be left out.
//
// The master catalogue's steps are read from the built-in profiles' details (together they list
// every step, with its default level and its group). Outcomes go to the settings screen's status
// line (the one announcement) and are shown beside the profiles as well.
import { t, tOr } from './i18n.js';
import { element, button, uniqueId } from './dom.js';
import { getJson, sendJson, request, errorText } from './api.js';

const LEVELS = ['mandatory', 'recommended', 'optional'];
const NAME_MIN = 2;
const NAME_MAX = 120;
const DESCRIPTION_MAX = 600;

const profileUrl = (id) => `/api/manual-profiles/${encodeURIComponent(id)}`;

function levelLabel(level) {
  return tOr(`manual_review.${level}`, level);
}

function categoryLabel(category) {
  return category ? tOr(`manual_profiles.categories.${category}`, category) : t('manual_profiles.no_category');
}

// Every step of the master catalogue once, in the order of the built-in profiles.
async function masterItems(summaries) {
  const builtins = summaries.filter((profile) => profile.is_builtin);
  const details = await Promise.all(builtins.map((profile) => getJson(profileUrl(profile.id))));
  const items = new Map();
  for (const detail of details) {
    for (const item of detail.items) {
      if (!items.has(item.id)) items.set(item.id, { id: item.id, title: item.title, level: item.level, category: item.category });
    }
  }
  return [...items.values()];
}

// The form for a new profile (`profile` null) or for changing one (its detail).
function profileForm(master, profile, { onSaved, onCancel, say }) {
  const form = element('form', null, 'profile-form');
  const headingId = uniqueId('profile-form-heading');
  const formHeading = element('h3', profile ? t('manual_profiles.edit_title', { name: profile.name_de }) : t('manual_profiles.new'));
  formHeading.id = headingId;
  formHeading.tabIndex = -1;
  form.setAttribute('aria-labelledby', headingId);
  form.noValidate = true;

  const problem = element('p', null, 'error');
  problem.id = uniqueId('profile-problem');
  problem.hidden = true;

  const nameId = uniqueId('profile-name');
  const nameLabel = element('label', t('manual_profiles.name'));
  nameLabel.htmlFor = nameId;
  const name = element('input');
  name.id = nameId;
  name.type = 'text';
  name.required = true;
  name.maxLength = NAME_MAX;
  name.autocomplete = 'off';
  name.value = profile?.name_de ?? '';
  const nameHelp = element('p', t('manual_profiles.name_help'), 'help');
  nameHelp.id = `${nameId}-help`;
  name.setAttribute('aria-describedby', nameHelp.id);

  const descriptionId = uniqueId('profile-description');
  const descriptionLabel = element('label', t('manual_profiles.description'));
  descriptionLabel.htmlFor = descriptionId;
  const description = element('textarea');
  description.id = descriptionId;
  description.rows = 3;
  description.maxLength = DESCRIPTION_MAX;
  description.value = profile?.description_de ?? '';

  const chosen = new Map((profile?.items ?? []).map((item) => [item.id, item.level]));
  const steps = fieldsetOf(t('manual_profiles.items'));
  steps.append(element('p', t('manual_profiles.mandatory_locked'), 'help'));
  const rows = [];
  const groups = new Map();
  for (const item of master) {
    const key = item.category ?? '';
    if (!groups.has(key)) {
      const group = fieldsetOf(categoryLabel(item.category));
      group.classList.add('profile-group');
      const list = element('ul', null, 'profile-items');
      group.append(list);
      groups.set(key, list);
      steps.append(group);
    }
    const mandatory = item.level === 'mandatory';
    const row = element('li', null, 'profile-item');
    row.dataset.itemId = item.id;
    const includeId = uniqueId('profile-item');
    const include = element('input');
    include.type = 'checkbox';
    include.id = includeId;
    include.checked = mandatory || chosen.has(item.id) || (!profile && item.level !== 'optional');
    include.disabled = mandatory;
    const label = element('label', item.title);
    label.htmlFor = includeId;
    const level = element('select');
    level.setAttribute('aria-label', t('manual_profiles.level_of', { title: item.title }));
    for (const value of mandatory ? ['mandatory'] : LEVELS) {
      const option = element('option', levelLabel(value));
      option.value = value;
      level.append(option);
    }
    level.value = mandatory ? 'mandatory' : (chosen.get(item.id) ?? item.level ?? 'recommended');
    level.disabled = mandatory || !include.checked;
    include.addEventListener('change', () => { level.disabled = !include.checked; });
    row.append(include, label, level);
    groups.get(key).append(row);
    rows.push({ item, include, level });
  }

  const save = element('button', t('manual_profiles.save'));
  save.type = 'submit';
  const cancel = button(t('common.cancel'), onCancel, 'secondary');
  form.append(formHeading, problem, nameLabel, name, nameHelp, descriptionLabel, description, steps, save, cancel);

  const refuse = (text, field) => {
    problem.textContent = text;
    problem.hidden = false;
    say(text, true);
    field?.focus();
  };
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const nameValue = name.value.trim();
    const length = Array.from(nameValue).length;
    if (length < NAME_MIN || length > NAME_MAX) {
      name.setAttribute('aria-invalid', 'true');
      refuse(t('manual_profiles.name_invalid', { min: NAME_MIN, max: NAME_MAX }), name);
      return;
    }
    name.removeAttribute('aria-invalid');
    const body = {
      name_de: nameValue,
      description_de: description.value.trim(),
      items: rows.filter((row) => row.include.checked).map((row) => ({ id: row.item.id, level: row.level.value })),
    };
    try {
      const saved = profile
        ? await sendJson('PUT', profileUrl(profile.id), body)
        : await sendJson('POST', '/api/manual-profiles', body);
      problem.hidden = true;
      await onSaved(saved);
    } catch (error) {
      refuse(t('manual_profiles.save_failed', { error: errorText(error) }), save);
    }
  });
  return { form, focus: () => name.focus() };
}

function fieldsetOf(legendText) {
  const set = element('fieldset');
  set.append(element('legend', legendText));
  return set;
}

// The profiles panel. `status(text, failed)` is the settings screen's status line;
// `onProfilesChanged(summaries)` updates the profile choice of the settings form.
export async function profilesBlock(status, onProfilesChanged) {
  const panel = element('section', null, 'panel manual-profiles');
  const headingId = 'manual-profiles-heading';
  const panelHeading = element('h2', t('manual_profiles.title'));
  panelHeading.id = headingId;
  panel.setAttribute('aria-labelledby', headingId);
  const outcome = element('p', null, 'form-note');
  outcome.hidden = true;
  const list = element('ul', null, 'profile-list');
  const formBox = element('div', null, 'profile-form-box');
  const create = button(t('manual_profiles.new'), () => openForm(null), 'secondary');
  create.id = 'profile-new';
  panel.append(panelHeading, element('p', t('manual_profiles.intro'), 'help'), outcome, list, create, formBox);

  let summaries = [];
  let master = null;

  // The outcome is announced once (status line) and shown here without being read again.
  const say = (text, failed = false) => {
    outcome.textContent = text;
    outcome.className = failed ? 'form-note error' : 'form-note';
    outcome.hidden = false;
    status(text, failed);
  };

  const closeForm = () => {
    formBox.replaceChildren();
    create.hidden = false;
  };

  async function openForm(summary) {
    try {
      master ??= await masterItems(summaries);
      const detail = summary ? await getJson(profileUrl(summary.id)) : null;
      const { form, focus } = profileForm(master, detail, {
        say,
        onCancel: () => {
          closeForm();
          (summary ? list.querySelector(`[data-profile-id="${CSS.escape(summary.id)}"] .profile-edit`) : create)?.focus();
        },
        onSaved: async (saved) => {
          closeForm();
          await reload();
          say(t('manual_profiles.saved', { name: saved.name_de }));
          list.querySelector(`[data-profile-id="${CSS.escape(saved.id)}"] .profile-name`)?.focus();
        },
      });
      create.hidden = true;
      formBox.replaceChildren(form);
      focus();
    } catch (error) {
      say(t('manual_profiles.load_failed', { error: errorText(error) }), true);
    }
  }

  function confirmDelete(item, summary, actions) {
    const question = element('p', t('manual_profiles.delete_confirm', { name: summary.name_de }), 'confirm-question');
    question.id = uniqueId('delete-question');
    const yes = button(t('common.delete'), async () => {
      try {
        await request(profileUrl(summary.id), { method: 'DELETE' });
        await reload();
        say(t('manual_profiles.deleted_named', { name: summary.name_de }));
        panelHeading.tabIndex = -1;
        panelHeading.focus();
      } catch (error) {
        say(t('manual_profiles.delete_failed', { error: errorText(error) }), true);
      }
    }, 'danger');
    yes.setAttribute('aria-describedby', question.id);
    const no = button(t('common.cancel'), () => {
      box.replaceWith(actions);
      actions.querySelector('.profile-delete')?.focus();
    }, 'secondary');
    const box = element('div', null, 'confirm');
    box.append(question, yes, no);
    actions.replaceWith(box);
    yes.focus();
  }

  function entry(summary) {
    const item = element('li', null, 'profile-entry');
    item.dataset.profileId = summary.id;
    const name = element('strong', summary.name_de, 'profile-name');
    name.tabIndex = -1;
    item.append(name, document.createTextNode(' '),
                element('span', summary.is_builtin ? t('manual_profiles.builtin') : t('manual_profiles.custom'), 'badge profile-kind'));
    item.append(element('p', t('settings.manual_profile_counts', { mandatory: summary.mandatory_count, total: summary.total_count }), 'help'));
    if (summary.description_de) item.append(element('p', summary.description_de));
    if (summary.is_builtin) {
      item.append(element('p', t('manual_profiles.read_only'), 'help'));
      return item;
    }
    const actions = element('div', null, 'profile-actions');
    const edit = button(t('common.edit'), () => openForm(summary), 'secondary profile-edit');
    edit.setAttribute('aria-label', t('manual_profiles.edit_named', { name: summary.name_de }));
    const remove = button(t('common.delete'), () => confirmDelete(item, summary, actions), 'secondary profile-delete');
    remove.setAttribute('aria-label', t('manual_profiles.delete_named', { name: summary.name_de }));
    actions.append(edit, remove);
    item.append(actions);
    return item;
  }

  async function reload() {
    summaries = await getJson('/api/manual-profiles');
    list.replaceChildren(...summaries.map(entry));
    onProfilesChanged(summaries);
  }

  try {
    await reload();
  } catch (error) {
    list.replaceChildren(element('li', t('manual_profiles.load_failed', { error: errorText(error) }), 'error'));
  }
  return panel;
}
