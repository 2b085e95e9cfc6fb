#!/usr/bin/python3
"""Checks an index file on its own, reading the bytes without kelm's code.

    ndxcheck.py INDEX.NDX DATA.DBF [--field NAME] [--upper]

Reads the header (root, next free block, key length, keys per block, key
kind, entry size) and walks the tree from the root: every block inside the
file and reached once, no block holding more entries than fit, leaf keys in
ascending order (bytes for character keys, values for number keys), each
separator no smaller than the keys below it and no greater than the keys
after it, every record of the data file named by exactly one entry, and
with --field each key equal to that field of its record (upper-cased with
--upper; dates as day numbers). Prints each fault on a line "fault: ...",
then "NDXCHECK ok=0|1 entries=E depth=D"; exit status 0 when sound.
"""
import struct
import sys

BLOCK = 512
UNIX_EPOCH_DAY = 2440588


def data_file(path):
    data = open(path, 'rb').read()
    header_length, record_length = struct.unpack_from('<HH', data, 8)
    fields, offset = {}, 1
    for at in range(32, header_length - 1, 32):
        if data[at] == 0x0D:
            break
        name = data[at:at + 11].split(b'\0')[0].decode('ascii')
        kind, width = chr(data[at + 11]), data[at + 16]
        fields[name] = (kind, offset, width)
        offset += width
    count = min(struct.unpack_from('<I', data, 4)[0], (len(data) - header_length) // record_length)
    records = [data[header_length + i * record_length:header_length + (i + 1) * record_length]
               for i in range(count)]
    return fields, records


def day_number(text):
    try:
        y, m, d = int(text[0:4]), int(text[4:6]), int(text[6:8])
    except ValueError:
        return None
    # days from 1970-01-01, proleptic Gregorian
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m - 3 if m > 2 else m + 9) + 2) // 5 + d - 1
    return era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468 + UNIX_EPOCH_DAY


def main(argv):
    options = [a for a in argv if a.startswith('--')]
    paths = [a for a in argv if not a.startswith('--')]
    field = None
    if '--field' in argv:
        field = argv[argv.index('--field') + 1]
        paths.remove(field)
    if len(paths) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    index = open(paths[0], 'rb').read()
    fields, records = data_file(paths[1])
    faults = []
    if len(index) < BLOCK:
        faults.append('shorter than its header')
        index += bytes(BLOCK - len(index))
    root, next_free = struct.unpack_from('<II', index, 0)
    key_length, per_block, numeric, entry_size = struct.unpack_from('<HHHH', index, 12)
    blocks = len(index) // BLOCK
    if entry_size < key_length + 8 or 4 + per_block * entry_size > BLOCK:
        faults.append('entry size %d or keys per block %d do not fit key length %d'
                      % (entry_size, per_block, key_length))
        per_block = 0

    def key_of(raw):
        return struct.unpack('<d', raw[:8])[0] if numeric else raw

    entries, depths, visited = [], set(), set()

    # Walks the subtree of block; returns its (smallest, greatest) key or None.
    def walk(block, depth):
        if not 0 < block < blocks or block >= max(next_free, 1):
            faults.append('block %d outside the file' % block)
            return None
        if block in visited or depth > 64:
            faults.append('block %d reached twice' % block)
            return None
        visited.add(block)
        at = block * BLOCK
        count = struct.unpack_from('<H', index, at)[0]
        first_child = struct.unpack_from('<I', index, at + 4)[0]
        if count > per_block:
            faults.append('block %d holds %d entries, at most %d fit' % (block, count, per_block))
            return None
        entry = lambda j: at + 4 + j * entry_size
        if first_child == 0:
            depths.add(depth)
            keys = []
            for j in range(count):
                record = struct.unpack_from('<I', index, entry(j) + 4)[0]
                key = key_of(index[entry(j) + 8:entry(j) + 8 + key_length])
                if keys and key < keys[-1]:
                    faults.append('block %d entry %d out of order' % (block, j))
                keys.append(key)
                entries.append((key, record))
            return (keys[0], keys[-1]) if keys else None
        low = high = separator = None
        for j in range(count + 1):
            span = walk(struct.unpack_from('<I', index, entry(j))[0], depth + 1)
            if span is not None:
                if separator is not None and span[0] < separator:
                    faults.append('block %d child %d holds keys below the separator before it' % (block, j))
                low = span[0] if low is None else low
                high = span[1]
            if j < count:
                separator = key_of(index[entry(j) + 8:entry(j) + 8 + key_length])
                if high is not None and separator < high:
                    faults.append('block %d separator %d is below the keys it covers' % (block, j))
        return (low, high) if low is not None else None

    sys.setrecursionlimit(1000)
    walk(root, 1)
    numbers = [record for _, record in entries]
    if len(set(numbers)) != len(numbers):
        faults.append('%d entries repeat a record' % (len(numbers) - len(set(numbers))))
    strays = [n for n in numbers if not 1 <= n <= len(records)]
    if strays:
        faults.append('%d entries name no record (first %d)' % (len(strays), strays[0]))
    missing = len(records) - len(set(numbers) - set(strays))
    if missing:
        faults.append('%d records have no entry' % missing)
    if field is not None:
        kind, offset, width = fields[field]
        differ = 0
        for key, number in entries:
            if not 1 <= number <= len(records):
                continue
            raw = records[number - 1][offset:offset + width]
            if kind == 'D' and numeric:
                want = day_number(raw.decode('ascii', 'replace'))
            elif numeric:
                want = float(raw.strip() or b'0')
            else:
                want = (raw.upper() if '--upper' in options else raw)[:key_length]
                key = key[:len(want)]
            differ += key != want
        if differ:
            faults.append('%d keys differ from their records' % differ)
    for fault in faults:
        print('fault:', fault)
    print('NDXCHECK ok=%d entries=%d depth=%d' % (not faults, len(entries), max(depths, default=0)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
