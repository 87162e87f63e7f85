#!/usr/bin/python3
# Usage: tests/web/test_web_catalogue.py — the web catalogue in headless Chromium against the service that scripts/local_servers.sh started (FARROWLIND_RUN_DIR); FARROWLIND_SCREENSHOTS=DIR keeps screenshots.
"""A user's road through the real pages, the accessibility audit on each, and the web's safety."""
import base64
import hashlib
import json
import os
import pathlib
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

HERE = pathlib.Path(__file__).resolve().parent
RUN_DIR = pathlib.Path(os.environ["FARROWLIND_RUN_DIR"])
PORT = (RUN_DIR / "service" / "port").read_text().strip()
BASE = f"https://127.0.0.1:{PORT}"
SEED_FOLDER = RUN_DIR / "ftp" / "root" / "web" / "zhongzi"
XSS_TITLE = "<img src=x onerror=alert(1)>"
AXE = (HERE / "node_modules" / "axe-core" / "axe.min.js").read_text()


def sql(statement):
    return subprocess.run(["mariadb", f"--defaults-file={RUN_DIR / 'mysql' / 'my.cnf'}", "-N", "-B", "-e", statement],
                          check=True, capture_output=True, text=True).stdout.strip()


def gbk_hex(text):
    return "X'" + text.encode("gbk").hex() + "'"


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"


def torrent(name, length):
    pieces = -(-length // 262144)
    info = {"name": name, "length": length, "piece length": 262144, "pieces": hashlib.sha1(name.encode()).digest() * pieces}
    data = bencode({"announce": "udp://tracker.farrowlind.invalid:6969/announce", "info": info})
    return data, hashlib.sha1(bencode(info)).hexdigest()


def add_row(user, file_name, title, dx, count, description):
    sql("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `time`, `title`, `dx`, `donlowd`, `text`) VALUES ("
        f"{gbk_hex(user)}, {gbk_hex(file_name)}, CURRENT_TIMESTAMP, {gbk_hex(title)}, {gbk_hex(dx)}, "
        f"{gbk_hex(str(count))}, {gbk_hex(description)})")
    return int(sql("SELECT MAX(`ID`) FROM dunmerecat.sql_new"))


def tls_context():
    return ssl.create_default_context(cafile=str(RUN_DIR / "tls" / "ca.pem"))


def request(path, method="GET", headers=None, body=None):
    """(status, headers, body) of a request outside the browser."""
    req = urllib.request.Request(BASE + path, method=method, headers=headers or {}, data=body)
    try:
        with urllib.request.urlopen(req, context=tls_context()) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def seed_json(seed_id):
    return json.loads(request(f"/web/v1/seeds/{seed_id}")[2])


def certificate_pin():
    key = subprocess.run(["openssl", "x509", "-in", str(RUN_DIR / "tls" / "server.pem"), "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def start_browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1280,900",
                 # The run folder's own certificate authority, trusted for this key alone.
                 f"--ignore-certificate-errors-spki-list={certificate_pin()}"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=ChromeService(executable_path="/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    driver.execute_cdp_cmd("Browser.grantPermissions", {"origin": BASE,
                           "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    return driver


class WebCatalogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sql("TRUNCATE TABLE dunmerecat.sql_new")
        sql("DELETE FROM dunmerecat.sql_admin WHERE `username` LIKE 'web%'")
        sql("UPDATE dunmerecat.seed_feed SET `epoch` = UUID()")
        cls.torrent_bytes, cls.info_hash = torrent("网页测试-镜像.iso", 1234567)
        cls.seed_name = "web-seed-网页-%d.torrent" % time.time_ns()  # the service keeps files it served for minutes
        put_seed_gbk(cls.seed_name, cls.torrent_bytes)
        put_seed_gbk("legacy-old.torrent", b"<html>not a seed</html>")
        for n in range(60):
            add_row("填充", "missing-%d.torrent" % n, "填充种子 %d" % n, "%dKB" % (n + 1), n, "填充")
        cls.seed_id = add_row("演示用户", cls.seed_name, "网页测试 镜像 Ｗｅｂ", "2KB", 5, "测试用的种子")
        cls.xss_id = add_row("坏人", "legacy-old.torrent", XSS_TITLE, "1KB", 0, "<script>alert(2)</script>")
        cls.temp = pathlib.Path(tempfile.mkdtemp(prefix="farrowlind-web-"))
        cls.downloads = cls.temp / "downloads"
        cls.downloads.mkdir()
        cls.driver = start_browser(cls.temp / "profile", cls.downloads)
        cls.driver.set_page_load_timeout(30)
        wait_for(lambda: any(r["id"] == str(cls.xss_id) for r in json.loads(request("/web/v1/seeds")[2])["rows"]))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.temp, ignore_errors=True)

    # --- helpers -----------------------------------------------------------------------------
    def open(self, path, ready):
        self.driver.get(BASE + path)
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script(ready))

    def audit(self):
        """axe-core, injected into the page: no violation of any rule it runs."""
        self.driver.execute_script(AXE)
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document).then(r => done(r.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target).join(' | '))));")
        self.assertEqual(result, [], self.driver.current_url)

    def press(self, *keys):
        self.driver.switch_to.active_element.send_keys(*keys)

    def focus_by_tab(self, element_id, most=40):
        """Tab through the page until the element has focus, as a keyboard user does."""
        for _ in range(most):
            if self.driver.switch_to.active_element.get_attribute("id") == element_id:
                return
            self.press(Keys.TAB)
        self.fail(f"{element_id} never took focus from the keyboard")

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def shot(self, name):
        folder = os.environ.get("FARROWLIND_SCREENSHOTS")
        if folder:
            self.driver.save_screenshot(str(pathlib.Path(folder) / name))

    def list_ids(self):
        return self.column(0)

    def column(self, index):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#rows tr'), r => r.cells[arguments[0]].textContent)", index)

    # --- the user's road -----------------------------------------------------------------------
    def test_a_users_road(self):
        self.open("/", "return document.body.dataset.rowsShown > 0")
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "html").get_attribute("lang"), "zh-CN")
        self.assertEqual([th.text for th in self.driver.find_elements(By.CSS_SELECTOR, "#seeds th")],
                         ["ID", "上传者", "文件名", "大小", "上传日期", "下载次数"])
        self.assertEqual(self.list_ids()[0], str(self.xss_id), "newest first")
        self.audit()
        self.shot("web_list.png")

        # Sort by 下载次数 from the keyboard, then page on by cursor.
        self.focus_by_tab("order")
        Select(self.driver.find_element(By.ID, "order")).select_by_value("downloads")
        WebDriverWait(self.driver, 10).until(lambda d: "order=downloads" in d.current_url)
        WebDriverWait(self.driver, 10).until(lambda d: self.list_ids()[:1] == ["60"] or self.list_ids()[:1] == [str(self.seed_id - 1)])
        counts = [int(count) for count in self.column(5)]
        self.assertEqual(counts, sorted(counts, reverse=True))
        first_page = self.list_ids()
        self.driver.find_element(By.ID, "next-page").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: "after=" in d.current_url and self.list_ids() != first_page)
        self.assertFalse(set(first_page) & set(self.list_ids()), "a page repeats no row of the one before")
        self.driver.back()
        WebDriverWait(self.driver, 10).until(lambda d: self.list_ids() == first_page)

        # Search as you type: full-width and case folded as the program's find bar does.
        self.open("/", "return document.body.dataset.rowsShown > 0")
        self.focus_by_tab("find-text")
        self.press("web")
        WebDriverWait(self.driver, 10).until(lambda d: self.list_ids() == [str(self.seed_id)])
        self.driver.find_element(By.LINK_TEXT, "网页测试 镜像 Ｗｅｂ").send_keys(Keys.ENTER)
        self.wait_seed_page()
        self.assertEqual(self.text("description"), "测试用的种子")
        self.assertEqual(self.text("hash-v1"), self.info_hash)
        self.assertIn("网页测试-镜像.iso", self.text("file-rows"))
        self.audit()
        self.shot("web_seed.png")
        self.assertEqual(seed_json(self.seed_id)["row"]["donlowd"], "5", "seeing a seed counts nothing")

        # Copy its magnet link.
        self.focus_by_tab("copy-magnet")
        self.press(Keys.ENTER)
        copied = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; navigator.clipboard.readText().then(done, () => done(null));")
        self.assertTrue(copied and copied.startswith("magnet:?xt=urn:btih:" + self.info_hash), copied)

        # Logged out, 下载 says so and offers the log-in.
        self.focus_by_tab("download-button")
        self.press(Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: "您尚未登录，请先登录！" in self.text("download-message"))
        self.assertEqual(seed_json(self.seed_id)["row"]["donlowd"], "5")

        # Register, log in, and come back to the seed.
        account = "web%d" % (int(time.time()) % 100000)
        self.open("/register", "return document.getElementById('account') !== null")
        for field, value in (("account", account), ("password", "secret1"), ("password-again", "secret2"),
                             ("qq", "12345"), ("tel", "13800000000")):
            self.driver.find_element(By.ID, field).send_keys(value)
        self.driver.find_element(By.ID, "tel").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "两次密码不一致！")
        self.driver.find_element(By.ID, "password-again").clear()
        self.driver.find_element(By.ID, "password-again").send_keys("secret1", Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: d.current_url.endswith("/login"))
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "注册成功！")
        self.audit()

        self.open(f"/login?next=/seeds/{self.seed_id}", "return true")
        self.driver.find_element(By.ID, "account").send_keys(account)
        self.driver.find_element(By.ID, "password").send_keys("wrong", Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "用户名或密码错误")
        self.driver.find_element(By.ID, "password").clear()
        self.driver.find_element(By.ID, "password").send_keys("secret1", Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: d.current_url.endswith(f"/seeds/{self.seed_id}"))
        self.wait_seed_page()
        WebDriverWait(self.driver, 5).until(lambda d: self.text("status").startswith("欢迎您：" + account))
        self.assertEqual(self.text("message"), "登陆成功")
        cookies = {c["name"]: c for c in self.driver.get_cookies()}
        session = cookies["__Host-farrowlind-session"]
        self.assertTrue(session["secure"] and session["httpOnly"] and session["sameSite"] == "Strict")
        self.assertEqual(session["path"], "/")

        # 下载: the file under its own name, and the count up by exactly one.
        self.focus_by_tab("download-button")
        self.press(Keys.ENTER)
        saved = self.downloads / self.seed_name
        wait_for(lambda: saved.exists() and saved.read_bytes() == self.torrent_bytes,
                 lambda: "saved: %s" % sorted(p.name for p in self.downloads.iterdir()))
        wait_for(lambda: seed_json(self.seed_id)["row"]["donlowd"] == "6")
        time.sleep(1.5)
        self.assertEqual(seed_json(self.seed_id)["row"]["donlowd"], "6")
        self.assertEqual(sql(f"SELECT `donlowd` FROM dunmerecat.sql_new WHERE `ID` = {self.seed_id}"), "6")

        # 上传, with the program's checks.
        self.open("/upload", "return document.getElementById('status').textContent.startsWith('欢迎您')")
        self.audit()
        upload = self.temp / ("上传测试-%d.torrent" % time.time_ns())  # the store keeps every name it was given
        self.driver.find_element(By.ID, "title-box").send_keys("网页上传的种子")
        self.driver.find_element(By.ID, "title-box").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "请将信息填写完整")
        self.driver.find_element(By.ID, "description-box").send_keys("网页上传")
        not_seed = self.temp / "not-a-seed.torrent"
        not_seed.write_bytes(b"plain text")
        self.driver.find_element(By.ID, "seed-file").send_keys(str(not_seed))
        self.driver.find_element(By.ID, "title-box").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "这不是有效的种子文件，请重新选择")
        data, _ = torrent("网页上传-%d.iso" % time.time_ns(), 4242)
        upload.write_bytes(data)
        self.driver.find_element(By.ID, "seed-file").send_keys(str(upload))
        self.driver.find_element(By.ID, "title-box").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: d.current_url == BASE + "/", self.text("message"))
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "发布成功！")
        # The list shows it within a second of the publish.
        WebDriverWait(self.driver, 5).until(lambda d: d.execute_script("return document.body.dataset.rowsShown > 0"))
        deadline = time.time() + 1.5
        while "网页上传的种子" not in self.text("rows") and time.time() < deadline:
            self.driver.refresh()
            time.sleep(0.2)
        self.assertIn("网页上传的种子", self.text("rows"))

        # 注销.
        self.driver.find_element(By.ID, "logout").send_keys(Keys.ENTER)
        alert = WebDriverWait(self.driver, 5).until(lambda d: d.switch_to.alert)
        self.assertEqual(alert.text, "确认要退出当前账号吗？")
        alert.accept()
        WebDriverWait(self.driver, 5).until(lambda d: self.text("message") == "退出成功")
        self.assertEqual(self.text("status"), "尚未登录！")
        self.assertNotIn("__Host-farrowlind-session", {c["name"] for c in self.driver.get_cookies()})

    def wait_seed_page(self):
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return document.body.dataset.loaded === 'true'"))

    # --- safety ----------------------------------------------------------------------------------
    def test_markup_in_a_title_shows_as_text(self):
        self.open("/?q=" + urllib.request.quote("<img"), "return document.body.dataset.rowsShown > 0")
        self.assertIn(XSS_TITLE, self.text("rows"))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#rows img"), [])
        self.open(f"/seeds/{self.xss_id}", "return document.body.dataset.loaded === 'true'")
        self.assertEqual(self.text("seed-title"), XSS_TITLE)
        self.assertEqual(self.text("description"), "<script>alert(2)</script>")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main img, main script"), [])
        # A legacy seed whose file is no torrent still shows its row, and says why no contents.
        self.assertEqual(self.text("contents-line"), "这不是有效的种子文件，无法显示种子内容")
        alerts = self.driver.execute_script("try { return !!window.alertShown; } catch (e) { return false; }")
        self.assertFalse(alerts)
        self.audit()

    def test_requests_from_elsewhere_are_refused(self):
        self.open("/", "return document.body.dataset.rowsShown > 0")
        # From our own page but without the token.
        status = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/web/v1/session', {method: 'POST', headers: {'Content-Type': 'application/json'},"
            " body: JSON.stringify({account: 'demo', password: 'x'})}).then(r => done(r.status), () => done(0));")
        self.assertEqual(status, 403)
        # With the token but from another origin, and with neither: refused before anything runs.
        csrf = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/web/v1/session').then(r => r.json()).then(s => done(s.csrfToken));")
        cookie = "__Host-farrowlind-csrf=" + next(c["value"] for c in self.driver.get_cookies()
                                                   if c["name"] == "__Host-farrowlind-csrf")
        before = seed_json(self.seed_id)["row"]["donlowd"]
        for origin in ("https://attacker.invalid", "null", None):
            headers = {"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"}
            if origin:
                headers["Origin"] = origin
            status, _, body = request(f"/seeds/{self.seed_id}/download", "POST", headers,
                                      f"csrf={csrf}&key=".encode())
            self.assertEqual((status, json.loads(body)["code"]), (403, "cross_site"), origin)
        status, _, _ = request("/web/v1/accounts", "POST", {"Cookie": cookie, "X-CSRF-Token": csrf,
                               "Origin": "https://attacker.invalid", "Content-Type": "application/json"}, b"{}")
        self.assertEqual(status, 403)
        self.assertEqual(seed_json(self.seed_id)["row"]["donlowd"], before)

    def test_headers_on_every_face(self):
        for path in ("/", f"/seeds/{self.seed_id}", "/assets/list.js", "/assets/site.css", "/web/v1/seeds",
                     f"/web/v1/seeds/{self.seed_id}", "/web/v1/session"):
            status, headers, _ = request(path)
            self.assertEqual(status, 200, path)
            csp = headers["Content-Security-Policy"]
            self.assertIn("script-src 'self'", csp, path)
            self.assertIn("frame-ancestors 'none'", csp, path)
            self.assertNotIn("unsafe-inline", csp, path)
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff", path)
            self.assertEqual(headers["Referrer-Policy"], "same-origin", path)
        # No page holds a script of its own: every script is a file of the service.
        for page in ("index.html", "seed.html", "login.html", "register.html", "upload.html"):
            text = (HERE.parent.parent / "web" / page).read_text()
            self.assertNotIn("<script>", text, page)
            self.assertNotIn(" on", text.replace("<option", ""), page)
        _, headers, _ = request("/web/v1/session")
        self.assertRegex(headers["Set-Cookie"], r"^__Host-farrowlind-csrf=[0-9a-f]{64}; Path=/; Secure; HttpOnly; SameSite=Strict$")

    def test_phone_and_wide_screens(self):
        for width, shot in ((360, "web_phone.png"), (1920, None)):
            self.driver.set_window_size(width, 900)
            self.open("/", "return document.body.dataset.rowsShown > 0")
            overflow = self.driver.execute_script("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            self.assertLessEqual(overflow, 0, f"the page is wider than {width} px")
            self.audit()
            if shot:
                self.shot(shot)
            self.open(f"/seeds/{self.seed_id}", "return document.body.dataset.loaded === 'true'")
            overflow = self.driver.execute_script("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            self.assertLessEqual(overflow, 0, f"the seed page is wider than {width} px")
        self.driver.set_window_size(1280, 900)


def put_seed_gbk(name, data):
    """A seed file under its GBK name, as the store keeps names."""
    path = os.path.join(os.fsencode(SEED_FOLDER), name.encode("gbk"))
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    with open(path, "wb") as out:
        out.write(data)
    folder = SEED_FOLDER.stat()
    os.chown(path, folder.st_uid, folder.st_gid)


def wait_for(condition, what=lambda: "", seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("condition not met in time " + what())


if __name__ == "__main__":
    unittest.main(verbosity=2)
