#!/usr/bin/env python3
"""The Linux install tree and the Debian package, and the packaged shell starting in a session.

    check_linux_package.py BUILD_DIR SESSION_SCRIPT [unittest arguments]

`cmake --install` into a temporary prefix, `cpack -G DEB`, then the package's contents as
dpkg-deb and lintian see them. DebianPackageInstall installs and removes the package with dpkg
(as root only, and only where no malvek package is installed already). The class
PackagedShellStarts extracts the package and starts its shell in a headless desktop session
(SESSION_SCRIPT), on the demo server it ships.
"""
import gzip
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD, SESSION_SCRIPT = (pathlib.Path(a).resolve() for a in sys.argv[1:3])
del sys.argv[1:3]
IDENTIFIER = "dev.malvek.desktop"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent


def identity_value(name):
    text = (BUILD / "generated" / "identity.hpp").read_text()
    return re.search(rf'{name} = "([^"]*)"', text).group(1)


def png_size(path):
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


def make_deb(out_dir):
    subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out_dir)],
                   check=True, capture_output=True)
    debs = list(pathlib.Path(out_dir).glob("*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def check_tree(test, root):
    """The layout of an installed tree (a prefix, or an extracted package's usr/)."""
    link = root / "bin" / "malvek"
    test.assertTrue(link.is_symlink())
    test.assertEqual(os.readlink(link), "../lib/malvek/malvek", "relative, so the tree can move")
    shell = root / "lib" / "malvek" / "malvek"
    test.assertTrue(shell.is_file() and os.access(shell, os.X_OK))
    test.assertEqual(link.resolve(), shell.resolve())
    # The shell finds its server in its own folder's app/: the real path behind the link.
    app = shell.resolve().parent / "app"
    test.assertTrue((app / "artisan").is_file())
    test.assertTrue(os.access(app / "php" / "php", os.X_OK))
    entry = root / "share" / "applications" / f"{IDENTIFIER}.desktop"
    result = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    fields = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
    test.assertEqual(fields["Exec"].split()[0], "malvek", "the command in bin/")
    test.assertEqual(fields["Icon"], IDENTIFIER)
    test.assertEqual(fields["Name"], "МАЛВЕК")
    for size in ICON_SIZES:
        icon = root / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{IDENTIFIER}.png"
        test.assertEqual(png_size(icon), (size, size), icon)
    docs = root / "share" / "doc" / "malvek"
    test.assertIn("Copyright", (docs / "copyright").read_text())
    changelog = gzip.decompress((docs / "changelog.gz").read_bytes()).decode()
    test.assertTrue(changelog.startswith(f"malvek ({identity_value('version_text')}) "),
                    "the changelog's newest entry is this version")
    manual = gzip.decompress((root / "share" / "man" / "man1" / "malvek.1.gz").read_bytes()).decode()
    test.assertIn("--hidden", manual.replace("\\-", "-"))
    return shell


def dpkg(*args):
    """dpkg, waiting out a short hold of its lock by another package tool."""
    deadline = time.monotonic() + 120
    while True:
        result = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        if "locked by another process" not in result.stderr or time.monotonic() > deadline:
            return result
        time.sleep(2)


def dpkg_status(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else ""


class InstallTree(unittest.TestCase):
    def test_cmake_install_layout(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", str(BUILD), "--prefix", prefix], check=True, capture_output=True)
            check_tree(self, pathlib.Path(prefix))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="malvek-deb-"))
        cls.deb = make_deb(cls.tmp / "out")
        cls.root = cls.tmp / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], check=True, capture_output=True,
                              text=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "malvek")
        self.assertEqual(self.field("Version"), identity_value("version_text"))
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+\.[^<>@\s]+>$")
        synopsis, *long_lines = self.field("Description").splitlines()
        self.assertIn("МАЛВЕК", synopsis)
        long_text = " ".join(line.strip() for line in long_lines)
        self.assertTrue(long_text.startswith(identity_value("package_description")), long_text)

    def test_lintian_finds_no_error_or_warning(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is needed (scripts/install-deps.sh installs it)")
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning",
                                 str(self.deb)], capture_output=True, text=True, timeout=240)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_contents(self):
        shell = check_tree(self, self.root / "usr")
        sections = subprocess.run(["readelf", "-S", "-W", str(shell)], check=True, capture_output=True,
                                  text=True).stdout
        self.assertIn(".text", sections)
        self.assertNotIn(".symtab", sections, "the packaged shell is stripped")

    def test_depends_names_every_linked_library(self):
        depends = {d.split()[0] for d in re.split(r"[,|]", self.field("Depends"))}
        self.assertIn("php-cli", depends, "the bundled server runs on Debian's PHP")
        shell = self.root / "usr" / "lib" / "malvek" / "malvek"
        dynamic = subprocess.run(["readelf", "-d", str(shell)], check=True, capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertTrue(needed)
        for lib in needed:
            with self.subTest(lib):
                owners = subprocess.run(["dpkg", "-S", f"*/{lib}"], capture_output=True, text=True).stdout
                packages = {line.split(":")[0] for line in owners.splitlines() if not line.startswith("diversion")}
                packages = {p for p in packages if not p.endswith("-dev") and not p.startswith("lib32")
                            and "i386" not in p}
                self.assertTrue(packages & depends, f"{lib} comes from {sorted(packages)}, none of them a dependency")


class DebianPackageInstall(unittest.TestCase):
    """dpkg installs the package where the system keeps it and removes every file again."""

    def test_install_then_remove_leaves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if dpkg_status("malvek"):
            self.skipTest("a malvek package is on this system already: left alone")
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="malvek-dpkg-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        deb = make_deb(tmp / "out")
        # Whatever happens below, the package does not stay on the system.
        self.addCleanup(lambda: dpkg_status("malvek") and dpkg("--purge", "malvek"))

        installed = dpkg("-i", str(deb))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(dpkg_status("malvek"), "install ok installed")
        check_tree(self, pathlib.Path("/usr"))
        files = subprocess.run(["dpkg-query", "-L", "malvek"], check=True, capture_output=True,
                               text=True).stdout.split()
        ours = [pathlib.Path(f) for f in files if pathlib.Path(f).is_symlink() or pathlib.Path(f).is_file()]
        self.assertIn(pathlib.Path("/usr/lib/malvek/malvek"), ours)

        removed = dpkg("-r", "malvek")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual([str(f) for f in ours if f.exists() or f.is_symlink()], [])
        self.assertFalse(pathlib.Path("/usr/lib/malvek").exists(), "the package's own folder went too")
        self.assertFalse(pathlib.Path("/usr/share/doc/malvek").exists())


class PackagedShellStarts(unittest.TestCase):
    """The shell from the package, extracted, runs in a desktop session with its own demo server."""

    def test_starts_shows_its_window_and_ends_cleanly(self):
        for tool in ("xdotool", "php"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is needed")
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="malvek-deb-run-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, tmp, True)
        root = tmp / "root"
        subprocess.run(["dpkg-deb", "-x", str(make_deb(tmp / "out")), str(root)], check=True)
        session = tmp / "session"
        env = dict(os.environ, MALVEK_SESSION_OWNER_PID=str(os.getpid()))
        subprocess.run([str(SESSION_SCRIPT), "start", str(session)], check=True, env=env, capture_output=True)
        self.addCleanup(subprocess.run, [str(SESSION_SCRIPT), "stop", str(session)], capture_output=True)
        for line in (session / "session.env").read_text().splitlines():
            key, _, value = line.partition("=")
            if key:
                env[key] = value

        log = open(tmp / "shell.log", "wb")
        self.addCleanup(log.close)
        shell = subprocess.Popen([str(root / "usr" / "bin" / "malvek")], env=env, stdout=log, stderr=log)
        self.addCleanup(lambda: shell.poll() is None and shell.kill())

        def wait_for(what, check, limit=60):
            deadline = time.monotonic() + limit
            while time.monotonic() < deadline:
                if check():
                    return
                self.assertIsNone(shell.poll(), f"the shell ended early: {(tmp / 'shell.log').read_text()}")
                time.sleep(0.2)
            self.fail(f"{what} within {limit} s: {(tmp / 'shell.log').read_text()}")

        def window():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "^МАЛВЕК$"],
                                  env=env, capture_output=True).returncode == 0

        wait_for("a window titled МАЛВЕК", window)
        wait_for("the packaged demo server serving the page",
                 lambda: b"[malvek-server] GET / " in (tmp / "shell.log").read_bytes())
        port_file = pathlib.Path(env["XDG_DATA_HOME"]) / IDENTIFIER / "server.port"
        self.assertTrue(port_file.exists())
        shell.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait(timeout=30), 0)
        self.assertFalse(port_file.exists(), "the server was stopped and its port file removed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
