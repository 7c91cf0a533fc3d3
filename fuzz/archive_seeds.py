"""Writes seed archives for the archive harness: python3 fuzz/archive_seeds.py DIR

Valid extension packages (so the fuzzer starts past the walk, into the
manifest rules) and a few hostile records from the test writer."""
import io
import json
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "tools", "common"))
import zipwriter as zw  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

MANIFEST = {"id": "seed", "name": "Seed", "version": "1.0.0", "protocol": 1, "minAppVersion": "1.0.0",
            "background": {"kind": "javaScript", "entry": "bg.js"}, "dataVersion": 1,
            "workspace": {"icon": "ws/icon.png", "page": "ws/page.html", "tabs": [{"id": "main", "title": "Main"}]},
            "content": [{"matches": ["https://a/*"], "script": "c.js", "runAt": "documentStart", "world": "main",
                         "siteResponses": ["r"]}]}
NATIVE = dict(MANIFEST, background={"kind": "native", "entry": "bin/x", "target": "linux-x86_64",
                                    "session": "s", "pageCommands": ["open"]},
              nativeFiles=["bin/x"], credential="kind.a")
FILES = {"bg.js": b"run()", "ws/icon.png": b"\x89PNG", "ws/page.html": b"<p>", "c.js": b"x", "bin/x": b"ELF"}


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


for label, manifest, method in (("js-deflate", MANIFEST, zipfile.ZIP_DEFLATED),
                                ("native-stored", NATIVE, zipfile.ZIP_STORED)):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=method) as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("ws/", b"")
        for name, data in FILES.items():
            z.writestr(name, data)
    save(label, buf.getvalue())

entries = [zw.Entry("manifest.json", json.dumps(MANIFEST), method=8)] + [zw.Entry(n, d) for n, d in FILES.items()]
save("writer", zw.write_zip(entries))
save("writer-zip64", zw.write_zip([zw.Entry(e.name, e.data, zip64=True) for e in entries], zip64_end=True))
save("duplicate", zw.write_zip(entries + [zw.Entry("BG.js", b"run()")]))
save("overlap", zw.write_zip(entries + [zw.Entry("other.js", b"run()", same_local_as=1)]))

# Manifest texts for the "M" mode: the harness wraps them into an archive.
save("m-js", b"M" + json.dumps(MANIFEST).encode())
save("m-native", b"M" + json.dumps(NATIVE).encode())
save("m-array", b'M["seed",null,"1.0.0",1,"1.0.0",["javaScript","bg.js"],null,null,null,[],[],1,false]')
