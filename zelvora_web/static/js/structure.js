// The structure screen: the document's tag tree as an ARIA tree (arrow keys move, Right/Left
// open and close, Home/End jump, Enter or Space toggles, * opens the siblings). The visible
// items are one flat list whose hierarchy is given by aria-level, aria-posinset and aria-setsize,
// so that each item's name is only its own label; children are built when their parent opens,
// which keeps large trees cheap.
import { t } from './i18n.js';
import { element, button } from './dom.js';

const PREVIEW_CHARS = 160;

function clip(text) {
  return text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}…` : text;
}

// A Figure's image beside its node: the preview route crops it from the page; when that fails,
// the embedded image itself; when that fails too, nothing. Loaded only when scrolled into view.
function figureThumb(node, checkId) {
  const id = encodeURIComponent(checkId);
  const name = encodeURIComponent(node.image_xobject);
  const sources = [`/api/preview/structure-figure/${id}/${node.page}/${name}.png`,
                   `/api/checks/${id}/pages/${node.page}/images/${name}`];
  const image = element('img', null, 'node-thumb');
  image.loading = 'lazy';
  image.alt = t('structure.figure_preview', { n: node.page });
  image.src = sources.shift();
  image.addEventListener('error', () => {
    if (sources.length) image.src = sources.shift();
    else image.remove();
  });
  return image;
}

function labelParts(item, node, checkId) {
  item.append(element('span', null, 'twisty'));
  item.append(element('span', node.tag, 'node-tag'));
  if (node.page != null) item.append(element('span', ` · ${t('common.page_n', { n: node.page })}`, 'node-page'));
  for (const attribute of node.attributes || []) {
    if (attribute.value == null || attribute.value === '') continue;
    item.append(element('span', ` · ${attribute.name}: „${clip(String(attribute.value))}“`, 'node-attr'));
  }
  if (node.text_preview) item.append(element('span', ` · „${clip(node.text_preview)}“`, 'node-text'));
  if (node.misplaced_image) item.append(element('span', ` · ${t('structure.misplaced_image')}`, 'node-attr'));
  if (checkId && node.image_xobject && Number.isInteger(node.page) && node.page >= 1) {
    item.append(document.createTextNode(' '), figureThumb(node, checkId));
  }
  if (node.marker) {
    item.append(document.createTextNode(' '));
    item.append(element('span', `${node.marker.severity_label}: ${node.marker.title}`, `badge ${node.marker.severity === 'error' ? 'error' : 'hint'}`));
  }
}

// One tree per render: the nodes behind the items and which of them are open.
class TagTree {
  constructor(list, root, checkId) {
    this.list = list;
    this.checkId = checkId;
    this.nodes = new WeakMap();
    this.open = new WeakSet();
    const item = this.item(root, 1, 1, 1);
    item.tabIndex = 0;
    list.append(item);
    this.expand(item, true);
  }

  item(node, level, position, size) {
    const item = element('li', null, 'node-row');
    item.setAttribute('role', 'treeitem');
    item.setAttribute('aria-level', String(level));
    item.setAttribute('aria-posinset', String(position));
    item.setAttribute('aria-setsize', String(size));
    item.style.paddingLeft = `${(level - 1) * 20 + 4}px`;
    item.tabIndex = -1;
    labelParts(item, node, this.checkId);
    if (node.children && node.children.length) item.setAttribute('aria-expanded', 'false');
    this.nodes.set(item, node);
    return item;
  }

  level(item) {
    return Number(item.getAttribute('aria-level'));
  }

  isOpen(item) {
    return item.getAttribute('aria-expanded') === 'true';
  }

  // The items shown below an item (its open descendants), in order.
  descendants(item) {
    const out = [];
    const level = this.level(item);
    for (let next = item.nextElementSibling; next && this.level(next) > level; next = next.nextElementSibling) out.push(next);
    return out;
  }

  // Items for a node's children and, for children left open earlier, their children again.
  build(node, level) {
    const items = [];
    node.children.forEach((child, i) => {
      const item = this.item(child, level, i + 1, node.children.length);
      items.push(item);
      if (this.open.has(child)) {
        item.setAttribute('aria-expanded', 'true');
        items.push(...this.build(child, level + 1));
      }
    });
    return items;
  }

  expand(item, open) {
    if (!item.hasAttribute('aria-expanded') || this.isOpen(item) === open) return;
    const node = this.nodes.get(item);
    if (open) {
      this.open.add(node);
      item.after(...this.build(node, this.level(item) + 1));
    } else {
      this.open.delete(node);
      for (const below of this.descendants(item)) below.remove();
    }
    item.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  // Rebuilds everything below the root; the Tab stop stays on the node that had it when that
  // node is still shown, else it goes to the root, so the tree keeps exactly one.
  expandAll(open) {
    const root = this.list.firstElementChild;
    const rootNode = this.nodes.get(root);
    const stop = this.nodes.get(this.list.querySelector('[role="treeitem"][tabindex="0"]'));
    const stack = [rootNode];
    while (stack.length) {
      const node = stack.pop();
      if (!node.children || !node.children.length) continue;
      if (open) this.open.add(node);
      else this.open.delete(node);
      stack.push(...node.children);
    }
    for (const below of this.descendants(root)) below.remove();
    if (root.hasAttribute('aria-expanded')) {
      root.setAttribute('aria-expanded', 'false');
      if (open) {
        this.open.delete(rootNode);
        this.expand(root, true);
      }
    }
    // Every rebuilt item starts without the Tab stop; only the root may still hold it.
    let keeper = root;
    for (const item of this.descendants(root)) {
      if (this.nodes.get(item) === stop) keeper = item;
    }
    root.tabIndex = -1;
    keeper.tabIndex = 0;
  }

  parent(item) {
    const level = this.level(item);
    for (let previous = item.previousElementSibling; previous; previous = previous.previousElementSibling) {
      if (this.level(previous) < level) return previous;
    }
    return null;
  }

  focus(item) {
    if (!item) return;
    this.list.querySelector('[role="treeitem"][tabindex="0"]')?.setAttribute('tabindex', '-1');
    item.tabIndex = 0;
    item.focus();
  }

  onKey(event) {
    const item = event.target.closest('[role="treeitem"]');
    if (!item) return;
    let handled = true;
    switch (event.key) {
      case 'ArrowDown': this.focus(item.nextElementSibling); break;
      case 'ArrowUp': this.focus(item.previousElementSibling); break;
      case 'ArrowRight':
        if (item.hasAttribute('aria-expanded') && !this.isOpen(item)) this.expand(item, true);
        else if (this.isOpen(item)) this.focus(item.nextElementSibling);
        break;
      case 'ArrowLeft':
        if (this.isOpen(item)) this.expand(item, false);
        else this.focus(this.parent(item));
        break;
      case 'Home': this.focus(this.list.firstElementChild); break;
      case 'End': this.focus(this.list.lastElementChild); break;
      case 'Enter':
      case ' ':
        this.expand(item, !this.isOpen(item));
        break;
      case '*': {
        const parent = this.parent(item);
        const level = this.level(item);
        const siblings = parent ? this.descendants(parent).filter((i) => this.level(i) === level) : [item];
        for (const sibling of siblings) this.expand(sibling, true);
        break;
      }
      default: handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  }
}

// `checkId` names the check whose figure previews the tree shows.
export function renderStructure(box, view, checkId) {
  box.replaceChildren();
  const facts = [t('structure.file', { name: view.file_name }), t('structure.nodes', { n: view.total_nodes })];
  // Older services send no count of nodes with findings; then none is claimed.
  if (Number.isInteger(view.nodes_with_findings)) facts.push(t('structure.nodes_with_findings', { n: view.nodes_with_findings }));
  box.append(element('p', facts.join(' · ')));
  if (view.truncated) box.append(element('p', t('structure.truncated', { n: view.truncated_at ?? view.total_nodes }), 'warning'));
  if (!view.root) {
    box.append(element('p', t('structure.no_tree')));
    return;
  }
  const list = element('ul', null, 'tree');
  list.setAttribute('role', 'tree');
  list.setAttribute('aria-labelledby', 'structure-heading');
  const tree = new TagTree(list, view.root, checkId);
  const toolbar = element('div', null, 'toolbar');
  toolbar.append(button(t('structure.expand_all'), () => tree.expandAll(true)),
                 button(t('structure.collapse_all'), () => { tree.expandAll(false); tree.focus(list.firstElementChild); }));
  box.append(toolbar, element('p', t('structure.keys_help'), 'help'), list);
  list.addEventListener('keydown', (event) => tree.onKey(event));
  list.addEventListener('click', (event) => {
    const item = event.target.closest('[role="treeitem"]');
    if (!item) return;
    tree.focus(item);
    tree.expand(item, !tree.isOpen(item));
  });
}
