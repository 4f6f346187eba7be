#!/usr/bin/env python3
"""Checks that includes between our source folders run one way only:

    base -> platform -> core -> shell, cli

  src/base/          includes only src/base/
  src/platform/*.h   (the interfaces) includes only base and the interfaces
  src/platform/X/    (one implementation) includes only base, the interfaces and its own folder
  src/core/          includes only base, the platform interfaces and core
  src/shell/, src/cli/, src/main.cpp   may include anything below them

Usage: include_direction.py SRC_DIR   checks the tree; exit 1 listing every include that runs back up
       include_direction.py --self-test SRC_DIR
         first shows that the check fails on planted bad includes (small trees, and a copy of
         SRC_DIR with one bad include added), then checks SRC_DIR itself.
"""

import pathlib
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc", ".in"}
OUR_TOP_FOLDERS = ("base", "platform", "core", "shell", "cli")


def area(relative: str) -> str:
    """The layer of a path relative to src/: base, platform, platform/<impl>, core, shell, cli or top."""
    parts = relative.split("/")
    if parts[0] == "platform":
        return "platform" if len(parts) == 2 else f"platform/{parts[1]}"
    if parts[0] in OUR_TOP_FOLDERS and len(parts) > 1:
        return parts[0]
    return "top"


def allowed(source_area: str, target: str) -> bool:
    target_area = area(target)
    if target.split("/")[0] not in OUR_TOP_FOLDERS:
        return True  # a system, library or generated header
    if source_area == "base":
        return target_area == "base"
    if source_area == "platform":
        return target_area in ("base", "platform")
    if source_area.startswith("platform/"):
        return target_area in ("base", "platform", source_area)
    if source_area == "core":
        return target_area in ("base", "platform", "core")
    return True  # shell, cli and the program may include anything below them


def violations(src: pathlib.Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src).as_posix()
        source_area = area(relative)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if not allowed(source_area, target):
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"src/{relative}:{line}: {source_area} may not include \"{target}\"")
    return found


# Planted trees: (files with their includes, whether the check must pass).
PLANTED = [
    ({"base/a.h": "base/b.h", "platform/p.h": "base/a.h", "core/c.h": "platform/p.h",
      "platform/posix/q.cpp": "platform/p.h", "shell/s.cpp": "platform/posix/q.h", "cli/m.cpp": "core/c.h",
      "main.cpp": "shell/s.h", "core/d.cpp": "fmt/format.h"}, True),
    ({"base/a.h": "core/c.h"}, False),
    ({"base/a.h": "platform/p.h"}, False),
    ({"platform/p.h": "core/c.h"}, False),
    ({"platform/p.h": "platform/posix/q.h"}, False),
    ({"platform/posix/q.cpp": "core/c.h"}, False),
    ({"platform/posix/q.cpp": "platform/win32/w.h"}, False),
    ({"core/c.cpp": "platform/posix/q.h"}, False),
    ({"core/c.cpp": "shell/s.h"}, False),
    ({"core/c.cpp": "cli/m.h"}, False),
]


def self_test(src: pathlib.Path) -> list[str]:
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        for number, (files, must_pass) in enumerate(PLANTED):
            tree = pathlib.Path(temp, f"case{number}")
            for name, target in files.items():
                path = tree / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(f'#pragma once\n  #  include "{target}"\n')
            if (not violations(tree)) != must_pass:
                failures.append(f"planted case {files} should {'pass' if must_pass else 'fail'}")
        copy = pathlib.Path(temp, "copy")
        shutil.copytree(src, copy)
        bases = sorted(copy.glob("base/*.h"))
        if not bases:
            failures.append("no header in src/base to plant a bad include in")
        else:
            with bases[0].open("a") as header:
                header.write('#include "core/dispatcher.h"\n')
            if not violations(copy):
                failures.append(f"a bad include planted in {bases[0].name} went unnoticed")
    return failures


def main(argv: list[str]) -> int:
    run_self_test = "--self-test" in argv
    args = [a for a in argv if a != "--self-test"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(args[0])
    if run_self_test:
        failures = self_test(src)
        for failure in failures:
            print(f"self-test: {failure}", file=sys.stderr)
        if failures:
            return 1
    found = violations(src)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
