// 登录, with the program's rules and messages; back to where the user came from.
import { api, problemText, say, sayNext, startPage, takeSession } from './common.js';

const params = new URLSearchParams(location.search);
// Only a page of ours: an address from the query never leads elsewhere.
const next = /^\/(seeds\/\d+|upload)?$/.test(params.get('next') || '') ? params.get('next') : '/';
if (params.get('from') === 'download' || params.get('next')) {
  const why = document.getElementById('why');
  why.textContent = params.get('next') === '/upload' ? '您没有登录，暂不能上传种子' : '您尚未登录，请先登录！';
  why.hidden = false;
}

document.getElementById('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const account = document.getElementById('account').value;
  const password = document.getElementById('password').value;
  if (!account || !password) {
    say('对不起，不得为空！');
    return;
  }
  const reply = await api('/web/v1/session', { method: 'POST', body: { account, password } });
  if (!reply.ok) {
    say(problemText(reply.data.code, { wrong_credentials: '用户名或密码错误', empty_field: '对不起，不得为空！' }));
    return;
  }
  takeSession(reply.data);
  sayNext('登陆成功');
  location.assign(next);
});

document.getElementById('login').noValidate = true;
startPage();
