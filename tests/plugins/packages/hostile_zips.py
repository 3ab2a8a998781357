# Writes one hostile or unusual zip archive for the package tests:
#   python3 hostile_zips.py CASE OUTPUT
import stat
import struct
import sys
import zipfile

case, out = sys.argv[1], sys.argv[2]
MANIFEST = b'{"id": "com.example.hostile", "name": "Hostile", "version": "1.0.0"}'


def entry(z, name, data=b"x", mode=None, system=3):
    info = zipfile.ZipInfo(name)
    info.create_system = system
    if mode is not None:
        info.external_attr = mode << 16
    z.writestr(info, data)


def end_record_offset(data):
    return data.rfind(b"PK\x05\x06")


if case.startswith("name:"):
    # One entry with the name after "name:", beside a valid manifest.
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        entry(z, case[5:])
elif case == "duplicate":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        entry(z, "a.js", b"first")
        import warnings
        warnings.simplefilter("ignore")
        entry(z, "a.js", b"second")
elif case == "dot-duplicate":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        entry(z, "w/x.js", b"first")
        entry(z, "w/./x.js", b"second")
elif case == "symlink":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        entry(z, "link.js", b"/etc/passwd", stat.S_IFLNK | 0o777)
elif case == "device":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        entry(z, "dev", b"", stat.S_IFCHR | 0o666)
elif case == "dotted":
    # Names a stricter reader would drop: "." parts and '\' separators.
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        entry(z, "w/./x.js", b"dotted")
        entry(z, "lib\\util.js", b"backslash")
        entry(z, "main.js", b"main", stat.S_IFREG | 0o644)
elif case == "bomb":
    # 1 GiB of zeros in one entry; compresses to about a megabyte.
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("plugin.json", MANIFEST)
        with z.open("zeros.bin", "w", force_zip64=True) as f:
            block = bytes(1 << 20)
            for _ in range(1024):
                f.write(block)
elif case == "lying-size":
    # An entry whose headers say 10 bytes but which inflates to 2 MiB.
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("plugin.json", MANIFEST)
        z.writestr("big.bin", bytes(2 << 20))
    data = bytearray(open(out, "rb").read())
    size = struct.pack("<I", 2 << 20)
    pos = 0
    while True:
        pos = data.find(size, pos)
        if pos < 0:
            break
        data[pos:pos + 4] = struct.pack("<I", 10)
        pos += 4
    open(out, "wb").write(bytes(data))
elif case == "many":
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("plugin.json", MANIFEST)
        for i in range(100000):
            z.writestr("f/%d.js" % i, b"")
elif case in ("count-high", "count-low"):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        z.writestr("main.js", b"main")
        z.writestr("other.js", b"other")
    data = bytearray(open(out, "rb").read())
    at = end_record_offset(data)
    count = 5 if case == "count-high" else 2
    data[at + 8:at + 12] = struct.pack("<HH", count, count)
    open(out, "wb").write(bytes(data))
elif case == "truncated-directory":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        z.writestr("main.js", b"main")
    data = bytearray(open(out, "rb").read())
    at = end_record_offset(data)
    (size,) = struct.unpack("<I", data[at + 12:at + 16])
    data[at + 12:at + 16] = struct.pack("<I", size + 4096)
    open(out, "wb").write(bytes(data))
elif case == "empty":
    with zipfile.ZipFile(out, "w") as z:
        pass
elif case in ("comment-max", "comment-too-far"):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("plugin.json", MANIFEST)
        z.writestr("main.js", b"main")
        z.comment = b"c" * 65535
    if case == "comment-too-far":
        with open(out, "ab") as f:
            f.write(b"trailing bytes after the comment")
else:
    sys.exit("unknown case " + case)
