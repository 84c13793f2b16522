// The settings screen: level profile, structure profile, manual-check profile, contrast check,
// reviewer, report logo and language. Saved together; the outcome is announced. Below the form:
// the reviewers (choosing one writes the form's reviewer fields), the report logo (upload and
// removal) and the management of the custom manual-check profiles.
// Every outcome, also a refusal with the service's reason, goes to the screen's one status line.
import { t, tOr } from './i18n.js';
import { element, button, field } from './dom.js';
import { getJson, sendJson, request, errorText } from './api.js';
import { profilesBlock } from './manual_profiles.js';
import { reviewersBlock } from './reviewers.js';


function select(id, options, value) {
  const control = element('select');
  control.id = id;
  for (const [optionValue, text] of options) {
    const option = element('option', text);
    option.value = optionValue;
    option.selected = optionValue === value;
    control.append(option);
  }
  return control;
}

function input(id, type, value) {
  const control = element('input');
  control.id = id;
  control.type = type;
  control.value = value ?? '';
  return control;
}

function fieldset(legendText) {
  const set = element('fieldset');
  set.append(element('legend', legendText));
  return set;
}

// The extra checks: two groups that mirror the outside checker's tabs (a group switch sets all
// its members) and the switches that can be set one by one.
const PDFUA_GROUP = ['extra_figure_placement_enabled', 'extra_figure_with_substructure_enabled',
  'extra_l_in_p_enabled', 'extra_span_in_caption_enabled', 'extra_container_in_link_enabled',
  'extra_link_placement_enabled'];
const QUALITY_GROUP = ['extra_intra_doc_destinations_enabled', 'extra_note_reference_linking_enabled',
  'extra_annotation_contents_check_enabled', 'extra_toci_without_link_enabled',
  'extra_tagged_content_out_of_bounds_enabled', 'extra_toci_link_target_enabled'];
const SINGLE_FLAGS = ['extra_intra_doc_destinations_enabled', 'extra_note_reference_linking_enabled',
  'extra_annotation_contents_check_enabled', 'extra_duplicate_mcid_enabled',
  'extra_content_stream_syntax_enabled', 'extra_form_color_without_cs_enabled',
  'extra_mcid_reference_without_content_enabled'];
const OWN_FLAGS = SINGLE_FLAGS.filter((flag) => !QUALITY_GROUP.includes(flag));

function flagLabel(flag) {
  const name = flag.replace(/_enabled$/, '').replace(/_check$/, '');
  return t(`settings.${name}`);
}

function checkbox(id, labelText, checked, className = 'choice') {
  const control = input(id, 'checkbox');
  control.checked = Boolean(checked);
  const wrap = element('div', null, className);
  const label = element('label', labelText);
  label.htmlFor = id;
  wrap.append(control, label);
  return { control, wrap };
}

function extrasBlock(settings) {
  const set = fieldset(t('settings.extra_checks'));
  const help = element('p', t('settings.extra_checks_help'), 'help');
  help.id = 'extra-checks-help';
  set.append(help);
  const switches = {};
  const groups = {};
  const group = (key, titleKey, members) => {
    const box = fieldset(t(titleKey));
    const head = checkbox(`group-${key}`, t('settings.group_switch'), settings[key], 'choice group-switch');
    head.control.setAttribute('aria-describedby', help.id);
    groups[key] = { control: head.control, initial: Boolean(settings[key]) };
    box.append(head.wrap);
    const list = element('div', null, 'group-members');
    for (const flag of members) {
      // Members that can be switched one by one stay editable; the others follow the group.
      const own = SINGLE_FLAGS.includes(flag);
      const item = checkbox(`flag-${flag}`, flagLabel(flag), settings[flag]);
      item.control.disabled = !own;
      if (own) switches[flag] = item.control;
      list.append(item.wrap);
    }
    head.control.addEventListener('change', () => {
      for (const control of list.querySelectorAll('input')) control.checked = head.control.checked;
    });
    box.append(list);
    set.append(box);
  };
  group('dach_pdfua_warnings_enabled', 'settings.group_pdfua', PDFUA_GROUP);
  group('dach_quality_warnings_enabled', 'settings.group_quality', QUALITY_GROUP);
  for (const flag of OWN_FLAGS) {
    const item = checkbox(`flag-${flag}`, flagLabel(flag), settings[flag]);
    switches[flag] = item.control;
    set.append(item.wrap);
  }
  return {
    set,
    // The group switches the reader changed (a group sets all its members).
    groupValues() {
      const values = {};
      for (const [key, { control, initial }] of Object.entries(groups)) {
        if (control.checked !== initial) values[key] = control.checked;
      }
      return values;
    },
    singleValues() {
      return Object.fromEntries(Object.entries(switches).map(([flag, control]) => [flag, control.checked]));
    },
  };
}

function logoBlock(settings, status) {
  const set = fieldset(t('settings.logo'));
  const current = element('div', null, 'logo-current');
  const file = input('logo-input', 'file');
  file.accept = 'image/png,image/jpeg';
  // Removing sends an empty file name: the service deletes the stored file with it.
  const remove = async () => {
    try {
      const answer = await sendJson('PUT', '/api/settings', { logo_filename: '' });
      showCurrent(answer.logo_filename);
      status(t('settings.logo_removed'));
      file.focus();
    } catch (error) {
      status(t('settings.logo_remove_failed', { error: errorText(error) }), true);
    }
  };
  const showCurrent = (name) => {
    current.replaceChildren();
    if (!name) {
      current.append(element('p', t('settings.logo_none')));
      return;
    }
    const image = element('img');
    image.src = `/api/settings/logo?ts=${Date.now()}`;
    image.alt = t('settings.logo_current');
    image.className = 'logo-preview';
    const removeButton = button(t('settings.logo_remove'), remove, 'secondary');
    removeButton.id = 'logo-remove';
    current.append(element('p', `${t('settings.logo_current')}: ${name}`), image, removeButton);
  };
  showCurrent(settings.logo_filename);
  const upload = button(t('settings.logo_upload'), async () => {
    if (!file.files[0]) {
      status(t('settings.logo_choose'), true);
      file.focus();
      return;
    }
    const data = new FormData();
    data.append('file', file.files[0]);
    try {
      const answer = await request('/api/settings/logo', { method: 'POST', body: data },
                                   { 400: t('errors.logo_invalid'), 413: t('errors.logo_too_large'), 422: t('errors.logo_invalid') });
      showCurrent(answer.logo_filename);
      status(t('settings.logo_saved'));
    } catch (error) {
      status(errorText(error), true);
    }
  });
  upload.id = 'logo-upload';
  set.append(current, field(t('settings.logo_file'), file, t('settings.logo_help')), upload);
  return set;
}

export async function renderSettings(box, ctx) {
  const [settings, available] = await Promise.all([getJson('/api/settings'), getJson('/api/locale/available')]);
  box.replaceChildren();
  // The one announcement of the screen's outcomes (saved, logo saved, refused): a status region,
  // emptied first so that saving twice is announced twice.
  const message = element('p', null, 'form-status');
  message.setAttribute('role', 'status');
  const status = (text, failed = false) => {
    message.textContent = '';
    message.className = failed ? 'form-status error' : 'form-status';
    setTimeout(() => { message.textContent = text; }, 30);
  };

  const form = element('form', null, 'settings-form');
  form.noValidate = false;

  const profiles = fieldset(t('settings.section_profiles'));
  const levelSet = fieldset(t('settings.level_profile'));
  for (const profile of ['basic', 'strict']) {
    const radio = input(`profile-${profile}`, 'radio', profile);
    radio.name = 'active_profile';
    radio.checked = settings.active_profile === profile;
    radio.setAttribute('aria-describedby', `profile-${profile}-help`);
    const wrap = element('div', null, 'choice');
    const label = element('label', t(`profiles.${profile}`));
    label.htmlFor = radio.id;
    const help = element('p', t(`profiles.${profile}_desc`), 'help');
    help.id = `profile-${profile}-help`;
    wrap.append(radio, label, help);
    levelSet.append(wrap);
  }
  levelSet.append(element('p', t('settings.level_profile_help'), 'help'));
  const structure = select('structure-profile', settings.structure_profile_options.map((o) =>
    [o.id, o.is_experimental ? `${o.display_name_de} (${t('settings.structure_profile_experimental')})` : o.display_name_de]),
  settings.structure_profile);
  const manual = select('manual-profile', settings.manual_check_profile_options.map((o) =>
    [o.id, `${o.name_de} – ${t('settings.manual_profile_counts', { mandatory: o.mandatory_count, total: o.total_count })}`]),
  settings.manual_check_profile);
  profiles.append(levelSet, field(t('settings.structure_profile'), structure, t('settings.structure_profile_help')),
                  field(t('settings.manual_profile'), manual, t('settings.manual_profile_help')));

  const contrastSet = fieldset(t('settings.contrast_check'));
  const contrast = input('contrast-check', 'checkbox');
  contrast.checked = Boolean(settings.wcag_check_enabled);
  const contrastWrap = element('div', null, 'choice');
  const contrastLabel = element('label', t('settings.contrast_enable'));
  contrastLabel.htmlFor = contrast.id;
  contrastWrap.append(contrast, contrastLabel);
  contrast.setAttribute('aria-describedby', 'contrast-help');
  const contrastHelp = element('p', t('settings.contrast_check_help'), 'help');
  contrastHelp.id = 'contrast-help';
  contrastSet.append(contrastWrap, contrastHelp);

  const reviewer = fieldset(t('settings.section_reviewer'));
  const name = input('reviewer-name', 'text', settings.reviewer_name);
  name.autocomplete = 'name';
  const email = input('reviewer-email', 'email', settings.reviewer_email);
  email.autocomplete = 'email';
  const organization = input('reviewer-organization', 'text', settings.reviewer_organization);
  organization.autocomplete = 'organization';
  reviewer.append(element('p', t('settings.reviewer_help'), 'help'),
                  field(t('settings.reviewer_name'), name), field(t('settings.reviewer_email'), email),
                  field(t('settings.reviewer_organization'), organization));

  const languageSet = fieldset(t('settings.language'));
  const language = select('settings-language', available.languages.map((code) => [code, tOr(`language.${code}`, code)]), ctx.language());
  languageSet.append(field(t('settings.language'), language, t('settings.language_help')));

  const extras = extrasBlock(settings);

  const save = element('button', t('common.save'));
  save.type = 'submit';
  form.append(profiles, contrastSet, extras.set, reviewer, languageSet, save);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      await sendJson('PUT', '/api/settings', {
        active_profile: form.querySelector('input[name="active_profile"]:checked')?.value ?? 'basic',
        structure_profile: structure.value,
        manual_check_profile: manual.value,
        wcag_check_enabled: contrast.checked,
        reviewer_name: name.value,
        reviewer_email: email.value,
        reviewer_organization: organization.value,
        ...extras.groupValues(),
      });
      // A group switch is applied after the single switches: these go second, so that what the
      // screen shows is what is saved.
      await sendJson('PUT', '/api/settings', extras.singleValues());
      if (language.value !== ctx.language()) {
        await ctx.setLanguage(language.value);
        return; // the screen is rebuilt in the new language
      }
      status(t('settings.saved'));
    } catch (error) {
      status(t('settings.save_failed', { error: errorText(error) }), true);
    }
  });
  // The profile choice follows the profiles created, changed or deleted below.
  const showProfiles = (summaries) => {
    const chosen = manual.value;
    manual.replaceChildren(...summaries.map((o) => {
      const option = element('option', `${o.name_de} – ${t('settings.manual_profile_counts', { mandatory: o.mandatory_count, total: o.total_count })}`);
      option.value = o.id;
      return option;
    }));
    manual.value = summaries.some((o) => o.id === chosen) ? chosen : 'bmuv';
  };
  // The active reviewer has been written into the settings: the form shows it, so that saving
  // the form keeps it.
  const showReviewer = (chosen) => {
    name.value = chosen.name;
    email.value = chosen.email;
    organization.value = chosen.organisation;
  };
  box.append(form, message, await reviewersBlock(status, showReviewer), logoBlock(settings, status),
             await profilesBlock(status, showProfiles));
}
