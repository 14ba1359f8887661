#!/usr/bin/env python3
"""Writes unicode_tables.h and unicode_tables.cpp for base/text.cpp.

Usage: gen_unicode.py OUT_DIR [--data-dir DIR]

Reads UnicodeData.txt and SpecialCasing.txt (Debian package unicode-data,
/usr/share/unicode by default) and emits two case-mapping tables:

  upper: full upper-casing. Unconditional SpecialCasing entries win; every
         other code point takes the simple uppercase of UnicodeData.
  lower: simple lower-casing from UnicodeData.

Both are runs sorted by first code point, so a lookup is one binary search:
  stride 1: every code point in [first, last] maps to cp + delta;
  stride 2: every other one does (first, first+2, ...), the ones between are
            unmapped (upper/lower pairs alternate through many blocks);
  stride 0: the run expands to several code points; entry
            delta + (cp - first) of the expansion table holds the UTF-16 text.
Code points in no run map to themselves.
"""

import argparse
import os
import sys

HEADER_NAME = "unicode_tables.h"
SOURCE_NAME = "unicode_tables.cpp"


def parse_unicode_data(path):
    """Returns (simple_upper, simple_lower): dicts cp -> cp, identity left out."""
    upper, lower = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            fields = line.split(";")
            if len(fields) < 15:
                raise ValueError("%s: short line: %r" % (path, line))
            cp = int(fields[0], 16)
            if fields[12]:
                u = int(fields[12], 16)
                if u != cp:
                    upper[cp] = u
            if fields[13]:
                lo = int(fields[13], 16)
                if lo != cp:
                    lower[cp] = lo
    # Range lines (<CJK Ideograph, First> ...) carry no case mappings, so the
    # dicts need no range expansion.
    return upper, lower


def parse_special_upper(path):
    """Returns (version, dict cp -> tuple of cps) for unconditional entries."""
    version = ""
    special = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# SpecialCasing-") and not version:
                version = line[len("# SpecialCasing-"):].strip()
                if version.endswith(".txt"):
                    version = version[:-4]
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            fields = [x.strip() for x in data.split(";")]
            # code; lower; title; upper; [conditions;]
            if len(fields) < 4:
                raise ValueError("%s: short line: %r" % (path, line))
            if len(fields) > 4 and fields[4]:
                continue  # language- or context-dependent: not ours
            cp = int(fields[0], 16)
            if cp in special:
                raise ValueError("%s: two unconditional entries for %04X" % (path, cp))
            special[cp] = tuple(int(x, 16) for x in fields[3].split())
    return version, special


def utf16(cps):
    units = []
    for cp in cps:
        if cp >= 0x10000:
            v = cp - 0x10000
            units += [0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)]
        else:
            units.append(cp)
    return units


def build_runs(mapping, expansions=None):
    """mapping: cp -> cp (single) or tuple (expansion). Returns (runs, table).

    runs: list of (first, last, delta, stride); table: list of cp tuples the
    stride-0 runs index into.
    """
    runs = []
    table = []
    cps = sorted(mapping)
    i = 0
    while i < len(cps):
        first = cps[i]
        target = mapping[first]
        if isinstance(target, tuple):
            # Consecutive expanding code points share one run.
            base = len(table)
            table.append(target)
            last = first
            while i + 1 < len(cps) and cps[i + 1] == last + 1 and isinstance(mapping[cps[i + 1]], tuple):
                i += 1
                last = cps[i]
                table.append(mapping[last])
            runs.append((first, last, base, 0))
            i += 1
            continue
        delta = target - first

        def same(cp):
            t = mapping.get(cp)
            return t is not None and not isinstance(t, tuple) and t - cp == delta

        # Pick the stride that covers the longer run starting here.
        last1 = first
        while same(last1 + 1):
            last1 += 1
        last2 = first
        while same(last2 + 2) and (last2 + 1) not in mapping:
            last2 += 2
        if last2 > last1 and last2 > first:
            stride, last = 2, last2
        else:
            stride, last = 1, last1
        runs.append((first, last, delta, stride))
        # Skip the code points the run covers.
        while i < len(cps) and cps[i] <= last:
            i += 1
    check_runs(runs, table, mapping)
    return runs, table


def lookup(runs, table, cp):
    for first, last, delta, stride in runs:
        if first <= cp <= last:
            if stride == 0:
                return table[delta + cp - first]
            if (cp - first) % stride == 0:
                return cp + delta
            return None
    return None


def check_runs(runs, table, mapping):
    """The runs must reproduce the mapping exactly and never overlap."""
    for a, b in zip(runs, runs[1:]):
        if a[1] >= b[0]:
            raise AssertionError("overlapping runs %r %r" % (a, b))
    covered = set()
    for first, last, delta, stride in runs:
        step = stride or 1
        for cp in range(first, last + 1, step):
            got = lookup([(first, last, delta, stride)], table, cp)
            if got != mapping.get(cp):
                raise AssertionError("run %r maps %04X wrongly" % ((first, last, delta, stride), cp))
            covered.add(cp)
    if covered != set(mapping):
        raise AssertionError("runs miss %d code points" % len(set(mapping) - covered))


def emit_runs(name, runs):
    out = ["const CaseRun %s[] = {" % name]
    for first, last, delta, stride in runs:
        out.append("    {0x%05X, 0x%05X, %d, %d}," % (first, last, delta, stride))
    out.append("};")
    out.append("const std::size_t %sCount = sizeof(%s) / sizeof(%s[0]);" % (name, name, name))
    return out


def write(path, text):
    # Through a temporary file, so an interrupted run leaves no half table.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out_dir")
    ap.add_argument("--data-dir", default="/usr/share/unicode")
    args = ap.parse_args(argv)

    data = os.path.join(args.data_dir, "UnicodeData.txt")
    special_path = os.path.join(args.data_dir, "SpecialCasing.txt")
    for p in (data, special_path):
        if not os.path.isfile(p):
            sys.stderr.write("gen_unicode.py: %s is missing (apt-get install unicode-data)\n" % p)
            return 1

    simple_upper, simple_lower = parse_unicode_data(data)
    version, special = parse_special_upper(special_path)

    full_upper = dict(simple_upper)
    for cp, target in special.items():
        if len(target) == 1:
            if target[0] == cp:
                full_upper.pop(cp, None)
            else:
                full_upper[cp] = target[0]
        else:
            full_upper[cp] = target

    upper_runs, expansions = build_runs(full_upper)
    lower_runs, lower_table = build_runs(simple_lower)
    assert not lower_table

    units = []
    exp_entries = []
    for cps in expansions:
        u = utf16(cps)
        exp_entries.append((len(units), len(u)))
        units += u
    if len(units) > 0xFFFF:
        raise AssertionError("expansion text no longer fits 16-bit offsets")

    h = [
        "// Generated by tools/gen_unicode.py from UnicodeData.txt and SpecialCasing.txt.",
        "// Do not edit: change the generator instead.",
        "#pragma once",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace zorva::unicode {",
        "",
        "// A run of code points with one case mapping rule:",
        "//   stride 1: each cp in [first, last] maps to cp + delta;",
        "//   stride 2: first, first+2, ... map to cp + delta, the others are unmapped;",
        "//   stride 0: cp expands to kUpperExpansions[delta + (cp - first)].",
        "// Runs are sorted and disjoint; a code point in no run maps to itself.",
        "struct CaseRun {",
        "  std::uint32_t first;",
        "  std::uint32_t last;",
        "  std::int32_t delta;",
        "  std::uint32_t stride;",
        "};",
        "",
        "// Slice of kExpansionUnits (UTF-16).",
        "struct Expansion {",
        "  std::uint16_t offset;",
        "  std::uint16_t length;",
        "};",
        "",
        "extern const char kUnicodeVersion[];",
        "// Full upper-casing: may expand.",
        "extern const CaseRun kUpperRuns[];",
        "extern const std::size_t kUpperRunsCount;",
        "extern const Expansion kUpperExpansions[];",
        "extern const char16_t kExpansionUnits[];",
        "// Simple lower-casing: never expands.",
        "extern const CaseRun kLowerRuns[];",
        "extern const std::size_t kLowerRunsCount;",
        "",
        "}  // namespace zorva::unicode",
        "",
    ]

    c = [
        "// Generated by tools/gen_unicode.py from UnicodeData.txt and SpecialCasing.txt.",
        "// Do not edit: change the generator instead.",
        '#include "unicode_tables.h"',
        "",
        "namespace zorva::unicode {",
        "",
        'const char kUnicodeVersion[] = "%s";' % version,
        "",
    ]
    c += emit_runs("kUpperRuns", upper_runs)
    c.append("")
    c.append("const Expansion kUpperExpansions[] = {")
    for (off, n), cps in zip(exp_entries, expansions):
        c.append("    {%d, %d},  // %s" % (off, n, " ".join("%04X" % x for x in cps)))
    if not exp_entries:
        c.append("    {0, 0},")
    c.append("};")
    c.append("")
    c.append("const char16_t kExpansionUnits[] = {")
    for k in range(0, len(units), 12):
        c.append("    " + " ".join("0x%04X," % x for x in units[k:k + 12]))
    if not units:
        c.append("    0,")
    c.append("};")
    c.append("")
    c += emit_runs("kLowerRuns", lower_runs)
    c.append("")
    c.append("}  // namespace zorva::unicode")
    c.append("")

    os.makedirs(args.out_dir, exist_ok=True)
    write(os.path.join(args.out_dir, HEADER_NAME), "\n".join(h))
    write(os.path.join(args.out_dir, SOURCE_NAME), "\n".join(c))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
