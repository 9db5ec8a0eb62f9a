#!/usr/bin/env python3
"""The Linux install tree, the Debian and RPM packages, and the packaged shell starting in a session.

    check_linux_package.py BUILD_DIR SESSION_SCRIPT [unittest arguments]

`cmake --install` into a temporary prefix, `cpack -G DEB`, then the package's contents as
dpkg-deb and lintian see them. DebianPackageInstall installs and removes the package with dpkg
(as root only, and only where no package of that name is installed already). RpmPackage builds
`cpack -G RPM` and compares it with the Debian package; RpmPackageInstall installs and removes it
with rpm in a private root (as root only). The class PackagedShellStarts extracts the package and
starts its shell in a headless desktop session (SESSION_SCRIPT), on the demo server it ships.
The names come from the build's identity (MALVEK_PRODUCT_NAME, MALVEK_IDENTIFIER,
MALVEK_PACKAGE_NAME), so that any build tree can be checked.
"""
import gzip
import hashlib
import os
import pathlib
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD, SESSION_SCRIPT = (pathlib.Path(a).resolve() for a in sys.argv[1:3])
del sys.argv[1:3]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent


def identity_value(name):
    text = (BUILD / "generated" / "identity.hpp").read_text()
    return re.search(rf'{name} = "([^"]*)"', text).group(1)


IDENTIFIER = identity_value("identifier")
PACKAGE = identity_value("package_name")
PRODUCT = identity_value("product_name")


def png_size(path):
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


def make_package(out_dir, generator):
    subprocess.run(["cpack", "-G", generator, "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out_dir)],
                   check=True, capture_output=True)
    packages = list(pathlib.Path(out_dir).glob(f"*.{generator.lower()}"))
    assert len(packages) == 1, packages
    return packages[0]


def make_deb(out_dir):
    return make_package(out_dir, "DEB")


def check_tree(test, root):
    """The layout of an installed tree (a prefix, or an extracted package's usr/)."""
    link = root / "bin" / PACKAGE
    test.assertTrue(link.is_symlink())
    test.assertEqual(os.readlink(link), f"../lib/{PACKAGE}/malvek", "relative, so the tree can move")
    shell = root / "lib" / PACKAGE / "malvek"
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
    test.assertEqual(fields["Exec"].split()[0], PACKAGE, "the command in bin/")
    test.assertEqual(fields["Icon"], IDENTIFIER)
    test.assertEqual(fields["Name"], PRODUCT)
    test.assertEqual(fields["StartupWMClass"], PACKAGE, "the shell's window class")
    for size in ICON_SIZES:
        icon = root / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{IDENTIFIER}.png"
        test.assertEqual(png_size(icon), (size, size), icon)
    docs = root / "share" / "doc" / PACKAGE
    test.assertIn("Copyright", (docs / "copyright").read_text())
    changelog = gzip.decompress((docs / "changelog.gz").read_bytes()).decode()
    test.assertTrue(changelog.startswith(f"malvek ({identity_value('version_text')}) "),
                    "the changelog's newest entry is this version")
    manual = gzip.decompress((root / "share" / "man" / "man1" / f"{PACKAGE}.1.gz").read_bytes()).decode()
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


class WithDebianPackage(unittest.TestCase):
    """The Debian package, built once for the class, and its files extracted to `root`."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="malvek-deb-"))
        cls.deb = make_deb(cls.tmp / "out")
        cls.root = cls.tmp / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


class DebianPackage(WithDebianPackage):

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], check=True, capture_output=True,
                              text=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), identity_value("version_text"))
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+\.[^<>@\s]+>$")
        synopsis, *long_lines = self.field("Description").splitlines()
        self.assertIn(PRODUCT, synopsis)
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
        shell = self.root / "usr" / "lib" / PACKAGE / "malvek"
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
        if dpkg_status(PACKAGE):
            self.skipTest(f"a {PACKAGE} package is on this system already: left alone")
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="malvek-dpkg-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        deb = make_deb(tmp / "out")
        # Whatever happens below, the package does not stay on the system.
        self.addCleanup(lambda: dpkg_status(PACKAGE) and dpkg("--purge", PACKAGE))

        installed = dpkg("-i", str(deb))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(dpkg_status(PACKAGE), "install ok installed")
        check_tree(self, pathlib.Path("/usr"))
        files = subprocess.run(["dpkg-query", "-L", PACKAGE], check=True, capture_output=True,
                               text=True).stdout.split()
        ours = [pathlib.Path(f) for f in files if pathlib.Path(f).is_symlink() or pathlib.Path(f).is_file()]
        self.assertIn(pathlib.Path(f"/usr/lib/{PACKAGE}/malvek"), ours)

        removed = dpkg("-r", PACKAGE)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual([str(f) for f in ours if f.exists() or f.is_symlink()], [])
        self.assertFalse(pathlib.Path(f"/usr/lib/{PACKAGE}").exists(), "the package's own folder went too")
        self.assertFalse(pathlib.Path(f"/usr/share/doc/{PACKAGE}").exists())


def rpm_file_entries(rpm):
    """Each regular file and link of an RPM: path -> (mode text, SHA-256 of a file's content or a link's target)."""
    query = "[%{FILEMODES:perms}\\t%{FILENAMES}\\t%{FILEDIGESTS}\\t%{FILELINKTOS}\\n]"
    listing = subprocess.run(["rpm", "-qp", "--qf", query, str(rpm)], check=True, capture_output=True, text=True).stdout
    entries = {}
    for line in listing.splitlines():
        mode, path, digest, target = line.split("\t")
        if mode[0] in "-l":
            entries[path] = (mode, digest if mode[0] == "-" else target)
    return entries


def tree_file_entries(root):
    """The same for an extracted tree."""
    entries = {}
    for path in root.rglob("*"):
        if path.is_symlink():
            entries["/" + str(path.relative_to(root))] = ("l" + "rwx" * 3, os.readlink(path))
        elif path.is_file():
            entries["/" + str(path.relative_to(root))] = (stat.filemode(path.stat().st_mode),
                                                          hashlib.sha256(path.read_bytes()).hexdigest())
    return entries


# Each library the Debian package depends on, as the soname that an RPM requirement names.
RPM_SONAMES = {
    "libc6": "libc.so.6", "libstdc++6": "libstdc++.so.6", "libgcc-s1": "libgcc_s.so.1",
    "libglib2.0-0": "libglib-2.0.so.0", "libgtk-3-0": "libgtk-3.so.0", "libgdk-pixbuf-2.0-0": "libgdk_pixbuf-2.0.so.0",
    "libwebkit2gtk-4.1-0": "libwebkit2gtk-4.1.so.0", "libnotify4": "libnotify.so.4", "libmpg123-0": "libmpg123.so.0",
    "libpulse0": "libpulse-simple.so.0", "libsoup-3.0-0": "libsoup-3.0.so.0", "libx11-6": "libX11.so.6",
    "php-cli": "/usr/bin/php",
}


class RpmPackage(WithDebianPackage):
    """cpack -G RPM: the Debian package's files, modes, desktop entry and dependencies."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("rpm") is None or shutil.which("rpmbuild") is None:
            raise unittest.SkipTest("rpm and rpmbuild are needed (scripts/install-deps.sh installs them)")
        super().setUpClass()
        cls.rpm = make_package(cls.tmp / "rpm", "RPM")

    def query(self, *args):
        return subprocess.run(["rpm", "-qp", *args, str(self.rpm)], check=True, capture_output=True,
                              text=True).stdout

    def test_name_version_and_architecture(self):
        self.assertEqual(self.query("--qf", "%{NAME} %{VERSION} %{ARCH}"),
                         f"{PACKAGE} {identity_value('version_text')} x86_64")
        self.assertIn(PRODUCT, self.query("--qf", "%{SUMMARY}"))

    def test_the_same_files_modes_and_contents_as_the_debian_package_desktop_entry_included(self):
        rpm, deb = rpm_file_entries(self.rpm), tree_file_entries(self.root)
        self.assertIn(f"/usr/share/applications/{IDENTIFIER}.desktop", deb)
        self.assertEqual(sorted(rpm), sorted(deb))
        for path in sorted(deb):
            with self.subTest(path):
                self.assertEqual(rpm[path], deb[path])

    def test_it_owns_its_own_folders_and_none_of_the_system(self):
        query = "[%{FILEMODES:perms} %{FILENAMES}\\n]"
        folders = [line.split(" ", 1)[1] for line in self.query("--qf", query).splitlines() if line.startswith("d")]
        self.assertIn(f"/usr/lib/{PACKAGE}", folders)
        for folder in folders:
            with self.subTest(folder):
                self.assertTrue(folder.startswith((f"/usr/lib/{PACKAGE}", f"/usr/share/doc/{PACKAGE}")), folder)

    def test_it_requires_every_library_the_debian_package_depends_on(self):
        requires = {line.split("(")[0].strip() for line in self.query("--requires").splitlines()}
        depends = {d.split()[0] for d in re.split(r"[,|]", subprocess.run(
            ["dpkg-deb", "-f", str(self.deb), "Depends"], check=True, capture_output=True, text=True).stdout)}
        for package in sorted(depends):
            with self.subTest(package):
                self.assertIn(package, RPM_SONAMES, "no RPM name known for this dependency")
                self.assertIn(RPM_SONAMES[package], requires)


class RpmPackageInstall(unittest.TestCase):
    """rpm installs the package into a private root (its own database) and removes every file again."""

    def test_install_then_remove_leaves_nothing(self):
        if shutil.which("rpm") is None or shutil.which("rpmbuild") is None:
            self.skipTest("rpm and rpmbuild are needed (scripts/install-deps.sh installs them)")
        if os.geteuid() != 0:
            self.skipTest("rpm --root changes root, which needs root")
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="malvek-rpm-root-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        package = make_package(tmp / "out", "RPM")
        root = tmp / "root"
        root.mkdir()

        def rpm(*args):
            # The private root holds none of the libraries: their check belongs to the target system.
            return subprocess.run(["rpm", "--root", str(root), "--dbpath", "/var/lib/rpm", *args],
                                  capture_output=True, text=True)

        self.assertEqual(rpm("--initdb").returncode, 0)
        installed = rpm("-i", "--nodeps", str(package))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(rpm("-q", PACKAGE).stdout.strip(), f"{PACKAGE}-{identity_value('version_text')}-1.x86_64")
        check_tree(self, root / "usr")
        files = [root / f.lstrip("/") for f in rpm("-ql", PACKAGE).stdout.split()]
        ours = [f for f in files if f.is_symlink() or f.is_file()]
        self.assertIn(root / "usr" / "lib" / PACKAGE / "malvek", ours)

        removed = rpm("-e", PACKAGE)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual([str(f) for f in ours if f.exists() or f.is_symlink()], [])
        self.assertFalse((root / "usr" / "lib" / PACKAGE).exists(), "the package's own folder went too")
        self.assertNotEqual(rpm("-q", PACKAGE).returncode, 0)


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
        shell = subprocess.Popen([str(root / "usr" / "bin" / PACKAGE)], env=env, stdout=log, stderr=log)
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
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", f"^{PRODUCT}$"],
                                  env=env, capture_output=True).returncode == 0

        wait_for(f"a window titled {PRODUCT}", window)
        wait_for("the packaged demo server serving the page",
                 lambda: b"[malvek-server] GET / " in (tmp / "shell.log").read_bytes())
        port_file = pathlib.Path(env["XDG_DATA_HOME"]) / IDENTIFIER / "server.port"
        self.assertTrue(port_file.exists())
        shell.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait(timeout=30), 0)
        self.assertFalse(port_file.exists(), "the server was stopped and its port file removed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
