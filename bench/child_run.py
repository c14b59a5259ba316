"""Runs a bench script again as a child of its own on one platform, through
scripts/pyrun for this interpreter's version, without the settings of the
platform the parent was started for, and gives back the JSON figures that
the child prints as its last line."""
import json
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# the settings one platform's run leaves that would lead the child elsewhere
PLATFORM_SETS = ("NETCORE_WRAPPER_NETCORE_DIR_quarel", "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel",
                 "QUAREL_STANDIN_CALL_LOG", "COREHOST_TRACE")


def run_child(platform, script, args):
    """The figures of `script` run with `args` on `platform`."""
    env = dict(os.environ)
    env["RUZUVUD_PLATFORM"] = platform
    for name in PLATFORM_SETS:
        env.pop(name, None)
    out = subprocess.run(
        [os.path.join(TOP, "scripts", "pyrun"), "-V", "%d.%d" % sys.version_info[:2], os.path.abspath(script)] +
        list(args), env=env, stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
    return json.loads(out.splitlines()[-1])
