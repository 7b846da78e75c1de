#!/usr/bin/python3
"""The page of ./kit trace --html in headless Chromium: for each program of
a table, the page loads with no error in the console and, after steps
forward, steps back, a click on a line, a jump to a finding and to the end,
shows the registers, the stack, the data labels and the streams that the
--json record holds at that step (replayed here on its own). A few steps are
compared with gdb at the same place. Screenshots go to OUT/.

  trace_page_test.py KIT BUILD_DIR OUT_DIR
Exits 77 (a skip) saying why when Chromium, its driver or Selenium is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

KIT, BUILD, OUT = sys.argv[1:4]
SOURCE = os.path.dirname(os.path.abspath(KIT))
SKIP = 77


def skip(reason):
    print("SKIP:", reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains
except ImportError:
    skip("python3-selenium is not installed")
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
if not CHROMIUM or not DRIVER:
    skip("chromium or chromium-driver is not installed")

# name, source in the kit, standard input
PROGRAMS = [
    ("sum64", "trace/pages/sum64.asm", "17\n25\n"),  # frame pointers, data labels, input
    ("frames64", "trace/tests/frames64.asm", ""),  # enter/leave, ret 8, a tail jump: no frame pointer
    ("recursion64", "trace/tests/recursion64.asm", ""),
    ("recursion32", "trace/tests/recursion32.asm", ""),
    ("saved64", "trace/tests/saved64.asm", ""),  # a finding
    ("saved32", "trace/tests/saved32.asm", ""),
    ("crash64", "trace/pages/crash64.asm", ""),  # the fault report at the end
    ("readme_sumdump64", "conlib/examples/sumdump64.asm", "17\n25\nx\n"),
    ("readme_sumdump", "conlib/examples/sumdump.asm", "17\n25\nx\n"),
    ("exercise_soma64", "exercises/soma/model/soma64.asm", "17\n25\n"),
    ("exercise_soma", "exercises/soma/model/soma.asm", "17\n25\n"),
]
FORWARD, BACK = 25, 7
# A run kept whole and kept as its first and last 20 steps (the same length
# of KIT_TRACE_KEEP, so the program's stack lies where it did), both without
# address randomisation: each step kept of the short record, replayed from
# the state it carries after those left out, equals the whole record's.
LONG = ("recursion64_long", "trace/tests/recursion64.asm", "020", "900")


class State:
    """The state at a step, replayed from the record as the README says."""

    def __init__(self):
        self.regs, self.mem, self.io = {}, {}, [0, 0, 0]

    def apply(self, step):
        if step.get("full"):
            self.mem = {}
        self.regs.update(step.get("regs", {}))
        for address, data in step.get("mem", []):
            base = int(address, 16)
            for i in range(0, len(data), 2):
                self.mem[base + i // 2] = data[i:i + 2]
        if "io" in step:
            self.io = list(step["io"])

    def word(self, address, size):
        return "".join(self.mem.get(address + i, "??") for i in reversed(range(size)))


def states(record):
    state, out = State(), []
    for step in record["steps"]:
        state.apply(step)
        out.append((dict(state.regs), dict(state.mem), list(state.io)))
    return out


def expected(record, replay, pos):
    """What the page must show at position POS (len(steps): the end)."""
    steps = record["steps"]
    regs, mem, io = replay[min(pos, len(steps) - 1)]
    if pos >= len(steps):
        io = record["end"]["io"]
    state = State()
    state.regs, state.mem = regs, mem
    word = record["bits"] // 8
    sp_name = "rsp" if record["bits"] == 64 else "esp"
    top = int(steps[0]["regs"][sp_name], 16) + word * (4 if word == 4 else 1)  # a 32-bit main's arguments too
    sp = int(regs[sp_name], 16)
    stack = [[format(a, "x"), state.word(a, word)] for a in range(top - word, sp - 1, -word)][:160]
    data = {d["name"]: "".join(mem.get(int(d["address"], 16) + i, "??") for i in range(min(d["size"], 64)))
            for d in record["data"]}
    return {
        "regs": {k: v for k, v in regs.items() if k not in ("rflags", "eflags")},
        "flags": regs.get("rflags", regs.get("eflags")),
        "stack": stack,
        "data": data,
        "output": record["output"][:io[1]],
        "read": str(io[0]),
    }


SHOWN = """
const regs = {}; for (const tr of document.querySelectorAll('#regs tr[data-reg]')) regs[tr.dataset.reg] = tr.dataset.value;
const data = {}; for (const tr of document.querySelectorAll('#data tr[data-label]')) data[tr.dataset.label] = tr.dataset.bytes;
const stack = [...document.querySelectorAll('#stack .slot')].map(r => [r.dataset.addr, r.dataset.value]);
return {pos: +document.body.dataset.pos, shown: {regs, flags: document.getElementById('flags').dataset.value, stack, data,
        output: document.getElementById('output').textContent, read: document.getElementById('input').dataset.read}};
"""


def browser():
    options = Options()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1400,1000", "--user-data-dir=" + tempfile.mkdtemp(prefix="kit-chromium.")):
        options.add_argument(argument)
    options.binary_location = CHROMIUM
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


failures = []
gdb_places = []  # (program, line) where gdb was compared


def check(name, what, record, replay, driver):
    got = driver.execute_script(SHOWN)
    want = expected(record, replay, got["pos"])
    regs = got["shown"]["regs"]
    got["shown"]["regs"] = {k: v for k, v in regs.items() if k in want["regs"]}
    for key in want:
        if got["shown"][key] != want[key]:
            failures.append(f"{name}, {what} (position {got['pos']}): {key} shown {got['shown'][key]!r}, "
                            f"the record has {want[key]!r}")
    return got["pos"]


def keys(driver, *sequence):
    chain = ActionChains(driver)
    for key in sequence:
        chain.send_keys(key)
    chain.perform()


def gdb_agrees(name, program, record, stdin):
    """At the first step of a few chosen lines, gdb shows the same data label
    bytes and the same registers that hold no address."""
    steps = record["steps"]
    lines = []  # two lines that ran, from the middle of the run
    for k in (len(steps) // 4, len(steps) // 2, 3 * len(steps) // 4):
        if steps[k]["file"] == 0 and steps[k]["line"] not in lines:
            lines.append(steps[k]["line"])
    replay = states(record)
    for line in lines[:2]:
        first = next(i for i, s in enumerate(steps) if s["file"] == 0 and s["line"] == line)
        hits = sum(1 for s in steps[:first + 1] if s["pc"] == steps[first]["pc"])
        source = record["sources"][0]["file"]
        commands = ["set pagination off", f"break {source}:{line}", "run"]
        commands += ["continue"] * (hits - 1)
        commands += ["info registers"]
        for d in record["data"]:
            commands += [f"echo @{d['name']}\\n", f"x/{min(d['size'], 64)}xb &{d['name']}"]
        args = ["gdb", "-nx", "-batch"] + [a for c in commands for a in ("-ex", c)] + [program]
        with open(os.path.join(OUT, name + ".in"), "w") as f:
            f.write(stdin)
        result = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=60)
        shown, data, label = {}, {}, None
        for out_line in result.stdout.splitlines():
            if out_line.startswith("@"):
                label = out_line[1:]
                data[label] = ""
                continue
            if label and ":" in out_line:
                data[label] += "".join(b[2:] for b in out_line.split(":", 1)[1].split())
                continue
            parts = out_line.split()
            if len(parts) >= 2 and parts[1].startswith("0x"):
                shown[parts[0]] = int(parts[1], 16)
        regs, mem, _ = replay[first]
        gdb_places.append((name, line))
        for reg in ("rbx", "ebx", "rcx", "ecx") if record["bits"] == 64 else ("ebx", "ecx"):
            if reg in regs and reg in shown and int(regs[reg], 16) < 1 << 32 and shown[reg] != int(regs[reg], 16):
                failures.append(f"{name}: at line {line}, gdb shows {reg} = {shown[reg]:#x}, the record {regs[reg]}")
        for d in record["data"]:
            want = "".join(mem.get(int(d["address"], 16) + i, "??") for i in range(min(d["size"], 64)))
            if data.get(d["name"]) != want:
                failures.append(f"{name}: at line {line}, gdb shows {d['name']} = {data.get(d['name'])}, the record {want}")
        if "rip" in shown or "eip" in shown:
            pc = shown.get("rip", shown.get("eip"))
            if pc & 0xfff != int(steps[first]["pc"], 16) & 0xfff:
                failures.append(f"{name}: at line {line}, gdb is at {pc:#x}, the record at {steps[first]['pc']}")
        else:
            failures.append(f"{name}: gdb did not stop at line {line}: {result.stdout[-500:]} {result.stderr[-500:]}")


def long_run_agrees(work, env, driver):
    name, path, short, whole = LONG
    source = os.path.basename(path)
    shutil.copy(os.path.join(SOURCE, path), os.path.join(work, source))
    records = {}
    for keep in (short, whole):
        out = os.path.join(OUT, f"{name}-{keep}.json")
        page = os.path.join(OUT, f"{name}-{keep}.html")
        subprocess.run(["setarch", "x86_64", "-R", KIT, "trace", "--json", out, "--html", page, source], cwd=work,
                       env=dict(env, KIT_TRACE_KEEP=keep), capture_output=True, text=True, timeout=300)
        with open(out) as f:
            records[keep] = json.load(f)
    kept, full = records[short], records[whole]
    if full["left_out"] != 0 or kept["left_out"] != full["steps_total"] - 2 * int(short):
        failures.append(f"{name}: left out {kept['left_out']} of {full['steps_total']} steps keeping {short}")
    by_step = dict(zip((s["n"] for s in full["steps"]), states(full)))
    sp_name = "rsp" if kept["bits"] == 64 else "esp"
    for step, (regs, mem, io) in zip(kept["steps"], states(kept)):
        want_regs, want_mem, want_io = by_step[step["n"]]
        sp = int(regs[sp_name], 16)
        live = lambda m: {a: b for a, b in m.items() if a >= sp}
        if regs != want_regs or live(mem) != live(want_mem) or io != want_io:
            failures.append(f"{name}: step {step['n']} after {kept['left_out']} left out differs from the whole run")
            break
    # The short record's page, across the steps left out.
    driver.get("file://" + os.path.join(OUT, f"{name}-{short}.html"))
    replay = states(kept)
    keys(driver, *[Keys.ARROW_RIGHT] * (int(short) + 2))
    check(name, "across the steps left out", kept, replay, driver)
    text = driver.find_element(By.ID, "kept").text
    if str(kept["left_out"]) not in text:
        failures.append(f"{name}: the page does not say that {kept['left_out']} steps were left out: {text!r}")
    driver.save_screenshot(os.path.join(OUT, f"{name}-gap.png"))


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kit-trace-page.")
    env = dict(os.environ, KIT_BUILD_DIR=BUILD)
    driver = browser()
    try:
        for name, path, stdin in PROGRAMS:
            source = os.path.basename(path)
            shutil.copy(os.path.join(SOURCE, path), os.path.join(work, source))
            page, record_path = os.path.join(OUT, name + ".html"), os.path.join(OUT, name + ".json")
            subprocess.run([KIT, "trace", "--json", record_path, "--html", page, source], cwd=work, env=env,
                           input=stdin, capture_output=True, text=True, timeout=300)
            with open(record_path) as f:
                record = json.load(f)
            replay = states(record)
            driver.get("file://" + page)
            errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            if errors:
                failures.append(f"{name}: the console says {errors}")
            body = driver.find_element(By.TAG_NAME, "body")
            body.click()
            check(name, "at the start", record, replay, driver)
            keys(driver, *[Keys.ARROW_RIGHT] * FORWARD)
            pos = check(name, f"{FORWARD} steps forward", record, replay, driver)
            if pos != min(FORWARD, len(record["steps"]) - (0 if record["end"] else 1)):
                failures.append(f"{name}: {FORWARD} steps forward went to {pos}")
            driver.save_screenshot(os.path.join(OUT, f"{name}-forward.png"))
            keys(driver, *[Keys.ARROW_LEFT] * BACK)
            pos = check(name, f"{BACK} steps back", record, replay, driver)
            # A click on the line of a later step goes to its next run.
            later = record["steps"][min(len(record["steps"]) - 1, 2 * FORWARD)]
            line = driver.find_element(By.CSS_SELECTOR, f'#source .line[data-line="{later["line"]}"]')
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", line)
            line.click()
            pos = check(name, f"a click on line {later['line']}", record, replay, driver)
            if record["steps"][pos]["line"] != later["line"]:
                failures.append(f"{name}: a click on line {later['line']} went to line {record['steps'][pos]['line']}")
            if record["findings"]:
                keys(driver, Keys.HOME, "f")
                pos = check(name, "the first finding", record, replay, driver)
                if record["steps"][pos]["n"] != record["findings"][0]["step"]:
                    failures.append(f"{name}: F went to step {record['steps'][pos]['n']}, "
                                    f"the first finding is at {record['findings'][0]['step']}")
                driver.save_screenshot(os.path.join(OUT, f"{name}-finding.png"))
            keys(driver, Keys.END)
            check(name, "the end", record, replay, driver)
            driver.save_screenshot(os.path.join(OUT, f"{name}-end.png"))
            if record["bits"] == 64 and name in ("sum64", "recursion64", "frames64"):
                gdb_agrees(name, os.path.join(work, source[:-4]), record, stdin)
        long_run_agrees(work, env, driver)
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(PROGRAMS)} pages checked, gdb compared at {gdb_places}; screenshots in {OUT}")
    if len(gdb_places) < 3:
        failures.append("gdb was compared at too few places")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
