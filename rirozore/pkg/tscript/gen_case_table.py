#!/usr/bin/env python3
"""Writes case_table.inc: the simple (one rune to one rune) upper- and
lower-case mappings of UnicodeData.txt as ranges, for ToUpperCase and
ToLowerCase of the item scripts.

    python3 gen_case_table.py /usr/share/unicode/UnicodeData.txt > case_table.inc
"""
import sys


def ranges(pairs):
    """Groups (rune, mapped) pairs into (lo, hi, stride, delta) runs."""
    out = []
    for c, m in sorted(pairs):
        d = m - c
        if out:
            lo, hi, stride, delta = out[-1]
            if delta == d and lo == hi and c - hi in (1, 2):
                out[-1] = (lo, c, c - hi, d)
                continue
            if delta == d and c - hi == stride:
                out[-1] = (lo, c, stride, d)
                continue
        out.append((c, c, 1, d))
    return out


def main():
    upper, lower = [], []
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            c = int(fields[0], 16)
            if c < 0x80:
                continue  # ASCII has a path of its own
            if fields[12]:
                upper.append((c, int(fields[12], 16)))
            if fields[13]:
                lower.append((c, int(fields[13], 16)))
    print("// Made by gen_case_table.py from UnicodeData.txt; do not edit.")
    print("// {first, last, stride, delta}: every stride-th rune from first to last")
    print("// maps to itself plus delta.")
    for name, pairs in (("kUpperRanges", upper), ("kLowerRanges", lower)):
        print(f"constexpr CaseRange {name}[] = {{")
        for lo, hi, stride, delta in ranges(pairs):
            print(f"    {{0x{lo:X}, 0x{hi:X}, {stride}, {delta}}},")
        print("};")


if __name__ == "__main__":
    main()
