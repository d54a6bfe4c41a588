#!/usr/bin/env python3
"""gzip_file.py IN OUT: OUT becomes IN as one gzip member, the same bytes on every build."""
import gzip
import sys

with open(sys.argv[1], "rb") as source:
    data = source.read()
with open(sys.argv[2], "wb") as target:
    target.write(gzip.compress(data, compresslevel=9, mtime=0))
