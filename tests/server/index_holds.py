#!/usr/bin/env python3
"""Checks a signed release index as an updater holding KEY would, for scripts/test-recipes.sh (and by hand).

Usage: index_holds.py INDEX KEY [FIELD=VALUE]...
The index must follow the README's format 1, its signature must verify with its key line's key
(by libcrypto, through the openssl command), and that key must be KEY or be endorsed by KEY with an
endorsement that verifies. Each FIELD=VALUE (release, channel, key) must match its line. Prints the
sequence number; exits 1 naming what does not hold.
"""
import base64
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, before the 65-byte point.
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def der_integer(value: bytes) -> bytes:
    value = value.lstrip(b"\0") or b"\0"
    if value[0] & 0x80:
        value = b"\0" + value
    return bytes([2, len(value)]) + value


def verifies(key: str, message: bytes, signature: str) -> bool:
    point, rs = base64.b64decode(key, validate=True), base64.b64decode(signature, validate=True)
    if len(point) != 65 or len(rs) != 64:
        return False
    body = der_integer(rs[:32]) + der_integer(rs[32:])
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        (folder / "key.der").write_bytes(SPKI_PREFIX + point)
        (folder / "message").write_bytes(message)
        (folder / "signature").write_bytes(bytes([0x30, len(body)]) + body)
        subprocess.run(["openssl", "pkey", "-pubin", "-inform", "DER", "-in", folder / "key.der",
                        "-out", folder / "key.pem"], check=True, capture_output=True)
        return subprocess.run(["openssl", "dgst", "-sha256", "-verify", folder / "key.pem",
                               "-signature", folder / "signature", folder / "message"],
                              capture_output=True).returncode == 0


def fail(why: str) -> None:
    print(f"index_holds: {sys.argv[1]}: {why}", file=sys.stderr)
    sys.exit(1)


def main() -> None:
    text = Path(sys.argv[1]).read_bytes()
    trusted = sys.argv[2]
    if b"\r" in text or not text.endswith(b"\n"):
        fail("a CR, or no LF at the end")
    lines = text.decode("latin-1").split("\n")[:-1]
    forms = [("updater-release-index 1", r"updater-release-index 1"),
             ("release", r"release [!-~]+"), ("channel", r"channel [!-~]+"),
             ("sequence", r"sequence [1-9][0-9]*"),
             ("signed", r"signed \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"),
             ("key", r"key [A-Za-z0-9+/]{87}=")]
    fields = {}
    for (name, form), line in zip(forms, lines):
        if not re.fullmatch(form, line):
            fail(f"no {name} line: {line!r}")
        fields[name] = line.partition(" ")[2]
    at = len(forms)
    endorsements = []
    while at < len(lines) and lines[at].startswith("endorsement "):
        match = re.fullmatch(r"endorsement ([A-Za-z0-9+/]{87}=) ([A-Za-z0-9+/]{86}==)", lines[at])
        if not match:
            fail(f"an endorsement line off the format: {lines[at]!r}")
        endorsements.append(match.groups())
        at += 1
    while at < len(lines) and re.fullmatch(r"file (0|[1-9][0-9]*) [0-9a-f]{64} [^ ]+ .+", lines[at]):
        at += 1
    if at != len(lines) - 1 or not re.fullmatch(r"signature [A-Za-z0-9+/]{86}==", lines[at]):
        fail(f"line {at + 1} is out of order")
    signed = text[: text.rindex(b"signature ")]
    if not verifies(fields["key"], signed, lines[at].partition(" ")[2]):
        fail("its signature does not verify with its key")
    vouched = fields["key"] == trusted or any(
        older == trusted and verifies(older, f"updater-successor-key {fields['key']}".encode(), sig)
        for older, sig in endorsements)
    if not vouched:
        fail(f"neither signed by {trusted} nor endorsed by it")
    for wanted in sys.argv[3:]:
        name, _, value = wanted.partition("=")
        if fields.get(name) != value:
            fail(f"its {name} is {fields.get(name)!r}, not {value!r}")
    print(fields["sequence"])


main()
