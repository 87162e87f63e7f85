#!/usr/bin/python3
# Usage: tests/web/test_web_community.py — thanks, reports, the account pages and the moderators' tab in headless Chromium against the service of FARROWLIND_RUN_DIR; FARROWLIND_SCREENSHOTS=DIR keeps screenshots.
"""The community's pages as their users meet them, with the audit on each."""
import json
import pathlib
import shutil
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

import test_web_catalogue as catalogue
from test_web_catalogue import add_row, gbk_hex, request, sql, start_browser, wait_for

READER = "webreader"
MODERATOR = "webmod"
UPLOADER = "网页上传者"
PASSWORD = "plain-pass"
MODERATION_ROUTES = [("GET", "/web/v1/moderation/reports"), ("GET", "/web/v1/moderation/log"),
                     ("POST", "/web/v1/moderation/seeds/{seed}/hide"),
                     ("POST", "/web/v1/moderation/seeds/{seed}/restore"),
                     ("POST", "/web/v1/moderation/accounts/{account}/lock"),
                     ("POST", "/web/v1/moderation/accounts/{account}/unlock"),
                     ("POST", "/web/v1/moderation/reports/1/close")]


class WebCommunity(unittest.TestCase):
    # The page helpers of the catalogue's browser test.
    open = catalogue.WebCatalogue.open
    audit = catalogue.WebCatalogue.audit
    press = catalogue.WebCatalogue.press
    text = catalogue.WebCatalogue.text
    shot = catalogue.WebCatalogue.shot

    @classmethod
    def setUpClass(cls):
        sql("TRUNCATE TABLE dunmerecat.sql_new")
        for table in ("service_session", "service_thanks", "service_report", "service_moderator",
                      "service_account_lock", "service_moderation_log", "seed_hidden"):
            sql(f"DELETE FROM dunmerecat.{table}")
        sql("UPDATE dunmerecat.seed_feed SET `epoch` = UUID()")
        # Accounts from before the service, with their passwords as they were kept then.
        for name in (READER, MODERATOR, UPLOADER):
            sql(f"DELETE FROM dunmerecat.sql_admin WHERE `username` = {gbk_hex(name)}")
            sql(f"INSERT INTO dunmerecat.sql_admin (`username`, `pwd`, `jf`) VALUES ({gbk_hex(name)}, '{PASSWORD}', '10')")
        sql(f"INSERT INTO dunmerecat.service_moderator (`username`) VALUES ({gbk_hex(MODERATOR)})")
        cls.seed_ids = [add_row(UPLOADER, f"community-{n}.torrent", f"社区种子 {n}", "1KB", n, "说明")
                        for n in range(1, 4)]
        cls.seed_id = cls.seed_ids[-1]
        cls.temp = pathlib.Path(tempfile.mkdtemp(prefix="farrowlind-community-"))
        cls.driver = start_browser(cls.temp / "profile", cls.temp)
        cls.driver.set_page_load_timeout(30)
        wait_for(lambda: any(r["id"] == str(cls.seed_id) for r in json.loads(request("/web/v1/seeds")[2])["rows"]))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def log_in(self, account, then):
        """Logs in from the log-in page, which goes back to the list, then opens `then`."""
        self.driver.delete_all_cookies()
        self.open("/login", "return document.getElementById('account') !== null")
        self.driver.find_element(By.ID, "account").send_keys(account)
        self.driver.find_element(By.ID, "password").send_keys(PASSWORD, Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: d.current_url == catalogue.BASE + "/")
        self.open(then, "return document.readyState === 'complete'")

    def page_status(self, method, path):
        """The status of a request the page's own script makes, with its cookies and form token."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const token = (document.cookie.match(/__Host-farrowlind-csrf=([^;]*)/) || [])[1] || '';"
            "fetch(arguments[1], {method: arguments[0], headers: {'Content-Type': 'application/json',"
            " 'X-CSRF-Token': token}, body: arguments[0] === 'POST' ? JSON.stringify({reason: 'x'}) : undefined})"
            ".then(r => done(r.status), () => done(0));", method, path)

    def test_1_thanks_and_report_on_the_seed_page(self):
        self.log_in(READER, f"/seeds/{self.seed_id}")
        WebDriverWait(self.driver, 10).until(lambda d: self.text("thanks-count") == "0")
        self.audit()
        button = self.driver.find_element(By.ID, "thanks-button")
        button.click()
        WebDriverWait(self.driver, 5).until(lambda d: self.text("thanks-count") == "1")
        self.assertEqual(self.text("thanks-message"), "点赞成功！")
        self.assertEqual(button.text, "已赞")
        self.assertFalse(button.is_enabled())
        # Seen again, the page still knows the user thanked it; the store holds one thanks.
        self.driver.refresh()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_element(By.ID, "thanks-button").text == "已赞")
        self.assertEqual(sql("SELECT COUNT(*) FROM dunmerecat.service_thanks"), "1")

        cases = [("the first report", "举报已收到，谢谢！管理员会尽快处理。", "1"),
                 ("a second while the first is open", "您对该种子的举报正在处理中", "1")]
        for what, message, rows in cases:
            with self.subTest(what):
                self.driver.refresh()
                WebDriverWait(self.driver, 10).until(
                    lambda d: len(Select(d.find_element(By.ID, "report-reason")).options) == 5)
                Select(self.driver.find_element(By.ID, "report-reason")).select_by_value("fake")
                note = self.driver.find_element(By.ID, "report-note")
                note.clear()
                note.send_keys("文件打不开")
                self.driver.find_element(By.ID, "report-button").click()
                WebDriverWait(self.driver, 5).until(lambda d: self.text("report-message") == message)
                self.assertEqual(sql("SELECT COUNT(*) FROM dunmerecat.service_report"), rows)
        self.assertEqual(sql("SELECT CONCAT(reason, ':', HEX(note)) FROM dunmerecat.service_report"),
                         "fake:" + "文件打不开".encode("gbk").hex().upper())
        self.audit()

    def test_2_an_accounts_page(self):
        self.driver.delete_all_cookies()
        self.open(f"/users/{UPLOADER}", "return document.getElementById('seed-rows').rows.length > 0")
        self.assertEqual(self.text("user-name"), UPLOADER)
        self.assertEqual(self.text("points"), "10")
        self.assertEqual(self.text("seed-count"), "3")
        self.assertEqual(self.text("total-downloads"), "6")
        ids = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#seed-rows tr'), r => r.cells[0].textContent)")
        self.assertEqual(ids, [str(i) for i in reversed(self.seed_ids)])
        # Nothing its owner did not publish.
        page = self.driver.find_element(By.TAG_NAME, "body").text
        for private in (PASSWORD, "qq", "tel"):
            self.assertNotIn(private, page)
        self.audit()
        self.shot("web_user.png")
        self.open("/users/nobody-at-all", "return document.getElementById('message').textContent !== ''")
        self.audit()

    def test_3_an_ordinary_user_is_refused_moderation(self):
        self.log_in(READER, "/")
        WebDriverWait(self.driver, 10).until(lambda d: self.text("status").startswith("欢迎您"))
        self.assertFalse(self.driver.find_element(By.ID, "moderation-link").is_displayed())
        self.open("/moderation", "return document.readyState === 'complete'")
        WebDriverWait(self.driver, 10).until(lambda d: self.text("message") == "只有管理员可以使用本页")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#reported-seeds article"), [])
        for method, route in MODERATION_ROUTES:
            path = route.format(seed=self.seed_id, account=READER)
            with self.subTest(path):
                self.assertEqual(self.page_status(method, path), 403)
        self.assertEqual(sql("SELECT COUNT(*) FROM dunmerecat.service_moderation_log"), "0")
        self.assertEqual(sql(f"SELECT COUNT(*) FROM dunmerecat.sql_new WHERE ID = {self.seed_id}"), "1")

    def test_4_the_moderators_tab(self):
        # A moderator finds the tab in the bar of every page, and reaches it with the keyboard.
        self.log_in(MODERATOR, "/")
        link = WebDriverWait(self.driver, 10).until(
            lambda d: d.find_element(By.ID, "moderation-link") if d.find_element(By.ID, "moderation-link").is_displayed()
            else None)
        link.send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: d.current_url == catalogue.BASE + "/moderation")
        WebDriverWait(self.driver, 10).until(
            lambda d: d.find_element(By.ID, "moderation-link").get_attribute("aria-current") == "page")
        WebDriverWait(self.driver, 10).until(
            lambda d: len(d.find_elements(By.CSS_SELECTOR, "#reported-seeds article")) == 1)
        article = self.driver.find_element(By.CSS_SELECTOR, "#reported-seeds article")
        self.assertIn(f"社区种子 3", article.text)
        self.assertIn(f"{READER}：虚假或损坏——文件打不开", article.text)
        self.audit()
        self.shot("web_moderation.png")

        def act(reason, button_text, done):
            reason_box = self.driver.find_element(By.ID, "reason")
            reason_box.clear()
            reason_box.send_keys(reason)
            buttons = [b for b in self.driver.find_elements(By.CSS_SELECTOR, "#reported-seeds button")
                       if b.text == button_text]
            self.assertTrue(buttons, button_text)
            buttons[0].click()
            wait_for(done, lambda: button_text)
            WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "已完成，已记入管理日志")

        in_list = lambda: sql(f"SELECT COUNT(*) FROM dunmerecat.sql_new WHERE ID = {self.seed_id}")
        act("假种子", "隐藏种子", lambda: in_list() == "0")
        self.assertEqual(sql(f"SELECT COUNT(*) FROM dunmerecat.seed_hidden WHERE ID = {self.seed_id}"), "1")
        act("核实无误", "恢复种子", lambda: in_list() == "1")
        self.assertEqual(sql(f"SELECT HEX(title) FROM dunmerecat.sql_new WHERE ID = {self.seed_id}"),
                         "社区种子 3".encode("gbk").hex().upper())

        for reason, button_id, locked in (("刷屏", "lock-button", "1"), ("误封", "unlock-button", "0")):
            with self.subTest(button_id):
                account = self.driver.find_element(By.ID, "account")
                account.clear()
                account.send_keys(UPLOADER)
                reason_box = self.driver.find_element(By.ID, "reason")
                reason_box.clear()
                reason_box.send_keys(reason)
                self.driver.find_element(By.ID, button_id).click()
                wait_for(lambda: sql("SELECT COUNT(*) FROM dunmerecat.service_account_lock") == locked)
                WebDriverWait(self.driver, 5).until(
                    lambda d: (UPLOADER in self.text("locked-accounts")) == (locked == "1"))

        act("已处理", "关闭举报", lambda: sql("SELECT COUNT(*) FROM dunmerecat.service_report WHERE closed IS NULL") == "0")
        WebDriverWait(self.driver, 5).until(
            lambda d: f"（已由 {MODERATOR} 关闭：已处理）" in d.find_element(By.ID, "reported-seeds").text)

        actions = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#log-rows tr'), r => [r.cells[1].textContent,"
            " r.cells[2].textContent, r.cells[5].textContent])")
        self.assertEqual(sorted(actions), sorted([[MODERATOR, "隐藏种子", "假种子"], [MODERATOR, "恢复种子", "核实无误"],
                                                  [MODERATOR, "封禁账号", "刷屏"], [MODERATOR, "解封账号", "误封"],
                                                  [MODERATOR, "关闭举报", "已处理"]]))
        self.audit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
