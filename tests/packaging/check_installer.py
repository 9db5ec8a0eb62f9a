#!/usr/bin/env python3
"""The NSIS installer under Wine: silent install, the installed shell's release target, uninstall.

    check_installer.py INSTALLER BUILT_SHELL WINE_RUN PREFIX

Works in a Wine prefix of its own (PREFIX, made afresh), so that installing touches nothing
else. BUILT_SHELL is the plain malvek.exe of the build, with the stand-in server beside it as
app\\php\\php.exe; the installer packs the same app folder. The shell ends at its window (there
is no WebView2 under Wine), after the server has started and recorded what it was given.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

INSTALLER, BUILT_SHELL, WINE_RUN, PREFIX = sys.argv[1:5]
del sys.argv[1:5]
PREFIX = pathlib.Path(PREFIX)
PRODUCT = "МАЛВЕК"
IDENTIFIER = "dev.malvek.desktop"
TAG = b"\x7fMALVEK-PACKAGE-KIND\x01\xc3\x5e\x9a"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + IDENTIFIER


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
        cls.local = unix_path(local)
        cls.install_dir = cls.local / "Programs" / PRODUCT
        cls.data_dir = cls.local / IDENTIFIER
        cls.shortcut = unix_path(roaming) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / f"{PRODUCT}.lnk"
        cls.work = PREFIX / "records"
        cls.work.mkdir()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=env(), check=False, capture_output=True)

    def test_install_run_uninstall(self):
        wine(INSTALLER, "/S")
        wait_for_wine()

        # Installed: the marked shell, its app folder, the uninstaller, the shortcut, the entry.
        exe = self.install_dir / "malvek.exe"
        self.assertTrue(exe.is_file())
        data = exe.read_bytes()
        self.assertEqual(data.count(TAG), 1)
        start = data.index(TAG) + len(TAG)
        self.assertEqual(data[start:start + 16], b"nsis" + bytes(12), "the installed copy is marked")
        self.assertTrue((self.install_dir / "app" / "php" / "php.exe").is_file())
        self.assertTrue((self.install_dir / "uninstall.exe").is_file())
        self.assertTrue(self.shortcut.is_file())
        self.assertTrue(reg_has(UNINSTALL_KEY, "UninstallString"))
        self.assertFalse(self.data_dir.exists())

        # The installed shell hands its release target to the server; the plain build has none.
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

        # Uninstalled: everything it put there goes, the user's data stays.
        wine("reg", "add", RUN_KEY, "/v", PRODUCT, "/d", windows_path(exe) + " --hidden", "/f")
        self.assertTrue(reg_has(RUN_KEY, PRODUCT))
        wine(str(self.install_dir / "uninstall.exe"), "/S")
        wait_for_wine()
        self.assertFalse(self.install_dir.exists())
        self.assertFalse(self.shortcut.exists())
        self.assertFalse(reg_has(UNINSTALL_KEY))
        self.assertFalse(reg_has(RUN_KEY, PRODUCT), "the start-at-login entry went with the shell")
        self.assertEqual((self.data_dir / "user-file").read_text(), "kept")

    def test_install_to_a_chosen_folder_with_a_space(self):
        target = r"C:\users\Public\Мой " + PRODUCT
        folder = unix_path(target)
        # /D= must come last and unquoted; Wine would quote an argument that holds a space, so the
        # whole command line goes through cmd.
        installer = "Z:" + str(pathlib.Path(INSTALLER).resolve()).replace("/", "\\")
        wine("cmd", "/c", f"{installer} /S /D={target}")
        wait_for_wine()
        self.assertTrue((folder / "malvek.exe").is_file())
        self.assertTrue((folder / "app" / "php" / "php.exe").is_file())
        self.assertFalse(self.install_dir.exists(), "nothing in the default folder")
        wine(str(folder / "uninstall.exe"), "/S")
        wait_for_wine()
        self.assertFalse(folder.exists())
        self.assertFalse(self.shortcut.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
