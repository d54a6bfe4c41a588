#!/usr/bin/env python3
"""Writes the licence notices installed beside zarn.exe: every library it links, each with its
Debian package's copyright file, and where the core's licences and complete source are, with the
core's Go modules and their licences as its module table records them.

    release/notices.py CORE_ARCHIVE_NAME CORE_MODULES.tsv > zarn-licenses.txt
"""
import csv
import sys

from components import LINKED, copyright_text, debian_version, upstream_version


def main() -> None:
    archive, table = sys.argv[1], sys.argv[2]
    with open(table, encoding="utf-8") as f:
        modules = [row for row in csv.reader((line for line in f if not line.startswith("#")), delimiter="\t") if row]
    rule = "=" * 78
    parts = [
        "zarn: лицензии сторонних компонентов\n"
        "Licence notices of the third-party components in zarn.exe\n",
        "Ядро прокси (xray.exe), которое zarn раскладывает рядом с собой, — Xray-core. Его лицензии —\n"
        "в файле xray-licenses.txt рядом с xray.exe. Ядро в целом распространяется на условиях\n"
        "GPL-3.0-or-later; его полный исходный код публикуется рядом с установщиком zarn, в архиве\n"
        f"{archive}.\n\n"
        "The proxy core (xray.exe) that zarn lays out beside itself is Xray-core. Its licences are in\n"
        "xray-licenses.txt beside xray.exe. The core as a whole is distributed under the terms of\n"
        "GPL-3.0-or-later; its complete corresponding source is published beside zarn's installer,\n"
        f"in the archive {archive}.\n\n"
        "Модули Go из исходного кода ядра и их лицензии (SPDX) / The Go modules of the core's source and\n"
        "their licences (SPDX):\n"
        + "".join(f"  {module} {version}: {licence}\n" for module, version, licence, *_ in modules),
    ]
    for c in LINKED:
        version = upstream_version(debian_version(c.package))
        parts.append(f"{rule}\n{c.name} {version} ({c.license})\n{c.homepage}\n{rule}\n\n"
                     + copyright_text(c.package))
    sys.stdout.write("\n".join(parts))


if __name__ == "__main__":
    main()
