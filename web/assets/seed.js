// A seed's page: its row, its description and what its file holds, as the program's 种子详情
// shows them. Seeing it counts nothing; 下载 counts once, for a user who is logged in.
import { api, cell, currentSession, problemText, randomHex, say, startPage } from './common.js';

const id = location.pathname.split('/')[2];
const form = document.getElementById('download');

function sizeText(bytes) {
  const units = ['KB', 'MB', 'GB', 'TB', 'PB'];
  if (bytes < 1024) return bytes + ' 字节';
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit + 1 < units.length) {
    value /= 1024;
    unit += 1;
  }
  return value.toFixed(1) + ' ' + units[unit];
}

function showRow(row) {
  for (const field of ['title', 'username', 'time', 'dx', 'donlowd'])
    document.getElementById(field).textContent = row[field];
  document.getElementById('seed-title').textContent = row.title;
  document.title = row.title + ' - FarrowlindV1.0';
}

function showContents(seed) {
  const line = document.getElementById('contents-line');
  if (!seed.readable) {
    line.textContent = seed.unreadable === 'missing' ? '种子文件缺失，无法显示种子内容' : '这不是有效的种子文件，无法显示种子内容';
    line.hidden = false;
    return;
  }
  document.getElementById('name').textContent = seed.name;
  const total = Number(seed.totalSize);
  document.getElementById('total-size').textContent = sizeText(total) + '（' + total.toLocaleString('zh-CN') + ' 字节）';
  document.getElementById('hash-v1').textContent = seed.infoHash || '无';
  document.getElementById('hash-v2').textContent = seed.infoHashV2 || '无';
  document.getElementById('magnet').value = seed.magnetLink;
  const files = document.createDocumentFragment();
  for (const file of seed.files) {
    const tr = document.createElement('tr');
    cell(tr, file.path);
    cell(tr, sizeText(Number(file.size))).className = 'number';
    files.append(tr);
  }
  document.getElementById('file-rows').replaceChildren(files);
  document.getElementById('contents').hidden = false;
}

async function load() {
  const reply = await api('/web/v1/seeds/' + encodeURIComponent(id));
  if (!reply.ok) {
    say(reply.status === 404 ? '没有找到种子文件' : problemText(reply.data.code));
    return;
  }
  showRow(reply.data.row);
  document.getElementById('description').textContent = reply.data.description;
  showContents(reply.data);
  document.body.dataset.loaded = 'true';
}

// The count as it stands after a download, once the service has it.
async function refreshCount() {
  const reply = await api('/web/v1/seeds/' + encodeURIComponent(id));
  if (reply.ok) document.getElementById('donlowd').textContent = reply.data.row.donlowd;
}

form.action = '/seeds/' + encodeURIComponent(id) + '/download';
form.addEventListener('submit', (event) => {
  const session = currentSession();
  if (!session.loggedIn) {
    event.preventDefault();
    const box = document.getElementById('download-message');
    box.textContent = '您尚未登录，请先登录！';
    const link = document.createElement('a');
    link.href = '/login?next=' + encodeURIComponent(location.pathname);
    link.textContent = '登录';
    box.append(' ', link);
    link.focus();
    return;
  }
  form.elements.csrf.value = session.csrfToken;
  // One key per press: the service counts each key once, however often the request is retried.
  form.elements.key.value = randomHex(16);
  say('', 'download-message');
  setTimeout(refreshCount, 1500);
});

document.getElementById('copy-magnet').addEventListener('click', async () => {
  const magnet = document.getElementById('magnet');
  try {
    await navigator.clipboard.writeText(magnet.value);
  } catch {
    magnet.select();
    document.execCommand('copy');
  }
  say('已复制磁链接', 'download-message');
});

startPage().then(load);
