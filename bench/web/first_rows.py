#!/usr/bin/python3
# Usage: bench/web/first_rows.py URL CA_SPKI_PIN LOADS — headless Chromium loads the list LOADS times with an empty cache; prints "first_rows_ms=P99 load_bytes=B".
# The time is the page's own: from navigation to the frame that first paints rows (list.js marks it).
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

url, pin, loads = sys.argv[1], sys.argv[2], int(sys.argv[3])
with tempfile.TemporaryDirectory() as profile:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", f"--ignore-certificate-errors-spki-list={pin}"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    times, sizes = [], []
    for _ in range(loads):
        driver.get("about:blank")
        driver.get(url)
        ms = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const check = () => {
              const mark = performance.getEntriesByName('first-rows')[0];
              mark ? done(mark.startTime) : setTimeout(check, 10);
            };
            check();""")
        times.append(ms)
        sizes.append(driver.execute_script("""
            const nav = performance.getEntriesByType('navigation')[0];
            return nav.transferSize + performance.getEntriesByType('resource').reduce((a, r) => a + r.transferSize, 0);"""))
    driver.quit()
    times.sort()
    print(f"first_rows_ms={times[min(len(times) - 1, int(len(times) * 0.99))]:.1f} load_bytes={max(sizes)}")
