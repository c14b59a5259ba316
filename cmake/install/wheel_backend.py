"""The build backend of pyproject.toml: `pip install /path/to/ruzuvud` and
`pip wheel /path/to/ruzuvud` make a wheel of the running interpreter's
module, needing nothing from a package index.

The wheel holds what `cmake --install` puts into that interpreter's venv:
the module and its four siblings in quarel/, and in its data part the
platform's files for the prefix's bin/ (the runtime, the wrapper library
and its debug twin, the wrapper assembly and, on the real runtime,
bin/native/).  The platform is the one RUZUVUD_PLATFORM names, the real
runtime by default (as for `cmake --install`; the stand-in where the build
folder is configured without it).  The stand-in's wheel is of the version
VERSION.dev0+standin, so that its file name is not the real runtime's, pip
takes the one over the other without --force-reinstall, and pip given both
takes the real runtime's (distinfo.distribution_version).  It is built into the
checkout's build/ (RUZUVUD_BUILD_DIR names another folder) by
`scripts/build --for X.Y`, staged by `cmake --install ... --strip` into a
folder of its own and packed."""
import fcntl
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

import distinfo

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
THIS = "%d.%d" % sys.version_info[:2]
# What pip sets for the backend's own interpreter, which the build's
# interpreters and scripts are not to take.
PIP_SETS = ("PYTHONPATH", "PYTHONNOUSERSITE", "PYTHONHOME", "PYTHONSAFEPATH")


def _tag():
    interpreter = "cp%d%d" % sys.version_info[:2]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s%s-%s" % (interpreter, interpreter, getattr(sys, "abiflags", ""), platform)


def _build_folder():
    return os.path.abspath(os.environ.get("RUZUVUD_BUILD_DIR") or os.path.join(TOP, "build"))


def _platform():
    """The platform the install takes, as cmake/install/choice.cmake picks
    it: RUZUVUD_PLATFORM, else the real runtime unless the build folder is
    configured without it."""
    named = os.environ.get("RUZUVUD_PLATFORM")
    if named:
        return named
    try:
        with open(os.path.join(_build_folder(), "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("RZV_CORECLR:"):
                    value = line.split("=", 1)[1].strip().upper()
                    if value in ("OFF", "0", "NO", "FALSE", "N", "IGNORE", "NOTFOUND") \
                            or value.endswith("-NOTFOUND"):
                        return "standin"
    except OSError:
        pass
    return "coreclr"


def _names():
    version = distinfo.distribution_version(distinfo.module_version(TOP), _platform())
    stem = "%s-%s" % (distinfo.NAME, version)
    return version, stem


def _wheel_text():
    return ("Wheel-Version: 1.0\nGenerator: ruzuvud (cmake/install/wheel_backend.py)\n"
            "Root-Is-Purelib: false\nTag: %s\n" % _tag())


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version, stem = _names()
    info = os.path.join(metadata_directory, stem + ".dist-info")
    os.makedirs(info, exist_ok=True)
    for name, text in (("METADATA", distinfo.metadata(version)), ("WHEEL", _wheel_text())):
        with open(os.path.join(info, name), "w") as f:
            f.write(text)
    return stem + ".dist-info"


def _run(args, env):
    # pip shows the backend's output with -v; the build's own goes there too
    proc = subprocess.run(args, env=env, stdout=sys.stderr, stderr=sys.stderr)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (exit code %d)" % (" ".join(args), proc.returncode))


def _stage(folder):
    """Builds what this interpreter's install needs and installs it into
    `folder`."""
    env = {name: value for name, value in os.environ.items() if name not in PIP_SETS}
    build = _build_folder()
    os.makedirs(build, exist_ok=True)
    # builds in one build folder take turns
    with open(os.path.join(build, "pip-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _run([os.path.join(TOP, "scripts", "build"), "--for", THIS, build], env)
    env["RZV_STAGE_VERSION"] = THIS
    # the platform the wheel's name was made for, also where none was named
    env["RUZUVUD_PLATFORM"] = _platform()
    _run(["cmake", "--install", build, "--prefix", folder, "--strip"], env)


def _pack(folder, wheel_path, stem, version):
    site = os.path.join(folder, "lib", "python" + THIS, "site-packages")
    members = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path):
                raise RuntimeError("the install made a link, which a wheel cannot hold: " + path)
            if distinfo.inside(path, site):
                members.append((path, os.path.relpath(path, site)))
            elif distinfo.inside(path, os.path.join(folder, "bin")):
                members.append((path, stem + ".data/data/" + os.path.relpath(path, folder)))
            else:
                raise RuntimeError("the install made a file the wheel has no place for: " + path)
    info = stem + ".dist-info/"
    texts = [(info + "METADATA", distinfo.metadata(version)), (info + "WHEEL", _wheel_text())]
    record = []
    with zipfile.ZipFile(wheel_path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, name in members:
            entry = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            entry.external_attr = (os.stat(path).st_mode & 0o777 | 0o100000) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f, wheel.open(entry, "w") as out:
                shutil.copyfileobj(f, out, 1 << 20)
            record.append(distinfo.record_line(path, name))
        for name, text in texts:
            data = text.encode("utf-8")
            wheel.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
            record.append(distinfo.record_line_of(data, name))
        record.append(info + "RECORD,,\n")
        wheel.writestr(zipfile.ZipInfo(info + "RECORD", (1980, 1, 1, 0, 0, 0)), "".join(record))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version, stem = _names()
    name = "%s-%s.whl" % (stem, _tag())
    folder = tempfile.mkdtemp(prefix="ruzuvud-wheel-")
    try:
        _stage(folder)
        _pack(folder, os.path.join(wheel_directory, name), stem, version)
    finally:
        shutil.rmtree(folder, True)
    return name
