"""What zarn.exe is built from besides its own code, and where the release reads their versions.

Every library comes from a Debian package: its version is the package's upstream version, and its
notices are the package's copyright file.
"""
import re
import subprocess
from dataclasses import dataclass


@dataclass(frozen=True)
class component:
    name: str
    package: str  # the Debian package whose version and copyright file describe it
    license: str  # SPDX expression of what upstream declares
    homepage: str


LINKED = [
    component("nlohmann/json", "nlohmann-json3-dev", "MIT", "https://github.com/nlohmann/json"),
    component("cpp-httplib", "libcpp-httplib-dev", "MIT", "https://github.com/yhirose/cpp-httplib"),
    component("zlib", "libz-mingw-w64-dev", "Zlib", "https://zlib.net/"),
    component("QR Code generator library", "libqrcodegencpp-dev", "MIT",
              "https://www.nayuki.io/page/qr-code-generator-library"),
    component("stb", "libstb-dev", "MIT OR Unlicense", "https://github.com/nothings/stb"),
    component("mingw-w64 runtime", "mingw-w64-x86-64-dev",
              "ZPL-2.1 AND MIT AND BSD-3-Clause",
              "https://www.mingw-w64.org/"),
    component("GCC runtime library", "gcc-mingw-w64-x86-64-posix-runtime",
              "GPL-3.0-or-later WITH GCC-exception-3.1", "https://gcc.gnu.org/"),
]


def debian_version(package: str) -> str:
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout


def upstream_version(debian: str) -> str:
    """The upstream part of a Debian version: no epoch, no Debian revision, no repack suffix."""
    version = debian.split(":", 1)[-1]
    if "-" in version:
        version = version.rsplit("-", 1)[0]
    return re.sub(r"[+~](dfsg|ds)\d*$", "", version)


def copyright_text(package: str) -> str:
    with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as f:
        return f.read()
