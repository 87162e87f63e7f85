// What every page shares: the service's JSON routes, the account bar and the program's words.
// Every text from the catalogue reaches the page through textContent, never as markup.

// The program's messages for the service's problem codes.
export const problemTexts = {
  unavailable: '无法连接服务器，请稍后再试',
  busy: '无法连接服务器，请稍后再试',
  too_many_requests: '操作太频繁，请稍后再试',
  session_expired: '登录已过期，请重新登录',
  cross_site: '登录已过期，请重新登录',
  not_gbk: '对不起，文字中有无法保存的字符',
};

let session = { loggedIn: false, csrfToken: '' };

export function currentSession() {
  return session;
}

// A JSON route: { ok, status, data }, where data is the reply or the problem ({ code }).
export async function api(path, { method = 'GET', body } = {}) {
  const init = { method, headers: { Accept: 'application/json' }, credentials: 'same-origin' };
  if (method !== 'GET') {
    init.headers['X-CSRF-Token'] = session.csrfToken;
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
  }
  try {
    const reply = await fetch(path, init);
    const data = await reply.json().catch(() => ({ code: 'unavailable' }));
    return { ok: reply.ok, status: reply.status, data };
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    return { ok: false, status: 0, data: { code: 'unavailable' } };
  }
}

export function problemText(code, texts = {}) {
  return texts[code] || problemTexts[code] || problemTexts.unavailable;
}

export function say(text, where = 'message') {
  const box = document.getElementById(where);
  if (box) box.textContent = text;
}

// A message for the next page, shown once there.
export function sayNext(text) {
  sessionStorage.setItem('farrowlind-message', text);
}

export function randomHex(bytes) {
  const values = crypto.getRandomValues(new Uint8Array(bytes));
  return Array.from(values, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.append(td);
  return td;
}

function showBar() {
  const status = document.getElementById('status');
  const loggedIn = session.loggedIn;
  if (loggedIn) {
    const points = sessionStorage.getItem('farrowlind-points');
    status.textContent = '欢迎您：' + session.userName + (points !== null ? '——当前积分：' + points : '');
  } else {
    status.textContent = '尚未登录！';
  }
  document.getElementById('login-link').hidden = loggedIn;
  document.getElementById('register-link').hidden = loggedIn;
  document.getElementById('logout').hidden = !loggedIn;
  // The moderators' tab is offered to moderators, and named on its own page.
  document.getElementById('moderation-link').hidden = !(loggedIn && session.moderator) && location.pathname !== '/moderation';
  for (const link of document.querySelectorAll('.bar nav a')) {
    if (link.pathname === location.pathname) link.setAttribute('aria-current', 'page');
  }
}

export function takeSession(reply) {
  session = reply;
  if (reply.loggedIn && reply.points) sessionStorage.setItem('farrowlind-points', reply.points);
  if (!reply.loggedIn) sessionStorage.removeItem('farrowlind-points');
  showBar();
}

async function logOut() {
  if (!session.loggedIn) {
    say('对不起，您还未登录');
    return;
  }
  if (!window.confirm('确认要退出当前账号吗？')) return;
  const reply = await api('/web/v1/session', { method: 'DELETE' });
  if (!reply.ok) {
    say(problemText(reply.data.code));
    return;
  }
  takeSession(reply.data);
  say('退出成功');
}

// The session as the service knows it; every page waits for it before it acts.
export async function startPage() {
  document.getElementById('logout').addEventListener('click', logOut);
  const kept = sessionStorage.getItem('farrowlind-message');
  if (kept) {
    sessionStorage.removeItem('farrowlind-message');
    say(kept);
  }
  const reply = await api('/web/v1/session');
  if (reply.ok) takeSession(reply.data);
  else say(problemText(reply.data.code));
  return session;
}
