# update-server brand: makes the players' zip and tarball a studio's own without a compiler. It
# rewrites, in place, the brand field of the program inside (its default server and the studio's
# release public key, settings/brand_field.h has the layout) and, in updater.exe, the version
# record's company, product and description; then it can sign updater.exe with osslsigncode and
# add the studio's Duskrun.cfg. Python's standard library does the archives and the PE walk, so
# none of that code sits in the server that faces the internet. Run by `update-server brand`.
import argparse
import hashlib
import io
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

MAGIC = b"UPDATER-BRAND-01"
FIELD_SIZE = 512
HOST_CAPACITY = 255
KEY_LENGTH = 88
HOST_OFFSET = 21
KEY_LENGTH_OFFSET = HOST_OFFSET + HOST_CAPACITY
KEY_OFFSET = KEY_LENGTH_OFFSET + 1
BASE64 = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")

# The version record's strings a studio sets; the build leaves each a fixed-size slot.
RECORD_NAMES = ("CompanyName", "ProductName", "FileDescription")
UNBRANDED_RECORD = {"CompanyName": "", "ProductName": "Updater",
                    "FileDescription": "Game updater"}
FILES_FOLDER = "updater-files/"
PROGRAMS = {"zip": "updater.exe", "tar": "updater"}
CONFIG = "Duskrun.cfg"


class BrandError(Exception):
    pass


# The brand field.

def make_field(host, key):
    field = bytearray(FIELD_SIZE)
    field[0:16] = MAGIC
    field[20] = len(host)
    field[HOST_OFFSET:HOST_OFFSET + len(host)] = host
    field[KEY_LENGTH_OFFSET] = len(key)
    field[KEY_OFFSET:KEY_OFFSET + len(key)] = key
    field[16:20] = struct.pack("<I", zlib.crc32(bytes(field[20:])))
    return bytes(field)


def read_field(field):
    """(host, key) of a field that passes the program's own checks, else None."""
    if len(field) != FIELD_SIZE or field[0:16] != MAGIC:
        return None
    if struct.unpack("<I", field[16:20])[0] != zlib.crc32(field[20:]):
        return None
    host_length, key_length = field[20], field[KEY_LENGTH_OFFSET]
    host = field[HOST_OFFSET:HOST_OFFSET + host_length]
    key = field[KEY_OFFSET:KEY_OFFSET + key_length]
    if not 1 <= host_length <= HOST_CAPACITY or key_length not in (0, KEY_LENGTH):
        return None
    if any(b <= 0x20 or b > 0x7E for b in host) or any(b not in BASE64 for b in key):
        return None
    if any(field[HOST_OFFSET + host_length:KEY_LENGTH_OFFSET]) or any(
            field[KEY_OFFSET + key_length:]):
        return None
    return host.decode("ascii"), key.decode("ascii")


def find_field(program, name):
    """The offset of the one valid brand field in the program's bytes."""
    found, start = [], 0
    while (at := program.find(MAGIC, start)) >= 0:
        if read_field(bytes(program[at:at + FIELD_SIZE])) is not None:
            found.append(at)
        start = at + 1
    if len(found) != 1:
        raise BrandError(f"{name}: {'no' if not found else 'more than one'} intact brand field "
                         "(not an updater of this project, or a damaged one)")
    return found[0]


def ascii_bytes(text):
    """The text's bytes, or b"\\0" (refused by each check) when it is not all ASCII."""
    try:
        return text.encode("ascii")
    except UnicodeEncodeError:
        return b"\0"


def check_host(host):
    data = ascii_bytes(host)
    if not 1 <= len(data) <= HOST_CAPACITY or any(b <= 0x20 or b > 0x7E for b in data):
        raise BrandError(f"--host must be 1 to {HOST_CAPACITY} printable ASCII characters "
                         "without blanks")
    return data


def check_key(key):
    data = ascii_bytes(key)
    if len(data) not in (0, KEY_LENGTH) or any(b not in BASE64 for b in data):
        raise BrandError(f"--release-key must be {KEY_LENGTH} characters of base64 "
                         "(update-server keygen prints it), or empty for none")
    return data


# The PE file: its resources (the version record, the manifest) and its checksum.

class Pe:
    def __init__(self, data, name):
        self.data, self.name = data, name
        try:
            if data[0:2] != b"MZ":
                raise ValueError
            self.header = struct.unpack_from("<I", data, 0x3C)[0]
            if data[self.header:self.header + 4] != b"PE\0\0":
                raise ValueError
            sections, optional_size = struct.unpack_from("<H12xH", data, self.header + 6)
            self.optional = self.header + 24
            if struct.unpack_from("<H", data, self.optional)[0] != 0x20B:
                raise ValueError  # PE32+ only: the project builds 64-bit programs
            self.directories = self.optional + 112
            table = self.optional + optional_size
            self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i)
                             for i in range(sections)]
        except (ValueError, struct.error):
            raise BrandError(f"{name}: not a 64-bit Windows program") from None

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def offset(self, rva):
        for virtual_size, virtual_address, raw_size, raw_offset in self.sections:
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return rva - virtual_address + raw_offset
        raise BrandError(f"{self.name}: a resource lies outside its sections")

    def resource(self, kind):
        """(file offset, size) of the first resource of the numbered kind."""
        root_rva, _ = self.directory(2)
        if root_rva == 0:
            raise BrandError(f"{self.name}: no resources")
        root = self.offset(root_rva)
        entry_rva = None
        table = root
        for level, wanted in enumerate((kind, None, None)):
            named, numbered = struct.unpack_from("<12xHH", self.data, table)
            entries = [struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                       for i in range(named + numbered)]
            pick = [e for e in entries if wanted is None or e[0] == wanted]
            if not pick:
                raise BrandError(f"{self.name}: no resource of kind {kind}")
            target = pick[0][1]
            if level < 2:
                if not target & 0x80000000:
                    raise BrandError(f"{self.name}: resource tree is malformed")
                table = root + (target & 0x7FFFFFFF)
            else:
                entry_rva = target
        data_rva, size = struct.unpack_from("<II", self.data, root + entry_rva)
        return self.offset(data_rva), size

    def is_signed(self):
        return self.directory(4)[1] != 0

    def update_checksum(self):
        """The optional header's checksum, as the system's CheckSumMappedFile computes it."""
        at = self.optional + 64
        if struct.unpack_from("<I", self.data, at)[0] == 0:
            return  # the linker left none; the system does not ask for one
        struct.pack_into("<I", self.data, at, 0)
        data = bytes(self.data) + b"\0" * (len(self.data) % 2)
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        total = (total & 0xFFFF) + (total >> 16)
        struct.pack_into("<I", self.data, at, (total & 0xFFFF) + len(self.data))


def version_strings(pe):
    """{name: (file offset of the value, its capacity in UTF-16 units)} of the version record."""
    start, size = pe.resource(16)
    data = pe.data
    strings = {}

    def walk(at, end, depth):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", data, at)
            if length == 0:
                break
            key_end = at + 6
            while data[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = bytes(data[at + 6:key_end]).decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 3 and kind == 1:
                strings[key] = (value, value_length)
            elif depth < 3:
                children = value + (value_length if kind == 0 else 2 * value_length)
                walk((children + 3) & ~3, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(start, start + size, 0)
    return strings


def read_version_string(pe, name):
    value, capacity = version_strings(pe)[name]
    return bytes(pe.data[value:value + 2 * capacity]).decode("utf-16-le").split("\0")[0]


def set_version_string(pe, name, text):
    strings = version_strings(pe)
    if name not in strings:
        raise BrandError(f"{pe.name}: its version record has no {name}")
    value, capacity = strings[name]
    encoded = text.encode("utf-16-le")
    if len(encoded) // 2 >= capacity:
        raise BrandError(f"{name} must be shorter than {capacity} characters")
    pe.data[value:value + 2 * capacity] = encoded + b"\0" * (2 * capacity - len(encoded))


def manifest_version(pe):
    start, size = pe.resource(24)
    text = bytes(pe.data[start:start + size]).decode("utf-8")
    at = text.index("<assemblyIdentity")
    tag = text[at:text.index(">", at)]
    return tag.split('version="')[1].split('"')[0]


# One program, branded.

def brand_program(program, name, options, windows):
    data = bytearray(program)
    pe = Pe(data, name) if windows else None
    if pe is not None and pe.is_signed():
        raise BrandError(f"{name} is signed already; brand the unsigned release (the signature "
                         "would no longer match) and sign with --sign-cert")
    at = find_field(data, name)
    host, key = read_field(bytes(data[at:at + FIELD_SIZE]))
    host = check_host(options.host).decode() if options.host is not None else host
    key = check_key(options.release_key).decode() if options.release_key is not None else key
    data[at:at + FIELD_SIZE] = make_field(host.encode(), key.encode())
    if pe is not None:
        names = {"CompanyName": options.company, "ProductName": options.product,
                 "FileDescription": options.description}
        if options.description is None and options.product is not None:
            names["FileDescription"] = f"{options.product} updater"
        for record_name, text in names.items():
            if text is not None:
                set_version_string(pe, record_name, text)
        pe.update_checksum()
        if options.sign_cert:
            data = bytearray(sign(bytes(data), options))
    return bytes(data)


def sign(program, options):
    with tempfile.TemporaryDirectory() as folder:
        unsigned, signed = os.path.join(folder, "in.exe"), os.path.join(folder, "out.exe")
        with open(unsigned, "wb") as file:
            file.write(program)
        command = ["osslsigncode", "sign", "-h", "sha256", "-certs", options.sign_cert,
                   "-key", options.sign_key]
        if options.sign_password_file:
            command += ["-readpass", options.sign_password_file]
        if options.product:
            command += ["-n", options.product]
        if options.timestamp:
            command += ["-ts", options.timestamp]
        command += ["-in", unsigned, "-out", signed]
        try:
            result = subprocess.run(command, capture_output=True, text=True)
        except FileNotFoundError:
            raise BrandError("signing needs osslsigncode (apt install osslsigncode)") from None
        if result.returncode != 0:
            raise BrandError("osslsigncode sign failed:\n" + result.stdout + result.stderr)
        with open(signed, "rb") as file:
            return file.read()


# The archives: entries at the top, the program, the players' texts in updater-files/.

def checksums(files):
    """updater-files/SHA256SUMS of every other file, paths from the archive's top, sorted."""
    lines = [f"{hashlib.sha256(data).hexdigest()}  {path}\n"
             for path, data in sorted(files.items(), key=lambda item: item[0].encode())
             if path != FILES_FOLDER + "SHA256SUMS"]
    return "".join(lines).encode()


def kind_of(path):
    if path.endswith(".zip"):
        return "zip"
    if path.endswith(".tar.gz") or path.endswith(".tgz"):
        return "tar"
    raise BrandError(f"{path}: a players' package is a .zip or a .tar.gz")


def brand_zip(source, target, options, config):
    with zipfile.ZipFile(source) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    files = {info.filename: data for info, data in entries if not info.is_dir()}
    if PROGRAMS["zip"] not in files:
        raise BrandError(f"{source}: no {PROGRAMS['zip']} at its top")
    files[PROGRAMS["zip"]] = brand_program(files[PROGRAMS["zip"]], PROGRAMS["zip"], options, True)
    if config is not None:
        files[CONFIG] = config
    if FILES_FOLDER + "SHA256SUMS" in files:
        files[FILES_FOLDER + "SHA256SUMS"] = checksums(files)
    names = [info.filename for info, _ in entries]
    if config is not None and CONFIG not in names:
        names.insert(1, CONFIG)
    infos = {info.filename: info for info, _ in entries}
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            info = infos.get(name) or zipfile.ZipInfo(name, date_time=infos[PROGRAMS["zip"]].date_time)
            if name not in infos:
                info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
            archive.writestr(info, files.get(name, b""))


def brand_tar(source, target, options, config):
    with tarfile.open(source, "r:gz") as archive:
        members = archive.getmembers()
        files = {m.name: archive.extractfile(m).read() for m in members if m.isfile()}
    if PROGRAMS["tar"] not in files:
        raise BrandError(f"{source}: no {PROGRAMS['tar']} at its top")
    files[PROGRAMS["tar"]] = brand_program(files[PROGRAMS["tar"]], PROGRAMS["tar"], options,
                                           False)
    by_name = {m.name: m for m in members}
    if config is not None:
        if CONFIG not in by_name:
            member = tarfile.TarInfo(CONFIG)
            member.mode, member.mtime = 0o644, by_name[PROGRAMS["tar"]].mtime
            members.insert(1, member)
        files[CONFIG] = config
    if FILES_FOLDER + "SHA256SUMS" in files:
        files[FILES_FOLDER + "SHA256SUMS"] = checksums(files)
    with tarfile.open(target, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        for member in members:
            if member.isfile():
                member.size = len(files[member.name])
                archive.addfile(member, io.BytesIO(files[member.name]))
            else:
                archive.addfile(member)


def fill_record(path):
    """The build's step: the version record's slots given their unbranded texts."""
    with open(path, "rb") as file:
        pe = Pe(bytearray(file.read()), os.path.basename(path))
    for name, text in UNBRANDED_RECORD.items():
        set_version_string(pe, name, text)
    pe.update_checksum()
    with open(path, "wb") as file:
        file.write(pe.data)


def show(path):
    kind = kind_of(path)
    if kind == "zip":
        with zipfile.ZipFile(path) as archive:
            program = archive.read(PROGRAMS["zip"])
    else:
        with tarfile.open(path, "r:gz") as archive:
            program = archive.extractfile(PROGRAMS["tar"]).read()
    at = find_field(program, PROGRAMS[kind])
    host, key = read_field(program[at:at + FIELD_SIZE])
    print(f"host: {host}")
    print(f"release key: {key or '(none)'}")
    if kind == "zip":
        pe = Pe(bytearray(program), PROGRAMS["zip"])
        for name in RECORD_NAMES + ("FileVersion", "ProductVersion", "OriginalFilename"):
            print(f"{name}: {read_version_string(pe, name)}")
        print(f"manifest version: {manifest_version(pe)}")
        print(f"signed: {'yes' if pe.is_signed() else 'no'}")


def main(argv):
    parser = argparse.ArgumentParser(
        prog="update-server brand",
        description="Makes the players' zip or tarball a studio's own: the default server "
                    "(and release key) in the program, the names in updater.exe's version "
                    "record, optionally its Authenticode signature and a Duskrun.cfg.")
    parser.add_argument("--host", help="the default server the updater checks with -start")
    parser.add_argument("--release-key", metavar="TEXT",
                        help="the studio's release public key (88 characters of base64)")
    parser.add_argument("--company", metavar="TEXT", help="CompanyName (updater.exe)")
    parser.add_argument("--product", metavar="TEXT", help="ProductName (updater.exe)")
    parser.add_argument("--description", metavar="TEXT",
                        help="FileDescription (updater.exe; \"PRODUCT updater\" by default)")
    parser.add_argument("--config", metavar="FILE", help="a Duskrun.cfg to put at the top")
    parser.add_argument("--sign-cert", metavar="FILE", help="the code-signing certificate (PEM)")
    parser.add_argument("--sign-key", metavar="FILE", help="its private key (PEM)")
    parser.add_argument("--sign-password-file", metavar="FILE", help="the key's password")
    parser.add_argument("--timestamp", metavar="URL", help="the RFC 3161 time-stamp server")
    parser.add_argument("--show", action="store_true",
                        help="print what IN holds (host, key, version record) and end")
    parser.add_argument("--fill-record", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("input", metavar="IN")
    parser.add_argument("output", metavar="OUT", nargs="?")
    options = parser.parse_args(argv)
    try:
        if options.fill_record:
            fill_record(options.input)
            return 0
        if options.show:
            if options.output is not None:
                raise BrandError("--show takes IN only")
            show(options.input)
            return 0
        if options.output is None:
            raise BrandError("give IN and OUT")
        kind = kind_of(options.input)
        if kind_of(options.output) != kind:
            raise BrandError("IN and OUT must be of one kind (.zip or .tar.gz)")
        if bool(options.sign_cert) != bool(options.sign_key):
            raise BrandError("--sign-cert and --sign-key go together")
        if kind == "tar" and (options.sign_cert or options.timestamp):
            raise BrandError("only updater.exe is signed: give --sign-cert with the .zip")
        if os.path.abspath(options.input) == os.path.abspath(options.output):
            raise BrandError("OUT must be another file than IN")
        config = None
        if options.config:
            with open(options.config, "rb") as file:
                config = file.read()
        folder = os.path.dirname(os.path.abspath(options.output))
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".brand-", delete=False) as temporary:
            pass
        try:
            (brand_zip if kind == "zip" else brand_tar)(options.input, temporary.name, options,
                                                        config)
            os.chmod(temporary.name, 0o644)
            os.replace(temporary.name, options.output)
        finally:
            if os.path.exists(temporary.name):
                os.unlink(temporary.name)
        return 0
    except (BrandError, OSError, zipfile.BadZipFile, tarfile.TarError, KeyError) as error:
        print(f"update-server brand: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
