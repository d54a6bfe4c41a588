#!/usr/bin/env python3
"""The module table of a vendored Xray-core tree, tab-separated on stdout: every module that
vendor/modules.txt lists and vendor/ holds, its version, and the SPDX licence read from its
licence files.

    core_modules.py SOURCE [PREVIOUS_TABLE]

The source repository and commit of a module cannot be read from the tree: they are carried over
from PREVIOUS_TABLE where it records the same module at the same version, and are "?" otherwise,
for whoever took the module to fill in. A licence text this does not recognise stops it.
"""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from core_licenses import module_files, module_table, vendored_modules  # noqa: E402

HEADER = "# module\tversion\tlicence (SPDX)\tsource repository\tcommit\n"
# Each licence by a phrase of its text (whitespace folded); a compound expression lists its
# licences in this order.
KNOWN = [
    ("LGPL-3.0-only WITH LGPL-3.0-linking-exception",
     lambda t: "GNU LESSER GENERAL PUBLIC LICENSE Version 3" in t and "As a special exception" in t),
    ("GPL-3.0-or-later",
     lambda t: "GNU General Public License" in t and "either version 3 of the License, or (at your option) any later version" in t),
    ("Apache-2.0", lambda t: "Apache License Version 2.0" in t or "Apache License, Version 2.0" in t),
    ("MPL-2.0", lambda t: "Mozilla Public License Version 2.0" in t),
    ("MIT", lambda t: "Permission is hereby granted, free of charge" in t),
    ("ISC", lambda t: "Permission to use, copy, modify, and/or distribute this software for any purpose" in t),
    ("BSD-2-Clause", lambda t: "Redistribution and use in source and binary forms" in t and not _three_clause(t)),
    ("BSD-3-Clause", lambda t: "Redistribution and use in source and binary forms" in t and _three_clause(t)),
]
# Files that grant or note, and carry no licence of their own.
NOT_LICENCES = ("NOTICE", "PATENTS")


def _three_clause(text):
    return bool(re.search(r"Neither the names? of .{0,200}? may be used to endorse", text))


def licences_of(path):
    if path.name.upper().startswith(NOT_LICENCES):
        return set()
    text = " ".join(path.read_text(encoding="utf-8", errors="replace").split())
    # An LGPL text quotes the GPL's name; it is one licence.
    found = {spdx for spdx, match in KNOWN if match(text)}
    if "LGPL-3.0-only WITH LGPL-3.0-linking-exception" in found:
        found.discard("GPL-3.0-or-later")
    if not found:
        sys.exit(f"{path}: a licence text this does not recognise")
    return found


def main():
    source = Path(sys.argv[1])
    previous = {}
    if len(sys.argv) > 2:
        previous = module_table(sys.argv[2])
    modules = vendored_modules(source)
    files = module_files(source, modules)
    out = sys.stdout
    out.write(HEADER)
    for module, version in sorted(modules, key=lambda m: m[0].lower()):
        found = set().union(*(licences_of(p) for p in files[module]))
        if not found:
            sys.exit(f"no licence file for the vendored module {module}")
        licence = " AND ".join(spdx for spdx, _ in KNOWN if spdx in found)
        old = previous.get(module)
        repository, commit = (old[3], old[4]) if old and old[1] == version else ("?", "?")
        out.write(f"{module}\t{version}\t{licence}\t{repository}\t{commit}\n")


if __name__ == "__main__":
    main()
