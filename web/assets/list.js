// The list: the program's six columns, newest first or by 下载次数 or 大小, searched on the
// service as the user types, paged by cursor. The address holds the state, so Back works and a
// search can be shared.
import { api, cell, problemText, say, startPage } from './common.js';

const findText = document.getElementById('find-text');
const order = document.getElementById('order');
const rows = document.getElementById('rows');
const empty = document.getElementById('empty');
const firstPage = document.getElementById('first-page');
const nextPage = document.getElementById('next-page');
let running = null;
let typingTimer = 0;

function stateOfAddress() {
  const params = new URLSearchParams(location.search);
  return { q: params.get('q') || '', order: params.get('order') || 'newest', after: params.get('after') || '' };
}

function addressOf(state) {
  const params = new URLSearchParams();
  if (state.q) params.set('q', state.q);
  if (state.order !== 'newest') params.set('order', state.order);
  if (state.after) params.set('after', state.after);
  const query = params.toString();
  return '/' + (query ? '?' + query : '');
}

// Each cell names its column, which a phone's narrow list shows beside the value.
const columnNames = Array.from(document.querySelectorAll('#seeds th'), (th) => th.textContent);

function showRows(page, state) {
  const fresh = document.createDocumentFragment();
  for (const seed of page.rows) {
    const tr = document.createElement('tr');
    cell(tr, seed.id);
    cell(tr, seed.username);
    const title = cell(tr, '');
    const link = document.createElement('a');
    link.href = '/seeds/' + encodeURIComponent(seed.id);
    link.textContent = seed.title;
    title.append(link);
    cell(tr, seed.dx).className = 'number';
    cell(tr, seed.time);
    cell(tr, seed.donlowd).className = 'number';
    Array.from(tr.cells).forEach((td, column) => { td.dataset.label = columnNames[column]; });
    fresh.append(tr);
  }
  rows.replaceChildren(fresh);
  empty.hidden = page.rows.length > 0;
  firstPage.hidden = !state.after;
  firstPage.href = addressOf({ ...state, after: '' });
  nextPage.hidden = !page.next;
  nextPage.href = addressOf({ ...state, after: page.next });
  document.body.dataset.rowsShown = String(page.rows.length);
  // The frame that first paints rows, on the page's own clock: the time to first rows.
  if (page.rows.length > 0 && performance.getEntriesByName('first-rows').length === 0) {
    requestAnimationFrame(() => performance.mark('first-rows'));
  }
}

async function show(state) {
  if (running) running.abort();
  const controller = new AbortController();
  running = controller;
  const params = new URLSearchParams({ order: state.order });
  if (state.q) params.set('q', state.q);
  if (state.after) params.set('after', state.after);
  try {
    // No headers of its own: the page's preload of the first rows is taken up only by a plain fetch.
    const reply = await fetch('/web/v1/seeds?' + params, { signal: controller.signal });
    const page = await reply.json();
    if (!reply.ok) {
      say(problemText(page.code));
      return;
    }
    showRows(page, state);
  } catch (error) {
    if (error.name !== 'AbortError') say(problemText('unavailable'));
  }
}

function showFromControls(push) {
  const state = { q: findText.value, order: order.value, after: '' };
  const address = addressOf(state);
  if (push) history.pushState(null, '', address);
  else history.replaceState(null, '', address);
  show(state);
}

function showAddress() {
  const state = stateOfAddress();
  findText.value = state.q;
  order.value = ['newest', 'downloads', 'size'].includes(state.order) ? state.order : 'newest';
  show(state);
}

findText.addEventListener('input', () => {
  clearTimeout(typingTimer);
  typingTimer = setTimeout(() => showFromControls(false), 120);
});
order.addEventListener('change', () => showFromControls(true));
document.getElementById('find').addEventListener('submit', (event) => {
  event.preventDefault();
  showFromControls(true);
});
for (const link of [firstPage, nextPage]) {
  link.addEventListener('click', (event) => {
    event.preventDefault();
    history.pushState(null, '', link.href);
    showAddress();
    rows.closest('table').focus();
  });
}
window.addEventListener('popstate', showAddress);

showAddress();
startPage();
