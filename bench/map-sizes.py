#!/usr/bin/env python3
"""Sums a GNU ld link map by input archive: the bytes each library puts
into the program's loaded sections (code, read-only data, data, unwind
tables), which is what the stripped program carries. The project's own
archives and objects count as "ours"; libstdc++ is also broken down by its
largest objects.

Usage: map-sizes.py MAP"""
import collections
import os
import re
import sys

LOADED = ('.text', '.rodata', '.data', '.eh_frame', '.gcc_except_table', '.init_array', '.fini_array', '.tdata')
ENTRY = re.compile(r'^\s*(?:\S+\s+)?0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$')


def library(path):
    name = os.path.basename(path.split('(')[0])
    for key, label in (('libstdc++', 'libstdc++'), ('libgcc', 'libgcc'), ('libxml2', 'libxml2'),
                       ('libnettle', 'nettle'), ('libz.', 'zlib')):
        if name.startswith(key):
            return label
    # The project's archives and objects are named relative to the folder
    # the link runs in; the system's by absolute paths.
    return 'ours' if not path.startswith('/') else 'other (C start-up)'


def main():
    map_path = sys.argv[1]
    totals, stdcxx = collections.Counter(), collections.Counter()
    section = None
    in_map = False
    with open(map_path, errors='replace') as lines:
        for line in lines:
            if line.startswith('Linker script and memory map'):
                in_map = True
                continue
            if not in_map:
                continue
            if line[:1] == '.':
                section = line.split()[0]
                continue
            if not section or not section.startswith(LOADED):
                continue
            match = ENTRY.match(line)
            if not match or match.group(2).startswith('*'):
                continue
            size, path = int(match.group(1), 16), match.group(2).strip()
            if size == 0:
                continue
            label = library(path)
            totals[label] += size
            if label == 'libstdc++':
                member = re.search(r'\(([^)]*)\)', path)
                stdcxx[member.group(1) if member else path] += size
    whole = sum(totals.values())
    print('runner code and data by library, %d bytes (the rest of its file: headers, symbol and '
          'relocation tables):' % whole)
    for label, size in totals.most_common():
        print('  %-20s %9d  %5.1f%%' % (label, size, 100.0 * size / whole))
    print('  libstdc++ largest objects: ' +
          ', '.join('%s %d' % (name, size) for name, size in stdcxx.most_common(6)))


main()
