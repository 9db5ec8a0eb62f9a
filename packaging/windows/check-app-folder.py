#!/usr/bin/env python3
"""Refuses an app folder that the Windows installer must not ship.

    check-app-folder.py APP_DIR [--allow-stand-in]

The folder must hold `artisan` and the interpreter `php\\php.exe`. An interpreter that is the
tests' stand-in server (it reads its knobs from MALVEK_STANDIN_* variables, which no PHP names)
is refused unless --allow-stand-in is given: only a test installer may carry it.
"""
import pathlib
import sys

STAND_IN_MARK = "MALVEK_STANDIN_"


def problem(app_dir, allow_stand_in):
    php = app_dir / "php" / "php.exe"
    if not (app_dir / "artisan").is_file():
        return f"{app_dir} has no artisan file"
    if not php.is_file():
        return f"{app_dir} has no php/php.exe (see docs/your-app.md, bundling PHP for Windows)"
    data = php.read_bytes()
    if not allow_stand_in and (STAND_IN_MARK.encode() in data or STAND_IN_MARK.encode("utf-16-le") in data):
        return (f"{php} is the tests' stand-in server, not PHP: a shippable installer needs a real "
                "php.exe (or configure with -DMALVEK_TEST_INSTALLER=ON for a test installer)")
    return None


def main(argv):
    args = [a for a in argv[1:] if a != "--allow-stand-in"]
    if len(args) != 1:
        sys.exit("usage: check-app-folder.py APP_DIR [--allow-stand-in]")
    message = problem(pathlib.Path(args[0]), "--allow-stand-in" in argv[1:])
    if message:
        sys.exit(f"installer refused: {message}")


if __name__ == "__main__":
    main(sys.argv)
