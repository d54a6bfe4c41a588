#!/usr/bin/env python3
"""Fails when a source file includes a folder on its own floor or above it.

The program is built as floors, each folder including only the floors below it; within a folder,
files include each other freely. Prints every offending line and exits 1 if there is one."""
import pathlib
import re
import sys

FLOORS = [
    ["base"],                         # general helpers
    ["platform"],                     # the operating system's services, one seam each
    ["state"],                        # the program's shared states and records
    ["account", "core", "desktop"],   # the subsystems
    ["api"],                          # the loopback interface
    ["app"],                          # start-up and the ways out: knows every other folder
]
LEVEL = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    offences = []
    for folder, level in LEVEL.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) == folder or match.group(1) not in LEVEL:
                    continue
                if LEVEL[match.group(1)] >= level:
                    offences.append(f"{path.relative_to(root)}:{number}: {folder}/ includes {match.group(1)}/")
    for offence in offences:
        print(offence)
    print(f"floors: {len(offences)} upward include(s)")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
