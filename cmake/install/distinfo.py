"""The distribution `ruzuvud` as pip and importlib.metadata know it: its
metadata, and the RECORD of the files an install wrote.

Run by the install (record.cmake) with the prefix's own interpreter:

    distinfo.py VERSION PLATFORM ROOT LIST SITE...

LIST holds the installed files, one a line, all inside ROOT (the prefix).
VERSION is the module's, PLATFORM the one installed (standin or coreclr).
Into each SITE (a site-packages folder) goes the dist-info of the
distribution's version (distribution_version), whose RECORD lists that
site's own files, every installed file outside the
site-packages folders (bin/) and the dist-info's own; the files that an
earlier install's RECORD in that site lists and this install did not write
are removed first, with the folders they leave empty, and so is that
dist-info.  Prints the files it writes, one a line.

The wheel's build (wheel_backend.py) takes METADATA's text and the RECORD's
lines from here too.  Python 3.5 and later."""
import base64
import glob
import hashlib
import os
import shutil
import sys

NAME = "ruzuvud"
SUMMARY = ("The programming interface of a .NET imaging library for Python, "
           "hosting the .NET runtime in the process (quarel.ruzuvud)")


def module_version(top):
    """The version the module reports (quarel.ruzuvud.VERSION), as
    host/module_entry.cpp gives it."""
    with open(os.path.join(top, "host", "module_entry.cpp")) as f:
        for line in f:
            if 'add_version_attr(root, "VERSION"' in line:
                return line.rsplit('"', 2)[1]
    raise RuntimeError("host/module_entry.cpp gives no VERSION of the module")


# The stand-in's distribution is a development release of the module's
# version with this local label, VERSION.dev0+standin: its wheel's file name
# is not the real runtime's, pip takes the one over the other as another
# version, and it sorts below the real runtime's VERSION (a local label
# alone sorts above it), so that pip, given both, takes the real runtime's
# and an upgrade of the real runtime keeps it.
STANDIN_LABEL = "standin"


def distribution_version(version, platform):
    """The version pip knows the installation of `platform` by: the
    module's own on the real runtime, VERSION.dev0+standin on the stand-in."""
    return version + ".dev0+" + STANDIN_LABEL if platform == "standin" else version


def metadata(version):
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\n"
            % (NAME, version, SUMMARY))


def _record_entry(relative, digest, size):
    """RECORD's line for `size` bytes named `relative`, of the sha256 `digest`."""
    hashed = base64.urlsafe_b64encode(digest.digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d\n" % (relative, hashed, size)


def record_line(path, relative):
    """RECORD's line for the file at `path`, named `relative`."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return _record_entry(relative, digest, os.path.getsize(path))


def record_line_of(data, relative):
    """RECORD's line for the bytes `data`, named `relative`."""
    return _record_entry(relative, hashlib.sha256(data), len(data))


def inside(path, folder):
    return path.startswith(folder.rstrip(os.sep) + os.sep)


def remove_earlier(site, root, kept):
    """Removes what an earlier install's RECORD in `site` lists that is not
    in `kept`, the folders left empty by it, and that dist-info."""
    for info in glob.glob(os.path.join(site, glob.escape(NAME) + "-*.dist-info")):
        folders = set()
        try:
            with open(os.path.join(info, "RECORD")) as f:
                rows = [line.rsplit(",", 2)[0] for line in f if line.strip()]
        except OSError:
            rows = []
        for row in rows:
            path = os.path.normpath(os.path.join(site, row))
            if path in kept or not inside(path, root) or inside(path, info):
                continue
            if os.path.islink(path) or os.path.isfile(path):
                sys.stderr.write("-- Removing: %s\n" % path)
                os.remove(path)
                folders.add(os.path.dirname(path))
        shutil.rmtree(info)
        for folder in sorted(folders, key=len, reverse=True):
            while inside(folder, root) and os.path.isdir(folder) and not os.listdir(folder):
                os.rmdir(folder)
                folder = os.path.dirname(folder)


def main(version, platform, root, listed, sites):
    version = distribution_version(version, platform)
    root = os.path.normpath(root)
    with open(listed) as f:
        files = sorted({os.path.normpath(line.rstrip("\n")) for line in f if line.strip()})
    sites = [os.path.normpath(site) for site in sites]
    written = []
    for site in sites:
        own = [path for path in files
               if inside(path, site) or not any(inside(path, s) for s in sites)]
        remove_earlier(site, root, set(files))
        info = os.path.join(site, "%s-%s.dist-info" % (NAME, version))
        os.makedirs(info)
        texts = [("METADATA", metadata(version)), ("INSTALLER", "cmake\n")]
        for name, text in texts:
            with open(os.path.join(info, name), "w") as f:
                f.write(text)
        lines = [record_line(path, os.path.relpath(path, site))
                 for path in own + [os.path.join(info, name) for name, _ in texts]]
        lines.append(os.path.relpath(os.path.join(info, "RECORD"), site) + ",,\n")
        with open(os.path.join(info, "RECORD"), "w") as f:
            f.writelines(lines)
        written += [os.path.join(info, name) for name in ("METADATA", "INSTALLER", "RECORD")]
    sys.stdout.write("".join(path + "\n" for path in written))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
