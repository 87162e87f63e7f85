// A seed page's thanks, its uploader's page and its report form.
import { api, currentSession, problemText, say, startPage } from './common.js';

const id = location.pathname.split('/')[2];

function showThanks(data) {
  document.getElementById('thanks-count').textContent = data.count;
  const button = document.getElementById('thanks-button');
  button.disabled = data.thanked;
  button.textContent = data.thanked ? '已赞' : '赞一下';
}

async function thank() {
  if (!currentSession().loggedIn) {
    say('您尚未登录，请先登录！', 'thanks-message');
    return;
  }
  const reply = await api(`/web/v1/seeds/${id}/thanks`, { method: 'POST', body: {} });
  if (!reply.ok) {
    say(problemText(reply.data.code), 'thanks-message');
    return;
  }
  showThanks(reply.data);
  say('点赞成功！', 'thanks-message');
}

async function report(event) {
  event.preventDefault();
  if (!currentSession().loggedIn) {
    say('您尚未登录，请先登录！', 'report-message');
    return;
  }
  const body = {
    reason: document.getElementById('report-reason').value,
    note: document.getElementById('report-note').value,
  };
  const reply = await api(`/web/v1/seeds/${id}/reports`, { method: 'POST', body });
  if (reply.ok) say('举报已收到，谢谢！管理员会尽快处理。', 'report-message');
  else say(problemText(reply.data.code, { already_reported: '您对该种子的举报正在处理中' }), 'report-message');
}

async function load() {
  const reasons = await api('/web/v1/report-reasons');
  const select = document.getElementById('report-reason');
  for (const reason of reasons.ok ? reasons.data.reasons : []) {
    const option = document.createElement('option');
    option.value = reason.code;
    option.textContent = reason.label;
    select.append(option);
  }
  const thanks = await api(`/web/v1/seeds/${id}/thanks`);
  if (thanks.ok) showThanks(thanks.data);
  // The uploader's name arrives with the seed's row; its page is linked once it is there.
  const name = document.getElementById('username');
  const link = () => {
    if (name.textContent) document.getElementById('uploader-link').href = '/users/' + encodeURIComponent(name.textContent);
  };
  link();
  new MutationObserver(link).observe(name, { childList: true, characterData: true, subtree: true });
}

document.getElementById('thanks-button').addEventListener('click', thank);
document.getElementById('report').addEventListener('submit', report);
startPage().then(load);
