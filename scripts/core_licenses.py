#!/usr/bin/env python3
"""The licence texts of everything linked into the Windows core, as one text file on stdout.

    go list -deps -f '{{.ImportPath}}|{{.Standard}}|{{.Dir}}|{{join .GoFiles ","}}' PKG |
        core_licenses.py --x-sys X_SYS_SOURCE

Each Go package is traced to the Debian package that installed it, and that package's copyright
file (/usr/share/doc/PACKAGE/copyright) is written once, with the Go packages it gave. The
standard library comes with the Go toolchain's package; golang.org/x/sys, taken from its source
package, brings its upstream LICENSE. Packages of the build's own folder (the core's main
package) are v2ray's, whose copyright covers them.
"""
import argparse
import os
import subprocess
import sys
from collections import defaultdict


def debian_owners(files):
    """Debian package of each installed file, by one dpkg query."""
    if not files:
        return {}
    done = subprocess.run(["dpkg-query", "-S", *files], capture_output=True, text=True)
    owners = {}
    for line in done.stdout.splitlines():
        package, _, path = line.partition(": ")
        owners[path] = package.split(",")[0].split(":")[0].strip()
    missing = [f for f in files if f not in owners]
    if missing:
        sys.exit(f"no Debian package owns {missing[0]}")
    return owners


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--x-sys", required=True)
    args = parser.parse_args()
    x_sys = os.path.realpath(args.x_sys)

    by_debian = defaultdict(list)  # Debian package -> Go packages
    x_sys_packages = []
    probes = {}  # one installed Go file per Go package -> import path
    for line in sys.stdin.read().splitlines():
        path, standard, folder, files = line.split("|")
        first = files.split(",")[0] if files else ""
        if os.path.realpath(folder).startswith(x_sys + os.sep) or os.path.realpath(folder) == x_sys:
            x_sys_packages.append(path)
        elif folder.startswith("/usr/") and first:
            probes[os.path.realpath(os.path.join(folder, first))] = "Go standard library" if standard == "true" else path
        elif standard != "true":
            by_debian["golang-v2ray-core-dev"].append(path)  # the core's own main package
    owners = debian_owners(sorted(probes))
    for probe, path in probes.items():
        if path not in by_debian[owners[probe]]:
            by_debian[owners[probe]].append(path)

    out = sys.stdout
    out.write("Licences of the software built into xray.exe, the proxy core that zarn carries: v2ray 4.34\n"
              "built for Windows from Debian's source packages, with the libraries it links.\n")
    for package in sorted(by_debian):
        with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as copyright_file:
            text = copyright_file.read()
        out.write(f"\n{'=' * 78}\nDebian package {package}, giving: {', '.join(sorted(by_debian[package]))}\n"
                  f"{'=' * 78}\n\n{text}")
    if x_sys_packages:
        out.write(f"\n{'=' * 78}\ngolang.org/x/sys from Debian's source package golang-golang-x-sys, giving: "
                  f"{', '.join(sorted(x_sys_packages))}\n{'=' * 78}\n\n")
        for name in ("LICENSE", "PATENTS"):
            with open(os.path.join(x_sys, name), encoding="utf-8") as f:
                out.write(f.read())


if __name__ == "__main__":
    main()
