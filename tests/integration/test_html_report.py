"""The HTML report (-html) opened in a real browser: headless Debian chromium driven by
chromedriver through selenium. Each page is loaded from its file (file://, nothing else), read
back from the DOM the page drew, and saved as a screenshot under the build folder."""

import base64
import json
import math
import re
import shutil
import tempfile
import time
from pathlib import Path

import jsonschema
import pytest
from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from backend_fixture import ScriptedBackend
from backend_helpers import Backend
from conftest import REPO, free_port, run_tool, tool_path

SCHEMA = json.loads((REPO / "docs" / "report.schema.json").read_text())
TOKEN = "tok-123"  # the scripted backend's token


def artefacts_dir():
    """Beside the build the binary comes from (<build>/src/driver/mdp-e2e), else, for a
    binary kept elsewhere, in a folder of the system's temporary directory."""
    binary = Path(tool_path()).resolve()
    if binary.parent.name == "driver" and binary.parent.parent.name == "src":
        return binary.parents[2] / "test-artefacts" / "html-report"
    return Path(tempfile.gettempdir()) / "mdp-e2e-test-artefacts" / "html-report"


ARTEFACTS = artefacts_dir()


def tick(symbol="EURUSD", bid=1.1, ask=1.1001):
    return json.dumps({"type": "market_tick", "symbol": symbol, "bid": bid, "ask": ask,
                       "spread": 0.9, "timestamp": int(time.time() * 1000), "lp": "LP1"})


@pytest.fixture(scope="module")
def browser():
    """One headless chromium for the module, with its own empty profile; always quit."""
    profile = tempfile.mkdtemp(prefix="mdp-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1200,1600",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_page_load_timeout(60)
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def open_page(browser, path, shot):
    """Loads the report from its file, waits for the page to have drawn itself, checks the
    browser log holds no error, and saves a screenshot as a test artefact."""
    browser.get_log("browser")  # drop what an earlier page left
    browser.get(path.as_uri())
    for _ in range(200):
        if browser.execute_script("return document.body.getAttribute('data-ready')") == "1":
            break
        time.sleep(0.05)
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    assert browser.execute_script("return document.body.getAttribute('data-ready')") == "1"
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    size = browser.get_window_size()
    height = browser.execute_script("return document.documentElement.scrollHeight")
    browser.set_window_size(size["width"], min(max(height, 800), 4000))  # the whole page
    browser.save_screenshot(str(ARTEFACTS / f"{shot}.png"))
    browser.set_window_size(size["width"], size["height"])
    # Only the report's own file was loaded: no other resource at all.
    loaded = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)")
    assert loaded == []


def embedded_doc(path):
    """The JSON document the page embeds, read from the file as a browser would."""
    html = path.read_text()
    m = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', html, re.S)
    assert m and "<" not in m.group(1)
    return json.loads(m.group(1))


def texts(browser, css):
    return [e.text for e in browser.find_elements(By.CSS_SELECTOR, css)]


def symbol_column(browser):
    """The symbols of the table's rows as shown, without their marks."""
    return browser.execute_script(
        "return [...document.querySelectorAll('#symbol-table tbody td.sym')]"
        ".map(td => td.lastChild.nodeType === 3 ? td.lastChild.data : '')")


def marks(browser):
    """Each shown row's symbol with its mark: {symbol: '\u26a0' | '\u2022' | ''}."""
    return browser.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#symbol-table tbody td.sym')]"
        ".map(td => [td.lastChild.nodeType === 3 ? td.lastChild.data : '',"
        " td.querySelector('.mark') ? td.querySelector('.mark').textContent : '']))")


def activity_rows(browser):
    """The activity strip's rows in order: [(symbol, [(from, to) of its empty runs])]."""
    return browser.execute_script(
        "return [...document.querySelectorAll('#activity-rows .act-row')].map(r =>"
        " [r.getAttribute('data-symbol'), [...r.querySelectorAll('rect.empty')].map(c =>"
        " [+c.getAttribute('data-from'), +c.getAttribute('data-to')])])")


def time_axis(browser):
    """Where the rate chart's time axis starts and ends (the collection's start and end)."""
    base = browser.find_element(By.ID, "rate-x-base")
    return float(base.get_attribute("x1")), float(base.get_attribute("x2"))


def check_round_ticks(labels, highest):
    """Axis labels 0, s, 2s, ... with a step s of 1, 2 or 5 times a power of ten, up to at
    least `highest`."""
    values = [float(t.replace(",", "").removesuffix(" s")) for t in labels]
    step = values[1] - values[0]
    assert values[0] == 0 and all(b - a == pytest.approx(step) for a, b in zip(values, values[1:]))
    mantissa = step / 10 ** math.floor(math.log10(step))
    assert min(abs(mantissa - m) for m in (1, 2, 5)) < 1e-9, labels
    assert values[-1] >= highest


def check_strip_matches(doc, strip):
    """The strip's empty runs are the document's empty slots, but for a last sliver."""
    ticks = {a["symbol"]: a["ticks"] for a in doc["symbol_activity"]["symbols"]}
    for symbol, runs in strip:
        cells = ticks[symbol]
        empty = [i for i, c in enumerate(cells) if c == 0 and i < len(cells) - 1]
        drawn = [i for a, b in runs for i in range(a, b + 1)]
        assert drawn == empty or drawn == empty + [len(cells) - 1], symbol


def check_rate(browser, doc, period_s):
    rate = doc["tick_rate"]
    points = browser.find_element(By.ID, "rate-valid").get_attribute("points").split()
    # Round values on both axes; the first point at the middle of the first second.
    duration = doc["counters"]["duration_ms"]
    check_round_ticks(texts(browser, "#rate-y .y-tick"), max(rate["valid"][:-1]))
    assert texts(browser, "#rate-x text")[-1].startswith("time since the collection began")
    x0, x1 = time_axis(browser)
    assert float(points[0].split(",")[0]) == pytest.approx(x0 + (x1 - x0) * 500 / duration, abs=0.1)
    # One point per second; a last partial second of under 100 ms is not drawn.
    assert len(rate["valid"]) - 1 <= len(points) <= len(rate["valid"])
    assert abs(len(points) - period_s) <= 1
    invalid = browser.find_element(By.ID, "rate-invalid").get_attribute("points").split()
    assert len(invalid) == len(points)


def check_latency(browser, doc):
    """Bars drawn, each at least 2 units high, on a count axis of round values; and the p99
    mark where the axis's own decade ticks put the reported p99."""
    bars = browser.find_elements(By.CSS_SELECTOR, "#latency-chart .lat-bar")
    assert bars and min(float(b.get_attribute("height")) for b in bars) >= 2
    check_round_ticks(texts(browser, "#latency-chart .y-tick"), 1)
    ticks = sorted((float(t.get_attribute("data-us")), float(t.get_attribute("x1")))
                   for t in browser.find_elements(By.CSS_SELECTOR, "#latency-chart .x-tick"))
    (us0, x0), (us1, x1) = ticks[0], ticks[-1]
    p99_us = doc["latency"]["p99_ms"] * 1000
    want = x0 + (x1 - x0) * (math.log10(p99_us) - math.log10(us0)) / (math.log10(us1) - math.log10(us0))
    mark = browser.find_element(By.CSS_SELECTOR, '#latency-chart .q-mark[data-q="p99"]')
    assert float(mark.get_attribute("x1")) == pytest.approx(want, abs=0.5)
    assert sorted(m.get_attribute("data-q") for m in
                  browser.find_elements(By.CSS_SELECTOR, "#latency-chart .q-mark")) == \
        ["p50", "p90", "p99", "p99.9"]


def check_table(browser, doc):
    """One row per symbol; a header click sorts (twice: the other way); the filter narrows."""
    symbols = sorted(r[0] for r in doc["symbol_rows"])
    assert sorted(symbol_column(browser)) == symbols
    header = browser.find_element(By.CSS_SELECTOR, '#symbol-table th[data-col="0"] button')
    header.click()
    assert symbol_column(browser) == symbols
    header.click()
    assert symbol_column(browser) == symbols[::-1]
    received = browser.find_element(By.CSS_SELECTOR, '#symbol-table th[data-col="1"] button')
    received.click()
    counts = [int(t.replace(",", "")) for t in texts(browser, "#symbol-table tbody td:nth-child(2)")]
    assert counts == sorted(counts) and len(counts) == len(symbols)
    box = browser.find_element(By.ID, "filter")
    wanted = next(s for s in symbols if s)  # the empty symbol of broken ticks matches all
    box.send_keys(wanted.lower())
    assert wanted in symbol_column(browser)
    assert all(wanted.lower() in s.lower() for s in symbol_column(browser))
    assert len(symbol_column(browser)) < len(symbols)
    box.clear()
    box.send_keys("no such symbol")
    assert symbol_column(browser) == []


@pytest.fixture
def redis(redis_server):
    return redis_server


def scripted_run(messages, redis, out):
    """A 1 s run against the scripted backend, which sends `messages` at once."""
    backend = ScriptedBackend(messages=messages)
    try:
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                        "-token", TOKEN, "-duration", "1s", "-html", str(out / "r.html")],
                       timeout=120)
    finally:
        backend.close()
    assert res.returncode == 0, res.stderr


def reference_run(redis, out, backend_args, tool_args, duration):
    with Backend(redis.addr, ["--rate", "300", "--quote-interval", "0", *backend_args]) as b:
        res = run_tool(["-backend", b.url, "-redis", redis.addr, "-ws", f"ws://127.0.0.1:{b.port}",
                        "-token", b.token(), "-duration", duration, "-html", "r.html",
                        "-json", "r.json"] + list(tool_args), timeout=120, cwd=out)
    return res, embedded_doc(out / "r.html")


def check_same_document(doc, out):
    """The page's copy is the -json document with the symbols as rows; the rest is equal."""
    full = json.loads((out / "r.json").read_text())
    jsonschema.validate(full, SCHEMA)
    columns, rows = doc.pop("symbol_columns"), doc.pop("symbol_rows")
    symbols = full.pop("symbols")
    assert doc == full
    assert len(rows) == len(symbols)
    for row, sym in zip(rows, symbols):
        r = dict(zip(columns, row))
        assert r["symbol"] == sym["symbol"] and r["received"] == sym["received"]
        assert r["invalid"] == sym["invalid"]
        assert r["invalid_by_rule"] == list(sym["invalid_by_rule"].values())
        assert r["longest_silence_ms"] == sym["longest_silence_ms"]
        assert r["latency_p99_ms"] == (sym["latency"] or {}).get("p99_ms")
    doc["symbol_columns"], doc["symbol_rows"] = columns, rows


def test_a_pass_page(browser, redis, out):
    res, doc = reference_run(redis, out, [], [], "3s")
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode().endswith("\u2713 TEST PASSED\n")
    check_same_document(doc, out)
    open_page(browser, out / "r.html", "pass")
    assert browser.title == "mdp-e2e PASS"
    assert browser.find_element(By.ID, "verdict-word").text == "\u2713 PASS"
    assert "TEST PASSED" in browser.find_element(By.ID, "verdict").text
    assert len(browser.find_elements(By.CSS_SELECTOR, ".stage-bar")) == 6
    assert browser.find_elements(By.CSS_SELECTOR, ".stage-bar.failed") == []
    check_rate(browser, doc, 3)
    check_latency(browser, doc)
    assert len(doc["symbol_rows"]) == 8
    assert browser.find_elements(By.CSS_SELECTOR, "#symbol-table tr.over") == []
    check_table(browser, doc)
    before = texts(browser, "#pipeline-table tbody tr")
    assert len(before) == 7 and before[0].startswith("ticks_received ")
    options = browser.find_element(By.ID, "options-table").text
    assert "token_given true" in options
    assert doc["options"]["token_given"] is True
    assert browser.find_elements(By.ID, "pager") and browser.find_elements(By.ID, "page-next") == []


def test_ticks_stamped_ahead_are_shown_apart_from_the_histogram(browser, redis, out):
    res, doc = reference_run(redis, out, ["--clock-offset-ms", "500"], [], "1s")
    assert res.returncode == 0, res.stderr
    open_page(browser, out / "r.html", "clock-offset")
    assert doc["latency"]["histogram"] == [] and doc["latency"]["negative_count"] > 0
    assert browser.find_elements(By.ID, "latency-chart") == []
    offset = browser.find_element(By.ID, "clock-offset").text
    assert offset.startswith(f"{doc['latency']['negative_count']:,} ticks were stamped after")
    assert re.search(r"by up to (4[5-9]\d|500) ms\.$", offset), offset


def test_the_page_fits_a_phone_and_prints(browser, redis, out):
    res, _ = reference_run(redis, out, [], [], "1s")
    assert res.returncode == 0, res.stderr
    browser.set_window_size(390, 844)
    try:
        open_page(browser, out / "r.html", "phone")
        # Nothing wider than the screen but the symbol table, which scrolls inside its box.
        assert browser.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth")
        assert browser.find_element(By.ID, "verdict-word").is_displayed()
    finally:
        browser.set_window_size(1200, 1600)
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    try:
        assert not browser.find_element(By.ID, "filter").is_displayed()  # controls do not print
        assert browser.find_element(By.ID, "symbol-table").is_displayed()
    finally:
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    pdf = base64.b64decode(browser.print_page())
    assert pdf.startswith(b"%PDF-") and len(pdf) > 10_000
    (ARTEFACTS / "print.pdf").write_bytes(pdf)


def test_a_fail_page_marks_invalid_ticks_and_a_paused_symbol(browser, redis, out):
    res, doc = reference_run(
        redis, out,
        ["--invalid-ratio", "0.05", "--seed", "7", "--pause-symbol", "GBPUSD",
         "--pause-after", "1", "--pause-for", "2"],
        ["-max-gap", "1s"], "4s")
    assert res.returncode == 0, res.stderr
    check_same_document(doc, out)
    open_page(browser, out / "r.html", "fail")
    assert browser.title == "mdp-e2e FAIL"
    assert browser.find_element(By.ID, "verdict-word").text == "\u2717 FAIL"
    reasons = texts(browser, "#reasons li .reason-text")
    assert reasons == ["Reason: " + r["text"] for r in doc["reasons"]]
    assert any(re.match(r"Reason: Symbol silent for longer than 1s: GBPUSD 2\.\ds", r) for r in reasons)
    assert "Reason: Too many invalid ticks" in reasons
    # Each reason links to what shows it: the silence to the paused symbol's activity row.
    assert [a.get_attribute("href").rsplit("#", 1)[1] for a in
            browser.find_elements(By.CSS_SELECTOR, '#reasons li[data-code="too_many_invalid"] a')] == \
        ["symbols"]
    browser.find_element(By.CSS_SELECTOR, '#reasons li[data-code="max_gap"] a.sym-link').click()
    flashed = browser.find_elements(By.CSS_SELECTOR, "#activity-rows .act-row.flash")
    assert [r.get_attribute("data-symbol") for r in flashed] == ["GBPUSD"]
    # The paused symbol comes first, its cells empty from its second 1 (the pause began 1 s
    # after the connection, just before the collection's second 1 began, and lasted 2 s: to
    # just before its second 3, so second 2 may have caught a tick); every other symbol
    # ticked in every second.
    strip = activity_rows(browser)
    assert strip[0][0] == "GBPUSD" and strip[0][1] in ([[1, 1]], [[1, 2]])
    check_strip_matches(doc, strip)
    assert sorted(r[0] for r in strip) == sorted(r[0] for r in doc["symbol_rows"])
    assert all(empty == [] for sym, empty in strip[1:] if sym)
    assert doc["symbol_activity"]["slot_ms"] == 1000 and doc["symbol_activity"]["more_symbols"] == 0
    assert len(browser.find_elements(By.CSS_SELECTOR, ".stage-bar")) == 6
    check_rate(browser, doc, 4)
    assert sum(doc["tick_rate"]["invalid"]) == doc["counters"]["invalid"] > 0
    check_latency(browser, doc)
    # \u26a0 only on the rows over -max-gap, with the reason in the row; the rows with invalid
    # ticks only get the quieter mark.
    columns = doc["symbol_columns"]
    row = {r[0]: dict(zip(columns, r)) for r in doc["symbol_rows"]}
    shown = marks(browser)
    assert shown == {s: "\u26a0" if s and r["longest_silence_ms"] > 1000 else "\u2022" if r["invalid"] else ""
                     for s, r in row.items()}
    assert shown["GBPUSD"] == "\u26a0" and "\u2022" in shown.values()
    assert len(browser.find_elements(By.CSS_SELECTOR, "#symbol-table tr.over")) == \
        list(shown.values()).count("\u26a0")
    over = browser.find_element(By.CSS_SELECTOR, "#symbol-table tr.over td.note").text
    assert re.match(r"silent 2\.\ds, over -max-gap 1\.0s", over), over
    check_table(browser, doc)


def test_a_pass_page_names_the_symbols_silent_for_long(browser, redis, out):
    """A pass over a long silence says so under the verdict, and the strip shows when."""
    res, doc = reference_run(
        redis, out, ["--seed", "3", "--pause-symbol", "GBPUSD", "--pause-after", "3",
                     "--pause-for", "4"], [], "10s")
    assert res.returncode == 0, res.stderr
    assert doc["verdict"] == "PASS"
    open_page(browser, out / "r.html", "pass-gap")
    silences = texts(browser, "#silence-note .silence")
    assert len(silences) == 1 and re.fullmatch(r"GBPUSD silent for 4\.\ds of 10\.0s", silences[0])
    strip = activity_rows(browser)
    assert strip[0][0] == "GBPUSD" and strip[0][1] in ([[3, 5]], [[3, 6]])
    check_strip_matches(doc, strip)


def test_the_table_fits_its_column_and_the_strip_shows_fifty_symbols(browser, redis, out):
    """60 symbols with invalid ticks here and there, one of them paused beyond -max-gap: at
    1,280 px the page does not scroll sideways; \u26a0 marks exactly the rows over the limit
    and the rows with invalid ticks get the quieter mark; the strip shows 50 rows until asked
    for the rest; a row's other figures unfold; the table's symbol column stays put when the
    table scrolls sideways."""
    symbols = [f"SYM{i:02d}" for i in range(60)]
    args = ["--rate", "1200", "--quote-interval", "0", "--seed", "5", "--invalid-ratio", "0.02",
            "--symbols", ",".join(f"{s}=1.5" for s in symbols), "--pause-symbol", "SYM42",
            "--pause-after", "0.5", "--pause-for", "1.5"]
    with Backend(redis.addr, args) as b:
        res = run_tool(["-backend", b.url, "-redis", redis.addr, "-ws", f"ws://127.0.0.1:{b.port}",
                        "-token", b.token(), "-duration", "3s", "-max-gap", "1s",
                        "-html", str(out / "r.html")], timeout=120)
    assert res.returncode == 0, res.stderr
    doc = embedded_doc(out / "r.html")
    columns = doc["symbol_columns"]
    row = {r[0]: dict(zip(columns, r)) for r in doc["symbol_rows"]}
    over = {s for s, r in row.items() if s and r["longest_silence_ms"] > 1000}
    invalid = {s for s, r in row.items() if r["invalid"] > 0} - over
    assert "SYM42" in over and len(invalid) > len(over)
    browser.set_window_size(1280, 1000)
    try:
        open_page(browser, out / "r.html", "fifty")
        assert browser.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth")
        shown = marks(browser)
        assert {s for s, m in shown.items() if m == "\u26a0"} == over
        assert {s for s, m in shown.items() if m == "\u2022"} == invalid
        assert len(browser.find_elements(By.CSS_SELECTOR, "#symbol-table tr.over")) == len(over)
        assert activity_rows(browser)[0][0] == "SYM42"
        assert len(activity_rows(browser)) == 50
        browser.find_element(By.ID, "activity-more").click()
        assert len(activity_rows(browser)) == len(row)  # the empty symbol of broken ticks too
        assert not browser.find_element(By.ID, "activity-more").is_displayed()
        toggle = browser.find_element(By.CSS_SELECTOR, "#symbol-table tbody tr button.more")
        toggle.click()
        detail = browser.find_element(By.CSS_SELECTOR, "#symbol-table tr.detail-row").text
        assert "Valid: " in detail and "Invalid by rule: " in detail and "First tick: " in detail
        # A narrow window: the table scrolls inside its box, the symbol column stays.
        browser.set_window_size(600, 1000)
        box = browser.find_element(By.CSS_SELECTOR, "#symbols .scroll")
        moved = browser.execute_script(
            "const b = arguments[0]; b.scrollLeft = 400; return b.scrollLeft", box)
        assert moved > 100
        left = browser.execute_script(
            "const b = arguments[0].getBoundingClientRect().left;"
            "return [...document.querySelectorAll('#symbol-table td.sym')].slice(0, 5)"
            ".map(td => td.getBoundingClientRect().left - b)", box)
        assert all(abs(x) < 1 for x in left), left
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        browser.save_screenshot(str(ARTEFACTS / "fifty-scrolled.png"))
    finally:
        browser.set_window_size(1200, 1600)


def test_a_fatal_stop_page(browser, redis, out):
    backend = f"http://ci:hunter2@127.0.0.1:{free_port()}"  # nothing listens there
    res = run_tool(["-backend", backend, "-redis", redis.addr, "-token", TOKEN,
                    "-html", str(out / "r.html"), "-json", str(out / "r.json")])
    assert res.returncode == 1
    page = (out / "r.html").read_bytes()
    assert b"hunter2" not in page and TOKEN.encode() not in page
    doc = embedded_doc(out / "r.html")
    check_same_document(doc, out)
    open_page(browser, out / "r.html", "fatal")
    assert browser.title == "mdp-e2e ERROR"
    assert browser.find_element(By.ID, "verdict-word").text == "! ERROR"
    assert browser.find_element(By.ID, "fatal-text").text == "Backend health check failed"
    assert len(browser.find_elements(By.CSS_SELECTOR, ".stage-bar")) == 1
    assert len(browser.find_elements(By.CSS_SELECTOR, ".stage-bar.failed")) == 1
    outcomes = texts(browser, ".stage .outcome")
    assert outcomes[0].startswith("FAILED after ") and "Backend health check failed" in outcomes[0]
    assert outcomes[1:] == ["not run"] * 5
    assert browser.find_elements(By.ID, "rate-chart") == []
    assert browser.find_elements(By.CSS_SELECTOR, "#symbol-table tbody tr") == []


INJECTIONS = ["<img src=x onerror=alert(1)>",
              "</script><script>document.title='pwned'</script>",
              "<!--<script>",
              "<svg onload=\"document.title='pwned'\">",
              "\"'><b>bold</b>&amp;"]


def test_feed_text_holding_markup_stays_text(browser, redis, out):
    messages = [tick() for _ in range(110)]
    for s in INJECTIONS:
        messages += [tick(s), tick(s, bid=2, ask=1)]  # one valid, one invalid: marked rows too
    scripted_run(messages, redis, out)
    open_page(browser, out / "r.html", "injection")
    with pytest.raises(NoAlertPresentException):
        browser.switch_to.alert.text
    assert browser.title == "mdp-e2e PASS"  # five invalid ticks are still within the limit
    main = browser.find_element(By.ID, "report")
    for tag in ("img", "b", "script"):
        assert main.find_elements(By.TAG_NAME, tag) == []
    assert main.find_elements(By.CSS_SELECTOR, "svg[onload]") == []
    assert sorted(symbol_column(browser)) == sorted(INJECTIONS + ["EURUSD"])


def test_more_than_a_thousand_symbols_come_in_pages(browser, redis, out):
    symbols = [f"S{i:04d}" for i in range(1500)]
    scripted_run([tick(s) for s in symbols], redis, out)
    open_page(browser, out / "r.html", "pages")
    assert symbol_column(browser) == symbols[:1000]
    assert "rows 1\u20131,000 (page 1 of 2)" in browser.find_element(By.ID, "page-status").text
    browser.find_element(By.ID, "page-next").click()
    assert symbol_column(browser) == symbols[1000:]
    browser.find_element(By.CSS_SELECTOR, '#symbol-table th[data-col="0"] button').click()
    browser.find_element(By.CSS_SELECTOR, '#symbol-table th[data-col="0"] button').click()
    assert symbol_column(browser)[:2] == ["S1499", "S1498"]  # sorted over all pages
    browser.find_element(By.ID, "filter").send_keys("s14")
    assert symbol_column(browser) == [f"S{i}" for i in range(1499, 1399, -1)]
    assert browser.find_element(By.ID, "row-count").text == "100 of 1,500 rows"
    # Every symbol came once, at the start: the pass names three of the silences, then counts.
    assert browser.title == "mdp-e2e PASS"
    silences = texts(browser, "#silence-note .silence")
    assert len(silences) == 3 and all(re.fullmatch(r"S\d{4} silent for \d\.\ds of 1\.0s", t)
                                      for t in silences)
    assert browser.find_element(By.ID, "silence-note").text.endswith("; and 1497 more")
    # The strip keeps the first 1,000 symbols seen and says so; 50 rows until asked.
    assert "kept for the first 1,000 symbols seen: 500 more are in the table only" in \
        browser.find_element(By.ID, "activity-note").text
    assert len(activity_rows(browser)) == 50
    browser.find_element(By.ID, "activity-more").click()
    assert sorted(r[0] for r in activity_rows(browser)) == symbols[:1000]


def test_a_lost_feed_is_marked_on_the_rate_chart(browser, redis, out):
    res, doc = reference_run(redis, out, ["--close-after", "200"], [], "2s")
    assert res.returncode == 0, res.stderr
    check_same_document(doc, out)
    lost = doc["feed"]["lost"]
    assert lost is not None
    open_page(browser, out / "r.html", "feed-lost")
    mark = browser.find_element(By.ID, "feed-lost")
    assert mark.find_element(By.TAG_NAME, "title").get_attribute("textContent") == (
        f"Feed lost at {lost['at_ms'] / 1000:.1f} s: {lost['cause']}")
    assert f"feed lost ({lost['cause']})" in texts(browser, ".legend span")
    assert browser.find_element(By.ID, "feed-lost-label").text == f"feed lost: {lost['cause']}"
    # The marker sits at the loss's time on the axis that spans the whole collection.
    x = float(mark.get_attribute("x1"))
    x0, x1 = time_axis(browser)
    assert x == pytest.approx(x0 + (x1 - x0) * lost["at_ms"] / doc["counters"]["duration_ms"], abs=0.5)
