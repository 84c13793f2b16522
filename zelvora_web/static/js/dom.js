// Small DOM helpers shared by the screens.

export function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text != null) node.textContent = text;
  if (className) node.className = className;
  return node;
}

export function button(text, onClick, className) {
  const node = element('button', text, className);
  node.type = 'button';
  if (onClick) node.addEventListener('click', onClick);
  return node;
}

// Polite announcement for screen readers; cleared first so that a repeated text is read again.
export function announce(text) {
  const region = document.getElementById('announcer');
  region.textContent = '';
  setTimeout(() => { region.textContent = text; }, 30);
}

let uniqueCounter = 0;
export function uniqueId(prefix) {
  uniqueCounter += 1;
  return `${prefix}-${uniqueCounter}`;
}

// A labelled form field, with an optional help text that describes the control.
export function field(labelText, control, help) {
  const wrap = element('div', null, 'field');
  const label = element('label', labelText);
  label.htmlFor = control.id;
  wrap.append(label, control);
  if (help) {
    const helpText = element('p', help, 'help');
    helpText.id = `${control.id}-help`;
    control.setAttribute('aria-describedby', helpText.id);
    wrap.append(helpText);
  }
  return wrap;
}
