#!/usr/bin/env python3
"""The NSIS installer under Wine: install, run, uninstall, and what stops an installation.

    check_installer.py INSTALLER BUILT_SHELL WINE_RUN PREFIX

Works in a Wine prefix of its own (PREFIX, made afresh), so that installing touches nothing
else. BUILT_SHELL is the plain malvek.exe of the build, with the stand-in server beside it as
app\\php\\php.exe; the test installer packs the same app folder. Wine has no WebView2 runtime: a
stand-in runtime is registered where the runtime's updater records one (a version folder with
the embedding DLL's file) whenever an installation should go ahead. A running shell is played
by a copy of the stand-in server named malvek.exe: the installer knows the shell by its image
name.
"""
import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import unittest

import nsis_archive

INSTALLER, BUILT_SHELL, WINE_RUN, PREFIX = sys.argv[1:5]
del sys.argv[1:5]
PREFIX = pathlib.Path(PREFIX)
PRODUCT = "МАЛВЕК"
IDENTIFIER = "dev.malvek.desktop"
TAG = b"\x7fMALVEK-PACKAGE-KIND\x01\xc3\x5e\x9a"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + IDENTIFIER
WEBVIEW2_CLIENT_STATE = r"SOFTWARE\Microsoft\EdgeUpdate\ClientState"
STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
BETA = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
EXIT_NO_WEBVIEW2 = 3
EXIT_SHELL_RUNNING = 4


def env():
    e = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all")
    e.pop("DISPLAY", None)  # no window can appear: the shell ends at its main window
    return e


def wine(*args, timeout=120, check=True, extra_env=None):
    return subprocess.run([WINE_RUN, str(PREFIX), *args], env=dict(env(), **(extra_env or {})),
                          capture_output=True, timeout=timeout, check=check)


def wait_for_wine():
    """Until every process of the prefix has ended and the registry is on disk."""
    subprocess.run(["wineserver", "-w"], env=env(), timeout=120, check=False)


def unix_path(windows_path):
    drive, rest = windows_path.split(":", 1)
    assert drive.upper() == "C", windows_path
    return PREFIX / "drive_c" / pathlib.PurePosixPath(*rest.strip("\\").split("\\"))


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def reg_has(key, value=None):
    args = ["reg", "query", key] + (["/v", value] if value else [])
    return wine(*args, check=False).returncode == 0


def reg_value(key, value):
    """A string value, read from an export of its key (reg query prints in the console's code
    page, which has no Cyrillic here)."""
    export = PREFIX / "export.reg"
    export.unlink(missing_ok=True)
    if wine("reg", "export", key, windows_path(export), "/y", check=False).returncode != 0:
        return None
    prefix = f'"{value}"="'
    for line in export.read_bytes().decode("utf-16").splitlines():
        if line.startswith(prefix) and line.endswith('"'):
            return line[len(prefix):-1].replace("\\\\", "\\").replace('\\"', '"')
    return None


def install(*options, target=None):
    """Runs the installer silently; returns its exit status. /D= must come last and unquoted, and
    Wine would quote an argument that holds a space, so that command line goes through cmd."""
    if target is None:
        result = wine(INSTALLER, "/S", *options, check=False)
    else:
        result = wine("cmd", "/c", " ".join([windows_path(pathlib.Path(INSTALLER).resolve()), "/S", *options,
                                             f"/D={target}"]), check=False)
    return result.returncode


def uninstall(folder, *options, in_place=False):
    """The uninstaller as the system runs it, or in place with _?=, which gives its own exit
    status. Run the usual way it copies itself to a temporary folder, starts that copy and returns
    at once; the copy's folder goes only after the copy has ended, so this waits for that (and a
    copy that stays is reported by the caller's checks)."""
    args = [str(folder / "uninstall.exe"), "/S", *options]
    if in_place:
        return wine(*args, "_?=" + windows_path(folder), check=False).returncode
    status = wine(*args, check=False).returncode
    deadline = time.monotonic() + 30
    while temporary_copies() and time.monotonic() < deadline:
        time.sleep(0.2)
    return status


def temporary_copies():
    """The uninstaller's temporary folders in the user's TEMP."""
    return sorted(p.name for p in Installer.temp.glob("~nsu*"))


def run_shell(exe, record):
    """Starts a shell and waits for it to end; returns its exit status and the server's record."""
    status = wine(str(exe), timeout=120, check=False,
                  extra_env={"MALVEK_STANDIN_RECORD": windows_path(record)}).returncode
    wait_for_wine()
    return status, json.loads(record.read_text()) if record.exists() else None


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["wineserver", "-k"], env=env(), check=False, capture_output=True)
        shutil.rmtree(PREFIX, ignore_errors=True)
        local = wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.decode().strip()
        roaming = wine("cmd", "/c", "echo %APPDATA%").stdout.decode().strip()
        temp = wine("cmd", "/c", "echo %TEMP%").stdout.decode().strip()
        cls.local = unix_path(local)
        cls.temp = unix_path(temp)
        cls.programs = cls.local / "Programs"
        cls.install_dir = cls.programs / PRODUCT
        cls.data_dir = cls.local / IDENTIFIER
        cls.shortcut = unix_path(roaming) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / f"{PRODUCT}.lnk"
        cls.work = PREFIX / "records"
        cls.work.mkdir()
        # A stand-in runtime: what the installer (and the shell's loader) looks for on disk.
        cls.runtime = PREFIX / "drive_c" / "runtime"
        for version in ("120.0.2210.91", "85.0.564.70"):
            dll = cls.runtime / version / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"
            dll.parent.mkdir(parents=True)
            dll.write_bytes(b"")
        (cls.runtime / "121.0.2277.83").mkdir()  # a version folder without the DLL

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=env(), check=False, capture_output=True)

    def setUp(self):
        self.addCleanup(self.remove_every_trace)
        self.register_runtime("HKCU", STABLE, r"C:\runtime\120.0.2210.91")

    def remove_every_trace(self):
        """Whatever a test left: its installation, the shortcut, the entry, the data."""
        self.unregister_runtimes()
        wine("reg", "delete", UNINSTALL_KEY, "/f", check=False)
        for path in (self.programs, self.data_dir, unix_path(r"C:\users\Public") / f"Мой {PRODUCT}"):
            shutil.rmtree(path, ignore_errors=True)
        self.shortcut.unlink(missing_ok=True)
        for copy in self.temp.glob("~nsu*"):
            shutil.rmtree(copy, ignore_errors=True)

    def register_runtime(self, hive, channel, folder):
        wine("reg", "add", rf"{hive}\{WEBVIEW2_CLIENT_STATE}\{channel}", "/v", "EBWebView", "/d", folder, "/f",
             "/reg:32")

    def unregister_runtimes(self):
        for hive in ("HKCU", "HKLM"):
            wine("reg", "delete", rf"{hive}\{WEBVIEW2_CLIENT_STATE}", "/f", "/reg:32", check=False)

    @contextlib.contextmanager
    def running_shell(self):
        """A process named malvek.exe, up until the block ends."""
        folder = self.work / "running"
        folder.mkdir(exist_ok=True)
        fake = folder / "malvek.exe"
        shutil.copy(pathlib.Path(BUILT_SHELL).parent / "app" / "php" / "php.exe", fake)
        port_file = folder / "server.port"
        port_file.unlink(missing_ok=True)
        process = subprocess.Popen([WINE_RUN, str(PREFIX), str(fake), "artisan", "app:serve-local-api",
                                    "--port-file", windows_path(port_file)], env=env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        try:
            deadline = time.monotonic() + 60
            while not port_file.exists():
                self.assertIsNone(process.poll(), "the stand-in shell ended")
                self.assertLess(time.monotonic(), deadline, "the stand-in shell never started")
                time.sleep(0.2)
            yield
        finally:
            wine("taskkill", "/IM", "malvek.exe", "/F", check=False)
            process.wait(timeout=60)

    def assert_installed(self, folder):
        exe = folder / "malvek.exe"
        self.assertTrue(exe.is_file())
        self.assertTrue((folder / "app" / "php" / "php.exe").is_file())
        self.assertTrue((folder / "app" / "artisan").is_file())
        self.assertTrue((folder / "uninstall.exe").is_file())
        self.assertTrue(self.shortcut.is_file())
        self.assertTrue(reg_has(UNINSTALL_KEY, "UninstallString"))
        return exe

    def assert_nothing_installed(self, folder):
        self.assertFalse(folder.exists(), folder)
        self.assertFalse(self.shortcut.exists())
        self.assertFalse(reg_has(UNINSTALL_KEY))

    def test_file_name_says_test(self):
        # This build packs the stand-in server, which only a test installer may carry.
        self.assertIn("-test-", pathlib.Path(INSTALLER).name)

    def test_install_run_uninstall(self):
        self.assertFalse(self.programs.exists(), "a fresh prefix has no Programs folder")
        self.assertEqual(install(), 0)

        # Installed: the marked shell, its app folder, the uninstaller, the shortcut, the entry.
        exe = self.assert_installed(self.install_dir)
        data = exe.read_bytes()
        self.assertEqual(data.count(TAG), 1)
        start = data.index(TAG) + len(TAG)
        self.assertEqual(data[start:start + 16], b"nsis" + bytes(12), "the installed copy is marked")
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayName"), PRODUCT)
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayVersion"), "0.2.1")
        self.assertFalse(self.data_dir.exists())

        # The installed shell hands its release target to the server; the plain build has none.
        # (Without the stand-in runtime registered, the shell fails at its window at once.)
        self.unregister_runtimes()
        status, record = run_shell(exe, self.work / "installed.json")
        self.assertIsNotNone(record, f"the server never started (shell status {status})")
        self.assertEqual(record["release_target"], "windows-x86_64-nsis")
        self.assertEqual(record["app_version"], "0.2.1")
        self.assertNotEqual(status, 0, "no WebView2 here: the shell cannot show its window")
        status, record = run_shell(BUILT_SHELL, self.work / "plain.json")
        self.assertIsNotNone(record, f"the plain shell's server never started (status {status})")
        self.assertNotEqual(record["release_target"], "windows-x86_64-nsis")
        self.assertTrue(self.data_dir.is_dir(), "the shell made its data directory")
        (self.data_dir / "user-file").write_text("kept")

        # Uninstalled: everything it put there goes, the folders it made and its own temporary
        # copy too; the user's data stays.
        wine("reg", "add", RUN_KEY, "/v", PRODUCT, "/d", windows_path(exe) + " --hidden", "/f")
        self.assertTrue(reg_has(RUN_KEY, PRODUCT))
        self.assertEqual(uninstall(self.install_dir), 0)
        self.assert_nothing_installed(self.install_dir)
        self.assertFalse(self.programs.exists(), "the Programs folder the installer made went too")
        self.assertFalse(reg_has(RUN_KEY, PRODUCT), "the start-at-login entry went with the shell")
        self.assertEqual((self.data_dir / "user-file").read_text(), "kept")
        self.assertEqual(temporary_copies(), [], "the uninstaller's temporary copy stayed")

    def test_install_into_a_new_folder_with_a_space_and_cyrillic_letters(self):
        public = unix_path(r"C:\users\Public")
        target = r"C:\users\Public\Мой " + PRODUCT + r"\Программа"
        folder = unix_path(target)
        outer = folder.parent
        self.assertEqual(install(target=target), 0)
        self.assert_installed(folder)
        self.assertFalse(self.install_dir.exists(), "nothing in the default folder")
        self.assertEqual(reg_value(UNINSTALL_KEY, "InstallLocation"), target)
        self.assertEqual(uninstall(folder), 0)
        self.assert_nothing_installed(folder)
        self.assertFalse(outer.exists(), "both folders the installer made went")
        self.assertTrue(public.is_dir())

        # A folder that was there before stays, and so does one the user put a file in.
        outer.mkdir()
        self.addCleanup(shutil.rmtree, outer, True)
        self.assertEqual(install(target=target), 0)
        (folder / "notes.txt").write_text("the user's")
        self.assertEqual(uninstall(folder), 0)
        self.assertEqual([p.name for p in folder.iterdir()], ["notes.txt"])
        (folder / "notes.txt").unlink()
        self.assertEqual(install(target=target), 0)
        self.assertEqual(uninstall(folder), 0)
        self.assertFalse(folder.exists())
        self.assertTrue(outer.is_dir(), "the folder that was there before the installation stays")
        self.assertEqual(temporary_copies(), [])

    def test_uninstall_removes_the_data_only_when_asked(self):
        self.assertEqual(install(), 0)
        self.data_dir.mkdir(parents=True, exist_ok=True)
        (self.data_dir / "storage").mkdir(exist_ok=True)
        (self.data_dir / "storage" / "state.json").write_text("{}")
        self.assertEqual(uninstall(self.install_dir, "/REMOVEDATA"), 0)
        self.assert_nothing_installed(self.install_dir)
        self.assertFalse(self.data_dir.exists(), "the data went, as asked")

    def test_webview2_runtime_is_required(self):
        self.unregister_runtimes()
        cases = [
            # (registrations, installs)
            ([], False),
            ([("HKCU", STABLE, r"C:\runtime\121.0.2277.83")], False),  # no embedding DLL there
            ([("HKCU", STABLE, r"C:\runtime\85.0.564.70")], False),  # older than the shell needs
            ([("HKCU", STABLE, r"C:\runtime\missing\122.0.0.0")], False),
            ([("HKCU", STABLE, "C:\\runtime\\120.0.2210.91\\")], True),  # a trailing separator
            ([("HKLM", STABLE, r"C:\runtime\120.0.2210.91")], True),  # machine-wide
            ([("HKCU", BETA, r"C:\runtime\120.0.2210.91")], True),  # another channel
            ([("HKCU", STABLE, r"C:\runtime\85.0.564.70"), ("HKLM", BETA, r"C:\runtime\120.0.2210.91")], True),
        ]
        for registrations, installs in cases:
            with self.subTest(registrations):
                for hive, channel, folder in registrations:
                    self.register_runtime(hive, channel, folder)
                if installs:
                    self.assertEqual(install(), 0)
                    self.assert_installed(self.install_dir)
                    self.assertEqual(uninstall(self.install_dir), 0)
                else:
                    self.assertEqual(install(), EXIT_NO_WEBVIEW2)
                self.assert_nothing_installed(self.install_dir)
                self.unregister_runtimes()

    def test_a_running_shell_holds_up_install_and_uninstall(self):
        with self.running_shell():
            self.assertEqual(install(), EXIT_SHELL_RUNNING)
            self.assert_nothing_installed(self.install_dir)
        self.assertEqual(install(), 0)
        with self.running_shell():
            self.assertEqual(uninstall(self.install_dir, in_place=True), EXIT_SHELL_RUNNING)
            self.assert_installed(self.install_dir)
            self.assertEqual(install(), EXIT_SHELL_RUNNING, "nothing is replaced under a running shell")
        self.assertEqual(uninstall(self.install_dir), 0)
        self.assert_nothing_installed(self.install_dir)

    def test_texts_are_russian_without_the_tool_s_branding(self):
        self.assertEqual(install(), 0)
        uninstaller = (self.install_dir / "uninstall.exe").read_bytes()
        self.assertEqual(uninstall(self.install_dir), 0)
        headers = {"installer": nsis_archive.script_header(pathlib.Path(INSTALLER).read_bytes()),
                   "uninstaller": nsis_archive.script_header(uninstaller)}
        russian = {"installer": ["Далее", "Отмена", "Установить", "среда выполнения Microsoft Edge WebView2",
                                 "сейчас запущен", f"{PRODUCT} 0.2.1"],
                   "uninstaller": ["Удалить", "Отмена", "Удалить также мои данные", "сейчас запущен",
                                   f"{PRODUCT} 0.2.1"]}
        english = ["Nullsoft Install System", "Next >", "Cancel", "< Back", "Install", "Uninstall", "Browse...",
                   "Completed"]
        for name, header in headers.items():
            for text in russian[name]:
                with self.subTest(name, text=text):
                    self.assertTrue(nsis_archive.has_text(header, text))
            for text in english:
                with self.subTest(name, text=text):
                    self.assertFalse(nsis_archive.has_text(header, text + "\0"), "English text shown")


if __name__ == "__main__":
    unittest.main(verbosity=2)
