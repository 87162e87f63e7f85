// An account's page: what it published and earned, a page of seeds at a time by cursor.
import { api, cell, problemText, say, startPage } from './common.js';

const name = decodeURIComponent(location.pathname.slice('/users/'.length));
const after = new URLSearchParams(location.search).get('after');

async function load() {
  const query = after ? '?after=' + encodeURIComponent(after) : '';
  const reply = await api('/web/v1/users/' + encodeURIComponent(name) + query);
  if (!reply.ok) {
    say(problemText(reply.data.code, { no_such_account: '没有这个用户' }));
    return;
  }
  const page = reply.data;
  document.getElementById('user-name').textContent = page.userName;
  document.title = page.userName + ' - 用户信息 - FarrowlindV1.0';
  const facts = { points: page.points, created: page.created, 'seed-count': page.seedCount,
    'total-downloads': page.totalDownloads, 'thanks-received': page.thanksReceived };
  for (const [id, text] of Object.entries(facts)) document.getElementById(id).textContent = text;
  const rows = document.getElementById('seed-rows');
  for (const seed of page.seeds) {
    const row = document.createElement('tr');
    cell(row, seed.id);
    const link = document.createElement('a');
    link.href = '/seeds/' + seed.id;
    link.textContent = seed.title;
    cell(row, '').append(link);
    cell(row, seed.dx);
    cell(row, seed.time);
    cell(row, seed.donlowd);
    rows.append(row);
  }
  const next = document.getElementById('next-page');
  next.hidden = !page.next;
  if (page.next) next.href = location.pathname + '?after=' + encodeURIComponent(page.next);
}

startPage().then(load);
