// 上传: title, description and a .torrent, with the program's checks and messages; the service
// checks them all again and says which failed.
import { api, currentSession, problemText, randomHex, say, sayNext, startPage } from './common.js';

const maxSeedBytes = 1024 * 1024;
const texts = {
  too_large: '对不起，当前暂不支持大于1024KB的种子文件',
  body_too_large: '对不起，当前暂不支持大于1024KB的种子文件',
  not_torrent: '这不是有效的种子文件，请重新选择',
  name_taken: '对不起，服务器上已有同名的种子文件，请改名后再上传',
  already_published: '该种子已经发布过了，请勿重复上传',
  publish_failed: '对不起，发布失败，请联系软件作者！',
  text_too_long: '描述请在20字以内',
  bad_name: '对不起，上传失败请重试',
  empty_field: '请将信息填写完整',
};

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000)
    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

// Made once per publish and sent again with a retry, so that the service publishes it once.
let requestId = randomHex(16);

document.getElementById('upload').addEventListener('submit', async (event) => {
  event.preventDefault();
  if (!currentSession().loggedIn) {
    say('您没有登录，暂不能上传种子');
    return;
  }
  const title = document.getElementById('title-box').value;
  const description = document.getElementById('description-box').value;
  const file = document.getElementById('seed-file').files[0];
  if (!title || !description) {
    say('请将信息填写完整');
    return;
  }
  if (!file) {
    say('请选择上传的文件');
    return;
  }
  if (file.size > maxSeedBytes) {
    say(texts.too_large);
    return;
  }
  say('');
  const content = base64Of(await file.arrayBuffer());
  const reply = await api('/web/v1/seeds', {
    method: 'POST',
    body: { fileName: file.name, title, description: description.replace(/\r?\n/g, '\r\n'), content, requestId },
  });
  if (!reply.ok) {
    if (reply.status !== 0 && reply.status < 500) requestId = randomHex(16);
    say(problemText(reply.data.code, texts));
    return;
  }
  sayNext('发布成功！');
  location.assign('/');
});

startPage().then((session) => {
  if (!session.loggedIn) {
    say('您没有登录，暂不能上传种子');
    const link = document.createElement('a');
    link.href = '/login?next=/upload';
    link.textContent = '登录';
    document.getElementById('message').append(' ', link);
  }
});
