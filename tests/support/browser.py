"""A headless Chromium through Debian's chromium-driver and python3-selenium,
for the tests and benchmarks of the kit's pages, each with a new empty
profile; or None and the reason, where they cannot be had."""
import shutil
import tempfile

# What a headless Chromium needs to start as root in a container, with
# nothing of its own reaching the network.
ARGUMENTS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]


def missing():
    """Why no browser can start here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "no python3-selenium (Debian's, for /usr/bin/python3)"
    for program in ("chromium", "chromedriver"):
        if not shutil.which(program):
            return f"no {program} (Debian's chromium and chromium-driver)"
    return None


class Browser:
    """A headless Chromium, its console's messages kept; ends with the with-block."""

    def __init__(self, width=1366, height=900):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.TemporaryDirectory(prefix="kit-browser-")
        options = Options()
        for argument in ARGUMENTS + [f"--window-size={width},{height}", f"--user-data-dir={self.profile.name}"]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)

    def __enter__(self):
        return self.driver

    def __exit__(self, *exception):
        self.driver.quit()
        self.profile.cleanup()


def errors(driver):
    """The console's errors since last asked."""
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
