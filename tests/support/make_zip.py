#!/usr/bin/env python3
"""Writes a zip archive for tests, including entries no archiver would make.

Usage: make_zip.py OUT.zip ENTRIES.json

ENTRIES is a JSON list of entries, written in order:
  {"name": "bin/tool", "data": "text", "mode": 493}     Unix entry, mode 0755 (file type added)
  {"name": "dir/", "dir": true, "mode": 493}            Unix directory
  {"name": "link", "symlink": "target"}                 Unix symbolic link
  {"name": "ro.txt", "data": "x", "dos": 1}             MS-DOS entry with these attributes
  {"name": "big", "size": 1048576}                      pseudo-random content of that size
  {"name": "lie", "size": 1048576, "declare": 100}      headers claim another uncompressed size
"""
import json
import random
import stat
import struct
import sys
import zipfile


def declare_size(path, name, size):
    """Rewrites the uncompressed size of entry `name` in its local header and in
    the central directory (which stay consistent with each other)."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        struct.pack_into("<I", data, info.header_offset + 22, size)
        at = data.find(b"PK\x01\x02")
        while at >= 0:
            name_len = struct.unpack_from("<H", data, at + 28)[0]
            if bytes(data[at + 46:at + 46 + name_len]) == name.encode():
                struct.pack_into("<I", data, at + 24, size)
            at = data.find(b"PK\x01\x02", at + 4)
        f.seek(0)
        f.write(data)


def main():
    out, entries = sys.argv[1], json.load(open(sys.argv[2]))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 1, 0, 0, 0))
            data = e.get("data", "").encode()
            if "size" in e:
                data = random.Random(e["name"]).randbytes(int(e["size"]))
            if "dos" in e:
                info.create_system = 0
                info.external_attr = int(e["dos"])
            elif e.get("symlink") is not None:
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                data = e["symlink"].encode()
            elif e.get("dir"):
                info.create_system = 3
                info.external_attr = (stat.S_IFDIR | int(e.get("mode", 0o755))) << 16 | 0x10
            else:
                info.create_system = 3
                info.external_attr = (stat.S_IFREG | int(e.get("mode", 0o644))) << 16
            z.writestr(info, data)
    for e in entries:
        if "declare" in e:
            declare_size(out, e["name"], int(e["declare"]))


if __name__ == "__main__":
    main()
