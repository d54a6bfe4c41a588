#!/usr/bin/env python3
"""The licence texts of everything built into the proxy core, as one text file on stdout.

    core_licenses.py SOURCE GOROOT

SOURCE is the unpacked Xray-core archive with its vendor/ folder; GOROOT the Go toolchain that
built it, whose runtime and standard library are linked into the core. Every licence file of the
archive is written, Xray-core's own first, then each vendored module's (as vendor/modules.txt
lists them), each under a heading that names where it came from.
"""
import sys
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


def section(out, heading, paths, base):
    for path in paths:
        out.write(f"\n{RULE}\n{heading}: {path.relative_to(base).as_posix()}\n{RULE}\n\n")
        out.write(path.read_text(encoding="utf-8", errors="replace").rstrip("\n") + "\n")


def main():
    source, goroot = Path(sys.argv[1]), Path(sys.argv[2])
    modules = vendored_modules(source)
    files = module_files(source, modules)
    missing = [m for m, _ in modules if not files[m]]
    if missing:
        sys.exit(f"no licence file for the vendored module {missing[0]}")

    out = sys.stdout
    out.write("Licences of the software built into xray.exe, the proxy core that zarn carries: Xray-core\n"
              "v25.2.21 built with Go from its source archive, with every Go module it links.\n\n"
              "Two of those modules, github.com/sagernet/sing and github.com/sagernet/sing-shadowsocks,\n"
              "are under GPL-3.0-or-later, so the core as a whole is distributed under the terms of the\n"
              "GNU General Public License, version 3 or later. Its complete corresponding source is the\n"
              "archive xray-core-25.2.21-vendored.tar.gz in the third_party/xray-core folder of zarn's\n"
              "source repository, at the version of zarn that carries this file.\n")
    section(out, "Xray-core", sorted(p for p in source.iterdir() if is_licence(p)), source)
    section(out, "Go runtime and standard library", sorted(p for p in goroot.iterdir() if is_licence(p)), goroot)
    for module, version in modules:
        section(out, f"{module} {version}", files[module], source / "vendor")


if __name__ == "__main__":
    main()
