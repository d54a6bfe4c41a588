#!/usr/bin/env python3
"""Writes the core's geo data files (geoip.dat and geosite.dat format) from data kept here.

geoip: one list per country code taken from Tor's IP-to-country tables (IPv4 and IPv6),
plus one list per text file of CIDR ranges (the list's name is the file's name).
geosite: one list per text file of domains. A line holds one entry:
    example.ru            the domain and every name below it
    full:www.example.ru   exactly this name
    keyword:example       names that contain the text
    regexp:^ex.*\\.ru$     names that match the expression
    include:other-list    every entry of another list
Names may be written in Unicode; they are stored in their ASCII (IDNA) form.
'#' starts a comment. Output is deterministic: lists in name order, entries in file order.
"""
import argparse
import ipaddress
import pathlib
import sys

DOMAIN_TYPES = {"keyword": 0, "regexp": 1, "domain": 2, "full": 3}


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_bytes(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def field_varint(number, value):
    return varint(number << 3) + varint(value) if value else b""


def read_lines(path):
    for raw in path.read_text(encoding="utf-8").splitlines():
        line = raw.split("#", 1)[0].strip()
        if line:
            yield line


def tor_ranges(path, country):
    """CIDR networks of one country in Tor's geoip (integer bounds) or geoip6 (address bounds)."""
    nets = []
    for line in read_lines(path):
        first, last, code = line.split(",")
        if code != country:
            continue
        if first.isdigit():
            lo, hi = ipaddress.IPv4Address(int(first)), ipaddress.IPv4Address(int(last))
        else:
            lo, hi = ipaddress.IPv6Address(first), ipaddress.IPv6Address(last)
        nets.extend(ipaddress.summarize_address_range(lo, hi))
    return nets


def collapse(nets):
    v4 = ipaddress.collapse_addresses(n for n in nets if n.version == 4)
    v6 = ipaddress.collapse_addresses(n for n in nets if n.version == 6)
    return list(v4) + list(v6)


def geoip_entry(name, nets):
    body = field_bytes(1, name.encode())
    for net in nets:
        cidr = field_bytes(1, net.network_address.packed) + field_varint(2, net.prefixlen)
        body += field_bytes(2, cidr)
    return field_bytes(1, body)


def ascii_name(text):
    return ".".join(label.encode("idna").decode() if not label.isascii() else label.lower()
                    for label in text.split("."))


def site_entries(name, files, seen=()):
    if name in seen:
        sys.exit(f"include loop at {name}")
    if name not in files:
        sys.exit(f"no site list named {name}")
    entries = []
    for line in read_lines(files[name]):
        kind, _, value = line.partition(":") if ":" in line else ("domain", "", line)
        if kind == "include":
            entries.extend(site_entries(value.upper(), files, (*seen, name)))
        elif kind in DOMAIN_TYPES:
            entries.append((DOMAIN_TYPES[kind], value if kind == "regexp" else ascii_name(value)))
        else:
            sys.exit(f"{files[name]}: unknown entry {line!r}")
    unique = []
    for entry in entries:
        if entry not in unique:
            unique.append(entry)
    return unique


def geosite_entry(name, entries):
    body = field_bytes(1, name.encode())
    for kind, value in entries:
        body += field_bytes(2, field_varint(1, kind) + field_bytes(2, value.encode()))
    return field_bytes(1, body)


def list_files(folder):
    return {p.stem.upper(): p for p in sorted(pathlib.Path(folder).glob("*.txt"))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tor-geoip", required=True)
    parser.add_argument("--tor-geoip6", required=True)
    parser.add_argument("--countries", default="RU", help="comma-separated country codes")
    parser.add_argument("--ip-lists", required=True, help="folder of CIDR lists")
    parser.add_argument("--site-lists", required=True, help="folder of domain lists")
    parser.add_argument("--geoip-out", required=True)
    parser.add_argument("--geosite-out", required=True)
    parser.add_argument("--summary", action="store_true", help="print each list's entry count")
    args = parser.parse_args()

    ip_lists = {}
    for country in args.countries.split(","):
        ip_lists[country] = collapse(tor_ranges(pathlib.Path(args.tor_geoip), country) +
                                     tor_ranges(pathlib.Path(args.tor_geoip6), country))
    for name, path in list_files(args.ip_lists).items():
        ip_lists[name] = [ipaddress.ip_network(line) for line in read_lines(path)]
    for name, nets in ip_lists.items():
        if not nets:
            sys.exit(f"geoip list {name} is empty")

    site_files = list_files(args.site_lists)
    site_lists = {name: site_entries(name, site_files) for name in site_files}

    pathlib.Path(args.geoip_out).write_bytes(
        b"".join(geoip_entry(name, ip_lists[name]) for name in sorted(ip_lists)))
    pathlib.Path(args.geosite_out).write_bytes(
        b"".join(geosite_entry(name, site_lists[name]) for name in sorted(site_lists)))
    if args.summary:
        for name in sorted(ip_lists):
            print(f"geoip {name} {len(ip_lists[name])}")
        for name in sorted(site_lists):
            print(f"geosite {name} {len(site_lists[name])}")


if __name__ == "__main__":
    main()
