#!/usr/bin/env python3
"""The version strings of shipped programs, as Explorer's Details and Task Manager show them:
product name and description in Cyrillic, read back from the files' version resources.

    test_version_strings.py --version VERSION FILE...
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from version_strings import version_strings  # noqa: E402

PRODUCT = "Brenvelt Касса"
DESCRIPTION = "Brenvelt Касса для Windows"


def check(path, version):
    """The problems with one file's version resource, as texts."""
    found = version_strings(path)
    if found is None:
        return [f"{path.name}: no version resource"]
    problems = []
    major, minor, patch = version.split("-")[0].split("+")[0].split(".")
    if found["fixed"] != f"{major}.{minor}.{patch}.0":
        problems.append(f"{path.name}: file version {found['fixed']}")
    # Russian, Unicode: the table Windows picks for the Russian user interface.
    strings = found["strings"].get("041904B0") or found["strings"].get("041904b0")
    if strings is None:
        return problems + [f"{path.name}: no Russian Unicode string table in {found['strings']}"]
    expected = {"ProductName": PRODUCT, "FileDescription": DESCRIPTION, "CompanyName": "Brenvelt",
                "ProductVersion": version, "FileVersion": version}
    for name, text in expected.items():
        if strings.get(name) != text:
            problems.append(f"{path.name}: {name} is {strings.get(name)!r}, not {text!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    args = parser.parse_args()
    problems = [p for path in args.files for p in check(path, args.version)]
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"version strings of {len(args.files)} file(s) read back: {PRODUCT!r}, {DESCRIPTION!r}")


if __name__ == "__main__":
    main()
