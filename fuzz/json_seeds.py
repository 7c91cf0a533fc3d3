#!/usr/bin/env python3
"""Writes seed documents for fuzz/json_manifest into the given directory:
valid manifests of both kinds in object and array form, and a few shapes
that reach deep nesting, long numbers and escapes."""
import json
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
extension = {
    "id": "com.example.notes", "name": "Notes", "version": "1.2.3", "protocol": 1,
    "minAppVersion": "2.0.0",
    "background": {"kind": "native", "entry": "bin/n", "target": "darwin-aarch64",
                   "elevation": {"required": None}, "session": None, "pageCommands": ["open"]},
    "web": "w.html",
    "workspace": {"icon": "i.png", "page": "p.html", "tabs": [{"id": "t", "title": "T", "titleEn": None}]},
    "content": [{"matches": ["*"], "script": "c.js", "runAt": {"documentStart": None},
                 "allFrames": True, "world": "main", "siteResponses": []}],
    "nativeFiles": ["bin/n"], "dataVersion": 3, "reportsWork": False, "x": [1e400, "\\ud800"],
}
package = {"protocol": 1, "version": "1.0.0", "target": "windows-x86_64",
           "application": "velkor-desktop.exe", "files": {"velkor-desktop.exe": "00", "a": "1"}}
seeds = {
    "extension.json": json.dumps(extension, indent=2),
    "extension-array.json": '["a",null,"1.0.0",1,"1.0.0",["javaScript","b"],null,null,'
                            '["i","p",[["t","T"]]],[[["m"],"s","documentReady",false,"main"]],[],1,true]',
    "package.json": json.dumps(package),
    "package-array.json": '[1,"1.0.0","t","a",{"\\u00e9\\n":"x","a":"1","a":"2"}]',
    "numbers.json": '{"dataVersion":-12345678901234567890.5e-3,"protocol":18446744073709551616,"x":1e999999999999}',
    "deep.json": '{"id":"a","background":{"kind":"javaScript","x":' + "[" * 130 + "]" * 130 + "}}",
    "strings.json": '{"id":"\\ud83d\\ude00\\u0000\\"\\\\\\/\\b\\f\\n\\r\\t","version":"\xc3\xa9"}',
}
for name, text in seeds.items():
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(text)
