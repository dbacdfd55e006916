#!/usr/bin/env python3
"""Writes two CSV reports of ROWS rows each, in the Linux build's form, for
the benchmark of filetally-compare (see README.md, "filetally-compare").

    python3 bench/make_reports.py ROWS OLD.csv NEW.csv [windows | other | unsorted]

The old report is an inventory with the mask *.* of a tree of program
folders: directories of 40 files each, every directory listed by its name,
as "." and as ".." of its subdirectories; one file in five a DLL with
twelve version strings, the others plain files.  The new report is the same
tree after an update: of every 200 files, one has new contents, one a new
version (contents and FileVersion), one is removed, one is moved to
another directory, and one file is added; every fiftieth directory has a
new last write time.  Rows are in the walk's order in both.  The same
arguments always give the same files.  With "windows", the reports are in
the Windows build's form: paths under C:\\Program Files with backslashes,
code page 1252, CR LF.  With "other", the new report is that of another
tree of the same shape, under /srv/other, whose contents are all
different: nothing in it matches the old report.  With "unsorted", the
old report and that other tree's, each with the rows of every directory
in an order of their own, as the Linux build lists them (a directory's
order, not sorted).
"""
import random
import sys
import zlib

HEADER = ("Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, "
          "Company Name:, File Description:, File Version:, Internal Name:, "
          "Legal Copyright:, Original File Name:, Product Name:, Product Version:, "
          "Comments:, Legal Trademark:, Private Build:, Special Build:, MD5 Hash:\n")
ROOT = "/srv/inventory/Program Files"
FILES_PER_DIR = 40


def digest(rng):
    return "%032x" % rng.getrandbits(128)


def row(path, size, written, versions, md5):
    """A row as the Linux build writes it: a value with a comma, a double
    quote, a CR or an LF quoted right after its comma, the others after a
    comma and a space."""
    stamp = "3/14/2026 9:%d" % written
    fields = [path, str(size), "1/5/2026 8:15", "12/15/2026 6:4", stamp] + versions + [md5]
    text = ""
    for i, value in enumerate(fields):
        if any(c in value for c in ',"\r\n'):
            text += ',"' + value.replace('"', '""') + '"'
        else:
            text += (", " if i > 0 else "") + value
    return text + "\n"


def versions_of(name, version):
    return ["Example Software, Inc.", "Example component " + name, version, name,
            "Copyright (C) 2026 Example Software", name + ".dll", "Example Suite",
            "4.2", "", "", "", ""]


def tree(rows, seed, root=ROOT):
    """The old tree: a list of entries (path, size, written, versions, md5, is_dir)."""
    rng = random.Random(seed)
    entries = []
    d = 0
    while len(entries) < rows:
        vendor, product, part = d // 400, (d // 20) % 20, d % 20
        path = "%s/Vendor%03d/Product%02d/component%02d" % (root, vendor, product, part)
        entries.append((path, 0, 0, [""] * 12, "", True))          # by its name
        entries.append((path, 0, 0, [""] * 12, "", True))          # as "."
        entries.append((path.rsplit("/", 1)[0], 0, 0, [""] * 12, "", True))  # ".."
        for f in range(min(FILES_PER_DIR, rows - len(entries))):
            name = "module%05d_%02d" % (d, f)
            if f % 5 == 0:
                entries.append((path + "/" + name + ".dll", rng.randrange(10000, 5000000),
                                rng.randrange(60), versions_of(name, "4.2.%d.%d" % (d, f)),
                                digest(rng), False))
            else:
                entries.append((path + "/" + name + ".dat", rng.randrange(0, 200000),
                                rng.randrange(60), [""] * 12, digest(rng), False))
        d += 1
    return entries[:rows]


def update(entries, seed):
    rng = random.Random(seed + 1)
    updated = []
    files = 0
    for path, size, written, versions, md5, is_dir in entries:
        if is_dir:
            if zlib.crc32(path.encode()) % 50 == 0:
                written = (written + 1) % 60
            updated.append((path, size, written, versions, md5, is_dir))
            continue
        files += 1
        kind = files % 200
        if kind == 1:    # new contents
            size, md5, written = size + 17, digest(rng), (written + 1) % 60
        elif kind == 2 and versions[2]:  # a new version
            versions = versions[:2] + [versions[2] + ".1"] + versions[3:]
            md5, written = digest(rng), (written + 1) % 60
        elif kind == 3:  # removed
            continue
        elif kind == 4:  # moved into the next directory's place
            path = path.replace("/component", "/moved/component")
        elif kind == 5:  # a new file beside it
            updated.append((path + ".new", 1234, 1, [""] * 12, digest(rng), False))
        updated.append((path, size, written, versions, md5, is_dir))
    return updated


def unsorted(entries, seed):
    """entries with each run of entries in one directory shuffled."""
    rng = random.Random(seed)
    out, run = [], []
    for entry in entries:
        if run and entry[0].rsplit("/", 1)[0] != run[0][0].rsplit("/", 1)[0]:
            rng.shuffle(run)
            out += run
            run = []
        run.append(entry)
    rng.shuffle(run)
    return out + run


def write(path, entries, windows):
    encoding, newline = ("cp1252", "\r\n") if windows else ("utf-8", "\n")
    with open(path, "w", encoding=encoding, newline=newline) as out:
        out.write(HEADER)
        for entry in entries:
            if windows:
                entry = ("C:" + entry[0][len("/srv/inventory"):].replace("/", "\\"),) + entry[1:]
            out.write(row(*entry[:5]))


def main():
    modes = ([], ["windows"], ["other"], ["unsorted"])
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in modes:
        sys.exit(__doc__)
    rows, old, new = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    windows = sys.argv[4:] == ["windows"]
    entries = tree(rows, 2026)
    if sys.argv[4:] == ["unsorted"]:
        write(old, unsorted(entries, 1), False)
        write(new, unsorted(tree(rows, 2027, "/srv/other/Program Files"), 2), False)
        return
    write(old, entries, windows)
    if sys.argv[4:] == ["other"]:
        write(new, tree(rows, 2027, "/srv/other/Program Files"), False)
    else:
        write(new, update(entries, 2026), windows)


if __name__ == "__main__":
    main()
