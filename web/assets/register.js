// 注册, with the program's rules: the service checks them and answers with their codes.
import { api, problemText, say, sayNext, startPage } from './common.js';

const texts = {
  empty_field: '不得为空',
  account_too_short: '对不起，账号不得少于3个字符',
  account_too_long: '对不起，账号不得大于16个字符',
  passwords_differ: '两次密码不一致！',
  qq_too_short: '对不起，QQ号码不得少于5个字符',
  tel_too_short: '对不起，手机号码不得少于10个字符',
  account_taken: '注册失败！',
};

document.getElementById('register').addEventListener('submit', async (event) => {
  event.preventDefault();
  const value = (id) => document.getElementById(id).value;
  const body = {
    account: value('account'),
    password: value('password'),
    passwordAgain: value('password-again'),
    qq: value('qq'),
    tel: value('tel'),
  };
  const reply = await api('/web/v1/accounts', { method: 'POST', body });
  if (!reply.ok) {
    say(problemText(reply.data.code, texts));
    return;
  }
  sayNext('注册成功！');
  location.assign('/login');
});

startPage();
