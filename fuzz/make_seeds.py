#!/usr/bin/env python3
"""Makes the fuzz targets' seed corpora from the tests' data.

    make_seeds.py SOURCE_DIR OUT_DIR [--minisign PATH]

OUT_DIR/<target>/ gets one file per seed, named by its SHA-1. The seeds are the
web-platform-tests data (URLs, hosts, form-urlencoded inputs), the string literals of each
target's unit tests, archives built from the archive tests' entry names, and key, signature
and package files made by the real minisign.
"""
import argparse
import base64
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import warnings
import zipfile
from pathlib import Path

SIMPLE_ESCAPES = {
    "n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"', "'": b"'",
    "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v", "?": b"?",
}


def cpp_string_literals(path):
    """Every string literal of a C++ file as bytes, adjacent literals joined."""
    text = Path(path).read_text(encoding="utf-8")
    literals = []
    i = 0
    joining = False  # the last token was a literal, with only whitespace since
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text.startswith("/*", i):
            i = text.find("*/", i) + 2
            continue
        if c == "'":
            # A character literal, or a digit separator (1'000'000).
            if i > 0 and text[i - 1].isalnum() and text[i + 1 : i + 2].isalnum():
                i += 1
                joining = False
                continue
            i += 1
            while i < len(text) and text[i] != "'":
                i += 2 if text[i] == "\\" else 1
            i += 1
            joining = False
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            start = i + raw.end()
            end = text.find(")" + raw.group(1) + '"', start)
            value = text[start:end].encode("utf-8")
            i = end + len(raw.group(1)) + 2
        elif c == '"' or (re.match(r'u8"', text[i:]) and not text[i - 1].isalnum()):
            i = text.index('"', i) + 1
            value = bytearray()
            while text[i] != '"':
                if text[i] != "\\":
                    value += text[i].encode("utf-8")
                    i += 1
                    continue
                e = text[i + 1]
                if e == "x":
                    m = re.match(r"[0-9a-fA-F]+", text[i + 2 :])
                    value.append(int(m.group(0), 16) & 0xFF)
                    i += 2 + m.end()
                elif e in "01234567":
                    m = re.match(r"[0-7]{1,3}", text[i + 1 :])
                    value.append(int(m.group(0), 8) & 0xFF)
                    i += 1 + m.end()
                elif e in "uU":
                    n = 4 if e == "u" else 8
                    value += chr(int(text[i + 2 : i + 2 + n], 16)).encode("utf-8", "surrogatepass")
                    i += 2 + n
                else:
                    value += SIMPLE_ESCAPES.get(e, e.encode("utf-8"))
                    i += 2
            i += 1
            value = bytes(value)
        else:
            if not c.isspace():
                joining = False
            i += 1
            continue
        if joining:
            literals[-1] += value
        else:
            literals.append(value)
        joining = True
    return literals


class Corpus:
    def __init__(self, root, name):
        self.dir = Path(root) / name
        self.dir.mkdir(parents=True, exist_ok=True)
        self.count = 0

    def add(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        path = self.dir / hashlib.sha1(data).hexdigest()
        if not path.exists():
            path.write_bytes(data)
            self.count += 1


def wpt(source, name):
    with open(Path(source) / "tests/data/wpt" / name, encoding="utf-8") as f:
        return [case for case in json.load(f) if isinstance(case, dict)]


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, contents, unix mode or None)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, contents, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            archive.writestr(info, contents)
    return out.getvalue()


def minisign_files(minisign, work):
    """(public key file, signature file, package) triples, plain and prehashed."""
    work = Path(work)
    key, pub = work / "key", work / "key.pub"
    subprocess.run([minisign, "-G", "-W", "-f", "-s", str(key), "-p", str(pub)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    package = work / "package.zip"
    package.write_bytes(zip_bytes([("setup.exe", b"MZ setup", 0o100755)]))
    triples = []
    for legacy, comment in ((False, "version:0.2.2"), (True, "timestamp:1\tversion:v0.2.2"),
                            (False, "no version here")):
        sig = work / "package.zip.minisig"
        args = [minisign, "-S", "-s", str(key), "-m", str(package), "-t", comment]
        if legacy:
            args.insert(2, "-l")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        triples.append((pub.read_bytes(), sig.read_bytes(), package.read_bytes()))
    return triples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("--minisign", default=shutil.which("minisign"))
    args = parser.parse_args()
    # The hostile archives repeat names on purpose.
    warnings.filterwarnings("ignore", "Duplicate name")
    src = Path(args.source)
    out = Path(args.out)
    if out.exists():
        shutil.rmtree(out)

    def literals(*files):
        found = []
        for f in files:
            found += cpp_string_literals(src / f)
        return found

    url = Corpus(out, "url")
    for case in wpt(src, "urltestdata.json"):
        url.add(case["input"])
        if case.get("base"):
            url.add(case["base"])
    for case in wpt(src, "toascii.json"):
        url.add(case["input"])
    for case in wpt(src, "IdnaTestV2.json")[:400]:
        url.add(case["input"])
    for value in literals("tests/url/url_test.cpp", "tests/page/navigation_policy_test.cpp"):
        url.add(value)

    form = Corpus(out, "form_urlencoded")
    for case in wpt(src, "urlencoded-parser-data.json"):
        form.add(case["input"])
    for value in literals("tests/url/url_test.cpp"):
        form.add(value)

    for name, test in (("base64", "base64_test.cpp"), ("rfc3339", "rfc3339_test.cpp")):
        corpus = Corpus(out, name)
        for value in literals("tests/formats/" + test):
            corpus.add(value)

    semver = Corpus(out, "semver")
    versions = literals("tests/formats/semver_test.cpp")
    for value in versions:
        semver.add(value)
    # Three versions a line, for the ordering's properties.
    plain = [v for v in versions if b"\n" not in v and v and v[:1].isdigit()]
    for i in range(len(plain)):
        semver.add(b"\n".join(plain[i : i + 3]))

    manifests = literals("tests/update/check_service_test.cpp")
    json_corpus = Corpus(out, "json")
    for value in literals("tests/formats/json_test.cpp") + manifests:
        json_corpus.add(value)
    manifest = Corpus(out, "manifest")
    for value in manifests:
        manifest.add(value)

    installer = Corpus(out, "installer_args")
    arguments = literals("tests/update/install_command_test.cpp", "tests/os/os_test.cpp")
    for value in arguments:
        installer.add(value)
    for i in range(0, len(arguments), 4):
        installer.add(b"\0".join(arguments[i : i + 4]))

    archive = Corpus(out, "zip")
    names = [n.decode("utf-8", "replace") for n in literals("tests/archive/archive_test.cpp")
             if n and b"\0" not in n and len(n) < 100]
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        archive.add(zip_bytes([("setup.exe", b"MZ setup", 0o100755), ("tools/", b"", 0o40755),
                               ("deep/inside/x.dll", b"dll", None)], method))
    for name in names:
        for mode in (None, 0o100644, 0o120777, 0o104755):
            archive.add(zip_bytes([("first.txt", b"ok", None), (name, b"evil", mode)],
                                  zipfile.ZIP_STORED))
    archive.add(b"")
    archive.add(b"PK\x05\x06" + b"\0" * 18)

    signatures = Corpus(out, "minisign")
    if args.minisign:
        with tempfile.TemporaryDirectory() as work:
            for pub, sig, package in minisign_files(args.minisign, work):
                signatures.add(b"\x00" + pub + b"\0" + sig + b"\0" + package)
                signatures.add(b"\x01" + base64.b64encode(pub) + b"\0" + base64.b64encode(sig)
                               + b"\0" + package)
                # The same signature with CRLF line ends.
                signatures.add(b"\x00" + pub.replace(b"\n", b"\r\n") + b"\0"
                               + sig.replace(b"\n", b"\r\n") + b"\0" + package)
    for value in literals("tests/update/check_signature_test.cpp"):
        signatures.add(b"\x01" + value)
    for seed in (b"\x02", b"\x02\x00\x00\x00\x00\x00\x00version:0.2.2\x05 0.2.2 MZ",
                 b"\x02\x01\x00\x01\x01\x00\x10untrusted\x0dversion:v1.0.0\x061.0.0\x00PK"):
        signatures.add(seed)

    for corpus in (url, form, json_corpus, manifest, semver, installer, archive, signatures):
        print(f"{corpus.dir.name}: {corpus.count} seeds")
    (out / ".made").write_text("")


if __name__ == "__main__":
    main()
