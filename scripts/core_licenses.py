#!/usr/bin/env python3
"""The licence texts of everything built into the proxy core, as one text file on stdout.

    core_licenses.py SOURCE GOROOT ARCHIVE MODULES

SOURCE is the unpacked Xray-core archive ARCHIVE (its file name, xray-core-VERSION-vendored.tar.gz)
with its vendor/ folder; GOROOT the Go toolchain that built it, whose runtime and standard library
are linked into the core; MODULES the archive's module table (module, version, SPDX licence, ...).
Every licence file of the archive is written, Xray-core's own first, then each vendored module's
(as vendor/modules.txt lists them), each under a heading that names where it came from and, for a
module, the licence the table records. A vendored module the table does not name stops it.
"""
import csv
import re
import sys
import textwrap
from pathlib import Path

LICENCE_NAMES = ("LICENSE", "LICENCE", "COPYING", "NOTICE", "PATENTS")
RULE = "=" * 78


def is_licence(path):
    return path.is_file() and path.name.upper().startswith(LICENCE_NAMES)


def vendored_modules(source):
    """(module, version) for each module in vendor/modules.txt that has a folder of its own."""
    modules = []
    for line in (source / "vendor" / "modules.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith("# ") and not line.startswith("# explicit"):
            fields = line[2:].split()
            if len(fields) >= 2 and (source / "vendor" / fields[0]).is_dir():
                modules.append((fields[0], fields[1]))
    return modules


def module_table(path):
    """{module: [module, version, licence, repository, commit]} from the tab-separated table;
    # lines are comments."""
    with open(path, encoding="utf-8") as f:
        rows = csv.reader((line for line in f if not line.startswith("#")), delimiter="\t")
        return {row[0]: row for row in rows if row}


def module_files(source, modules):
    """Each module's licence files, nested ones included; a file belongs to the longest module
    path that holds it, so a module inside another's folder keeps its own."""
    vendor = source / "vendor"
    names = sorted((m for m, _ in modules), key=len, reverse=True)
    files = {m: [] for m, _ in modules}
    for path in sorted(vendor.rglob("*")):
        if not is_licence(path):
            continue
        relative = path.relative_to(vendor).as_posix()
        owner = next((m for m in names if relative.startswith(m + "/")), None)
        if owner is None:
            sys.exit(f"{relative}: no vendored module holds this licence file")
        files[owner].append(path)
    return files


def go_licence_files(goroot):
    """Go's own licence files, or, where Debian's package unpacked the toolchain (GOROOT is
    usr/lib/go-X.Y there), that package's copyright file, which holds Go's licence."""
    own = sorted(p for p in goroot.iterdir() if is_licence(p))
    if own:
        return own, goroot
    doc = goroot.parent.parent / "share" / "doc"
    debian = doc / f"golang-{goroot.name.removeprefix('go-')}-go" / "copyright"
    if not debian.is_file():
        sys.exit(f"no licence file for the Go toolchain at {goroot}")
    return [debian], doc


def section(out, heading, paths, base):
    for path in paths:
        out.write(f"\n{RULE}\n{heading}: {path.relative_to(base).as_posix()}\n{RULE}\n\n")
        out.write(path.read_text(encoding="utf-8", errors="replace").rstrip("\n") + "\n")


def listing(names):
    return ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0]


def main():
    source, goroot, archive = Path(sys.argv[1]), Path(sys.argv[2]).resolve(), sys.argv[3]
    version = re.fullmatch(r"xray-core-([0-9.]+)-vendored\.tar\.gz", archive).group(1)
    table = module_table(sys.argv[4])
    modules = vendored_modules(source)
    for module, module_version in modules:
        if table.get(module, [None, None])[1] != module_version:
            sys.exit(f"the module table does not record the vendored module {module} {module_version}")
    files = module_files(source, modules)
    missing = [m for m, _ in modules if not files[m]]
    if missing:
        sys.exit(f"no licence file for the vendored module {missing[0]}")

    gpl = [m for m, _ in modules if table[m][2] == "GPL-3.0-or-later"]
    lesser = [m for m, _ in modules if table[m][2].startswith("LGPL-")]
    paragraphs = [f"Licences of the software built into xray.exe, the proxy core that zarn carries: Xray-core "
                  f"v{version} built with Go from its source archive, with every Go module it links."]
    source_note = (f"Its complete corresponding source is the archive {archive} in the third_party/xray-core "
                   "folder of zarn's source repository, at the version of zarn that carries this file.")
    if gpl:
        source_note = (f"Of those modules, {listing(gpl)} {'are' if len(gpl) > 1 else 'is'} under "
                       "GPL-3.0-or-later, so the core as a whole is distributed under the terms of the GNU "
                       "General Public License, version 3 or later. " + source_note)
    paragraphs.append(source_note)
    paragraphs += [f"{module} is under {table[module][2]}: the GNU Lesser General Public License, version 3, "
                   "with its licensor's linking exception (both texts are in its LICENSE below); its source "
                   "is in the same archive." for module in lesser]
    out = sys.stdout
    out.write("\n\n".join(textwrap.fill(p, 96, break_on_hyphens=False) for p in paragraphs) + "\n")
    section(out, "Xray-core", sorted(p for p in source.iterdir() if is_licence(p)), source)
    section(out, "Go runtime and standard library", *go_licence_files(goroot))
    for module, module_version in modules:
        section(out, f"{module} {module_version} ({table[module][2]})", files[module], source / "vendor")


if __name__ == "__main__":
    main()
