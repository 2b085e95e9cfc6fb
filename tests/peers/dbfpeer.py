#!/usr/bin/python3
"""Reads kelm's data files with python3-dbf (Debian), a reader written
independently of kelm, so the tests can compare the two.

    dbfpeer.py read DATA.DBF

prints each record, deleted ones included, as one JSON line: field name ->
value, text decoded from code page 437 with trailing blanks trimmed,
numbers as numbers, dates as "YYYY-MM-DD", logicals as true/false, empty
values as null, and "_deleted" true/false. Exit status 0, or 1 with a
reason on standard error.
"""
import datetime
import json
import os
import sys

try:
    import dbf
except ImportError:
    # python3-dbf is a Debian package: a python3 of its own (a virtual
    # environment, pyenv) may not see it, the system's does.
    if sys.executable != '/usr/bin/python3' and os.path.exists('/usr/bin/python3'):
        os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
    raise


def value(v):
    if v is None or isinstance(v, (bool, int, float)):
        return v
    if isinstance(v, str):
        return v.rstrip()
    if isinstance(v, datetime.date):
        return v.isoformat()
    return str(v)


def read(path):
    table = dbf.Table(path, codepage='cp437')
    table.open(dbf.READ_ONLY)
    names = table.field_names
    for record in table:
        row = {name.upper(): value(record[name]) for name in names}
        row['_deleted'] = bool(dbf.is_deleted(record))
        print(json.dumps(row, ensure_ascii=False))
    table.close()


def main(argv):
    if len(argv) != 3 or argv[1] != 'read':
        print('usage: dbfpeer.py read DATA.DBF', file=sys.stderr)
        return 2
    try:
        read(argv[2])
    except Exception as error:   # any failure of the reader is the answer
        print('dbfpeer.py: %s: %s' % (argv[2], error), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
