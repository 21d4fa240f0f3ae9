# The brand tool (server/brand/brand.py) on a built program, as `update-server brand` runs it:
# what it writes reads back as the program reads it, and what it must refuse it refuses.
# Usage: python3 brand_test.py BRAND_PY PROGRAM   (PROGRAM: the Linux updater or updater.exe)
import io
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

BRAND, PROGRAM = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(BRAND))
import brand  # noqa: E402

WINDOWS = PROGRAM.endswith(".exe")
KEY = "MCowBQYDK2VwAyEA" + "A" * 72


class BrandTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        with open(PROGRAM, "rb") as file:
            self.program = file.read()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def package(self, program=None, name="in"):
        """A players' archive of the program, as package.sh lays it out."""
        program = self.program if program is None else program
        if WINDOWS:
            path = self.path(name + ".zip")
            with zipfile.ZipFile(path, "w") as archive:
                archive.writestr("updater.exe", program)
                archive.writestr("updater-files/README.txt", b"read me\r\n")
                archive.writestr("updater-files/SHA256SUMS", b"")
        else:
            path = self.path(name + ".tar.gz")
            with tarfile.open(path, "w:gz") as archive:
                for member_name, data, mode in (("updater", program, 0o755),
                                                ("updater-files/README.txt", b"read me\n", 0o644),
                                                ("updater-files/SHA256SUMS", b"", 0o644)):
                    member = tarfile.TarInfo(member_name)
                    member.size, member.mode = len(data), mode
                    archive.addfile(member, io.BytesIO(data))
        return path

    def run_brand(self, *arguments):
        return subprocess.run([sys.executable, BRAND, *arguments], capture_output=True, text=True)

    def members(self, path):
        if WINDOWS:
            with zipfile.ZipFile(path) as archive:
                return {i.filename: archive.read(i) for i in archive.infolist() if not i.is_dir()}
        with tarfile.open(path) as archive:
            return {m.name: archive.extractfile(m).read() for m in archive.getmembers()
                    if m.isfile()}

    def test_what_it_writes_reads_back_and_the_rest_is_kept(self):
        source = self.package()
        out = self.path("out.zip" if WINDOWS else "out.tar.gz")
        config = self.path("Duskrun.cfg")
        with open(config, "wb") as file:
            file.write(b"[Game Options]\r\nLanguage=engl\r\n")
        result = self.run_brand("--host", "updates.example.com", "--release-key", KEY,
                                "--company", "Duskrun Studio", "--product", "Duskrun",
                                "--config", config, source, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        members = self.members(out)
        program = members["updater.exe" if WINDOWS else "updater"]
        self.assertEqual(len(program), len(self.program))
        at = brand.find_field(program, "program")
        self.assertEqual(brand.read_field(program[at:at + brand.FIELD_SIZE]),
                         ("updates.example.com", KEY))
        # Only the field (and in updater.exe the record and the PE checksum) changed.
        changed = [i for i in range(len(program)) if program[i] != self.program[i]]
        self.assertTrue(all(at <= i < at + brand.FIELD_SIZE for i in changed) or WINDOWS)
        self.assertEqual(members["Duskrun.cfg"], b"[Game Options]\r\nLanguage=engl\r\n")
        self.assertEqual(members["updater-files/README.txt"].rstrip(), b"read me")
        sums = members["updater-files/SHA256SUMS"].decode().splitlines()
        self.assertEqual([line.split("  ")[1] for line in sums],
                         sorted(n for n in members if n != "updater-files/SHA256SUMS"))
        if WINDOWS:
            pe = brand.Pe(bytearray(program), "updater.exe")
            self.assertEqual(brand.read_version_string(pe, "CompanyName"), "Duskrun Studio")
            self.assertEqual(brand.read_version_string(pe, "ProductName"), "Duskrun")
            self.assertEqual(brand.read_version_string(pe, "FileDescription"), "Duskrun updater")
            stored = struct.unpack_from("<I", pe.data, pe.optional + 64)[0]
            pe.update_checksum()
            self.assertEqual(struct.unpack_from("<I", pe.data, pe.optional + 64)[0], stored)

    def test_bad_values_and_bad_inputs_are_refused_and_write_nothing(self):
        source = self.package()
        out = self.path("out.zip" if WINDOWS else "out.tar.gz")
        cases = [
            (["--host", "has blank"], "--host must be"),
            (["--host", ""], "--host must be"),
            (["--host", "h" * 256], "--host must be"),
            (["--host", "hôst"], "--host must be"),
            (["--release-key", "A" * 87], "--release-key must be"),
            (["--release-key", "*" * 88], "--release-key must be"),
            (["--company", "c" * 200], "CompanyName must be shorter") if WINDOWS else
            (["--sign-cert", "c.pem", "--sign-key", "k.pem"], "only updater.exe is signed"),
            (["--sign-cert", "c.pem"], "--sign-cert and --sign-key go together"),
        ]
        for arguments, message in cases:
            result = self.run_brand(*arguments, source, out)
            self.assertEqual(result.returncode, 1, arguments)
            self.assertIn(message, result.stderr, arguments)
            self.assertFalse(os.path.exists(out), arguments)
        self.assertIn("OUT must be another file", self.run_brand("--host", "h", source,
                                                                 source).stderr)
        # A program without an intact field (damaged, or not this project's) is not branded.
        damaged = bytearray(self.program)
        at = brand.find_field(damaged, "program")
        damaged[at + brand.HOST_OFFSET] ^= 1
        result = self.run_brand("--host", "h", self.package(bytes(damaged), "damaged"), out)
        self.assertIn("no intact brand field", result.stderr)
        self.assertFalse(os.path.exists(out))

    @unittest.skipUnless(WINDOWS, "only updater.exe is signed")
    def test_a_signed_program_is_refused(self):
        signed = bytearray(self.program)
        pe = brand.Pe(signed, "updater.exe")
        struct.pack_into("<II", signed, pe.directories + 8 * 4, len(signed), 8)
        result = self.run_brand("--host", "h", self.package(bytes(signed), "signed"),
                                self.path("out.zip"))
        self.assertIn("is signed already", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
