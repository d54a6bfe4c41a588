#!/usr/bin/env python3
"""Writes the release's software bill of materials, SPDX 2.3 in JSON: zarn.exe, every library it
links, the core it carries, and every Go module linked into the core with the Go standard library.

    release/sbom.py --version V --exe zarn.exe --core xray.exe --go GO --modules MODULES.tsv

The Go modules and the Go version are read from the core's own build information, so the list is
what was linked, not what was meant to be. Nothing in the document depends on where or when it is
made: its time is SOURCE_DATE_EPOCH's, and its namespace is named after zarn.exe's digest.
"""
import argparse
import csv
import hashlib
import json
import os
import re
import subprocess
import sys
from datetime import datetime, timezone

from components import LINKED, debian_version, upstream_version


def spdx_id(name: str) -> str:
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def package(name, version, license, location, purl=None, **extra):
    entry = {
        "SPDXID": spdx_id(f"Package-{name}"),
        "name": name,
        "versionInfo": version,
        "downloadLocation": location,
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": license,
        "copyrightText": "NOASSERTION",
    }
    if purl:
        entry["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": purl}]
    entry.update(extra)
    return entry


def go_build_info(go: str, core: str):
    """The Go version and the (module, version) pairs linked into the core."""
    lines = subprocess.run([go, "version", "-m", core], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    go_version = lines[0].rsplit(" ", 1)[1].removeprefix("go")
    modules = [tuple(line.split("\t")[2:4]) for line in lines[1:] if line.startswith("\tdep\t")]
    return go_version, modules


def module_licenses(path: str):
    with open(path, encoding="utf-8") as f:
        rows = csv.reader((line for line in f if not line.startswith("#")), delimiter="\t")
        return {row[0]: row[2] for row in rows if row}


def main() -> None:
    parser = argparse.ArgumentParser()
    for option in ("--version", "--exe", "--core", "--go", "--modules"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    with open(args.exe, "rb") as f:
        exe_digest = hashlib.sha256(f.read()).hexdigest()
    created = datetime.fromtimestamp(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), timezone.utc)
    core_version = re.search(r"xray-core-([0-9.]+)-", os.path.basename(args.modules)).group(1)
    go_version, modules = go_build_info(args.go, args.core)
    licenses = module_licenses(args.modules)
    unknown = [path for path, _ in modules if path not in licenses]
    if unknown:
        sys.exit(f"sbom: no licence recorded for {', '.join(unknown)}")

    zarn = package("zarn", args.version, "NOASSERTION", "NOASSERTION",
                   checksums=[{"algorithm": "SHA256", "checksumValue": exe_digest}],
                   primaryPackagePurpose="APPLICATION")
    core = package("Xray-core", core_version, "MPL-2.0", "https://github.com/XTLS/Xray-core",
                   f"pkg:golang/github.com/xtls/xray-core@v{core_version}",
                   primaryPackagePurpose="APPLICATION")
    libraries = []
    for c in LINKED:
        debian = debian_version(c.package)
        libraries.append(package(c.name, upstream_version(debian), c.license, c.homepage,
                                 f"pkg:deb/debian/{c.package}@{debian}?distro=debian-12",
                                 primaryPackagePurpose="LIBRARY"))
    go_packages = [package("Go standard library", go_version, "BSD-3-Clause", "https://go.dev/",
                           f"pkg:golang/stdlib@v{go_version}", primaryPackagePurpose="LIBRARY")]
    for path, version in modules:
        go_packages.append(package(path, version, licenses[path], f"https://{path}",
                                   f"pkg:golang/{path}@{version}", primaryPackagePurpose="LIBRARY"))

    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": zarn["SPDXID"]}]
    relationships += [{"spdxElementId": zarn["SPDXID"], "relationshipType": "CONTAINS",
                       "relatedSpdxElement": p["SPDXID"]} for p in libraries + [core]]
    relationships += [{"spdxElementId": core["SPDXID"], "relationshipType": "CONTAINS",
                       "relatedSpdxElement": p["SPDXID"]} for p in go_packages]

    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"zarn-{args.version}",
        "documentNamespace": f"https://zarn.app/spdx/zarn-{args.version}-{exe_digest}",
        "creationInfo": {"created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
                         "creators": ["Organization: zarn", "Tool: zarn-release-sbom"]},
        "packages": [zarn, core] + libraries + go_packages,
        "relationships": relationships,
    }
    json.dump(document, sys.stdout, ensure_ascii=False, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
