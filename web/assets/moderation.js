// The moderators' tab: reports grouped by seed (open first), hide and restore, lock and unlock,
// closing a report, and the log of every action.
import { api, cell, problemText, say, startPage } from './common.js';

const reasonTexts = { fake: '虚假或损坏', harmful: '有害内容', wrong_title: '标题不符', duplicate: '重复发布', other: '其他' };
const actionTexts = { hide: '隐藏种子', restore: '恢复种子', lock: '封禁账号', unlock: '解封账号',
  close_report: '关闭举报', grant_moderator: '任命管理员', revoke_moderator: '撤销管理员' };
const refusals = { forbidden: '只有管理员可以使用本页', no_such_account: '没有这个用户',
  no_such_report: '该举报已关闭', not_found: '没有这个种子' };

function reason() {
  return document.getElementById('reason').value;
}

async function act(path) {
  const reply = await api(path, { method: 'POST', body: { reason: reason() } });
  say(reply.ok ? '已完成，已记入管理日志' : problemText(reply.data.code, refusals));
  if (reply.ok) await load();
}

function button(text, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

function showReports(seeds) {
  const box = document.getElementById('reported-seeds');
  box.replaceChildren();
  for (const seed of seeds) {
    const article = document.createElement('article');
    article.className = 'reported-seed';
    const heading = document.createElement('h3');
    const link = document.createElement('a');
    link.href = '/seeds/' + seed.seedId;
    link.textContent = seed.title;
    heading.append(link, ` (ID ${seed.seedId}，上传者 ${seed.uploader}，未处理 ${seed.openReports})`);
    article.append(heading);
    article.append(seed.hidden
      ? button('恢复种子', () => act(`/web/v1/moderation/seeds/${seed.seedId}/restore`))
      : button('隐藏种子', () => act(`/web/v1/moderation/seeds/${seed.seedId}/hide`)));
    const list = document.createElement('ul');
    for (const report of seed.reports) {
      const item = document.createElement('li');
      item.textContent = `${report.created} ${report.reporter}：${reasonTexts[report.reason] || report.reason}`
        + (report.note ? `——${report.note}` : '')
        + (report.open ? '' : `（已由 ${report.closedBy} 关闭：${report.closingNote}）`);
      if (report.open) item.append(' ', button('关闭举报', () => act(`/web/v1/moderation/reports/${report.id}/close`)));
      list.append(item);
    }
    article.append(list);
    box.append(article);
  }
}

function showLog(log) {
  document.getElementById('locked-accounts').textContent = log.lockedAccounts.join('，') || '无';
  const rows = document.getElementById('log-rows');
  rows.replaceChildren();
  for (const entry of log.entries) {
    const row = document.createElement('tr');
    for (const text of [entry.at, entry.moderator, actionTexts[entry.action] || entry.action, entry.seedId,
      entry.account, entry.reason])
      cell(row, text);
    rows.append(row);
  }
}

async function load() {
  const reports = await api('/web/v1/moderation/reports');
  if (!reports.ok) {
    say(problemText(reports.data.code, refusals));
    return;
  }
  showReports(reports.data.seeds);
  const log = await api('/web/v1/moderation/log');
  if (log.ok) showLog(log.data);
}

document.getElementById('account-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const name = document.getElementById('account').value;
  const action = event.submitter ? event.submitter.value : 'lock';
  act(`/web/v1/moderation/accounts/${encodeURIComponent(name)}/${action}`);
});
startPage().then(load);
