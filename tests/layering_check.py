#!/usr/bin/env python3
"""Holds the build to its layering.

Every folder of src/ may include only from itself and the folders below it:

    files, archive < serial < exchange < modem < app < ui
    views sits beside exchange and modem and uses archive (and files) only.
    records (the records store) likewise uses archive and files only, and
    sits below app; poll (the unattended poller's core) uses records only,
    and lines (a site as a line job, the poller's lines on this machine)
    uses poll, records and the jobs of exchange and modem; both sit below
    app.

No two folders may include each other, and no product build file may name
the test kit, nor a program of tools/ (the command-line tool, the
simulator and its kit, all of them installed or linked into what is)
include from it. The folders below app word no message: a Russian letter
there (in code or in a comment quoting a caption) is a text outside the
message table (archive and views are exempt: they write the reports and
graphs, the instruments' documents). Prints each offending line and exits with 1.

Usage: layering_check.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

# What each folder may include besides itself.
ALLOWED = {
    "files": set(),
    "archive": {"files"},
    "serial": {"files"},
    "exchange": {"files", "archive", "serial"},
    "modem": {"files", "archive", "serial", "exchange"},
    "views": {"files", "archive"},
    "records": {"files", "archive"},
    "poll": {"files", "archive", "records"},
    "lines": {"files", "archive", "serial", "exchange", "modem", "records", "poll"},
    "app": {"files", "archive", "serial", "exchange", "modem", "views", "records", "poll", "lines"},
    "ui": {"files", "archive", "serial", "exchange", "modem", "views", "records", "poll", "lines", "app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Folders whose code returns causes as data and never words them.
WORDLESS = {"files", "serial", "exchange", "modem", "records", "poll", "lines"}
RUSSIAN = re.compile(r'[А-Яа-яЁё]')
KIT = "kvarol_testkit"
# The folders of tools/ that make installed programs.
PRODUCT_TOOLS = ("cli", "sim", "simkit")


def check(root: Path) -> list[str]:
    problems = []
    src = root / "src"
    edges = {}  # (from, to) -> first include line
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in ALLOWED:
            problems.append(f"{path.relative_to(root)}: folder src/{folder} is not in the layering")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if folder in WORDLESS and RUSSIAN.search(line):
                problems.append(f"{path.relative_to(root)}:{number}: {line.strip()}  "
                                f"(a text in src/{folder}: it belongs in the message table)")
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1).split("/")[0] if "/" in m.group(1) else folder
            if target == folder:
                continue
            where = f"{path.relative_to(root)}:{number}: {line.strip()}"
            edges.setdefault((folder, target), where)
            if target not in ALLOWED:
                problems.append(f"{where}  (src/{target} is no folder of the layering)")
            elif target not in ALLOWED[folder]:
                problems.append(f"{where}  ({folder} may not include from {target})")
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges:
            problems.append(f"{a} and {b} include each other:\n  {where}\n  {edges[(b, a)]}")

    product = sorted(src.rglob("CMakeLists.txt"))
    for folder in PRODUCT_TOOLS:
        product += sorted((root / "tools" / folder).rglob("CMakeLists.txt"))
    product += [p for p in (root / "tools" / "CMakeLists.txt", root / "CMakeLists.txt") if p.exists()]
    for path in product:
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = line.split("#", 1)[0]
            if KIT not in code:
                continue
            # The top file adds the kit; it may not link it into anything.
            if path == root / "CMakeLists.txt" and "add_subdirectory" in code:
                continue
            problems.append(f"{path.relative_to(root)}:{number}: {line.strip()}  (a product target names the test kit)")
    for folder in PRODUCT_TOOLS:
        for path in sorted((root / "tools" / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if m and is_test_header(root, m.group(1)):
                    problems.append(f"{path.relative_to(root)}:{number}: {line.strip()}  "
                                    f"(a program of tools/{folder} includes test code)")
    return problems


def is_test_header(root: Path, header: str) -> bool:
    """Whether an include "a/b.h" finds a file of tests/ and none of src/ or tools/."""
    return (root / "tests" / header).is_file() and not any(
        (root / top / header).is_file() for top in ("src", "tools"))


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} problem(s)")
        return 1
    print("layering: every include goes downward, no text below the message table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
