"""Times the import of quarel.ruzuvud against making the same enumerations
(those of every module of the tree) with the enum module alone, side by side
in one run.

Each round runs two fresh interpreters:

  - one imports the package (start-up against the stand-in platform: sibling
    imports, CLR host, every module of the tree with its types and
    enumerations) and reports the time of the import statement;
  - one makes the same enumerations, found by walking the module tree (the
    child modules of packages too), with the functional form of the enum module
    (enum.IntEnum / enum.IntFlag with the same names, values and order), the
    work that the enumeration creators hand to the enum module, and reports
    that time.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/import_time.py
"""
import argparse
import json
import os
import subprocess
import sys

IMPORT = """
import json, sys, time
t0 = time.perf_counter()
import quarel.ruzuvud as r
took = time.perf_counter() - t0
import enum, types
tables = []
def walk(module):
    for k, v in vars(module).items():
        if isinstance(v, types.ModuleType) and v.__name__ == module.__name__ + "." + k:
            walk(v)
        elif isinstance(v, type) and issubclass(v, enum.Enum) and v.__module__ == module.__name__:
            tables.append((k, issubclass(v, getattr(enum, "IntFlag", ())),
                           [(n, int(m)) for n, m in v.__members__.items()]))
walk(r)
print(json.dumps({"took": took, "enums": tables}))
"""

ENUMS_ONLY = """
import enum, json, sys, time
tables = json.loads(sys.stdin.read())
t0 = time.perf_counter()
made = [(enum.IntFlag if flag and hasattr(enum, "IntFlag") else enum.IntEnum)(name, tuple(pairs))
        for name, flag, pairs in tables]
took = time.perf_counter() - t0
assert len(made) == len(tables)
print(json.dumps({"took": took}))
"""


def run(code, stdin=None):
    proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=dict(os.environ))
    out, _ = proc.communicate(stdin.encode("utf-8") if stdin is not None else None)
    if proc.returncode != 0:
        raise SystemExit("the child interpreter failed (%d)" % proc.returncode)
    return json.loads(out.decode("utf-8"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15, help="fresh interpreters per side")
    args = parser.parse_args()

    imports, enums_only = [], []
    tables = None
    for _ in range(args.rounds):
        result = run(IMPORT)
        imports.append(result["took"])
        tables = result["enums"]
        enums_only.append(run(ENUMS_ONLY, json.dumps(tables))["took"])

    def summary(times):
        times = sorted(times)
        return times[0] * 1000.0, times[len(times) // 2] * 1000.0

    print("Python %s, %d rounds, %d enumerations (%d members)"
          % (sys.version.split()[0], args.rounds, len(tables), sum(len(t[2]) for t in tables)))
    print("%-44s %10s %10s" % ("", "best ms", "median ms"))
    for label, times in (("import quarel.ruzuvud", imports),
                         ("the same enumerations with the enum module", enums_only)):
        print("%-44s %10.2f %10.2f" % ((label,) + summary(times)))
    best_import, best_enums = summary(imports)[0], summary(enums_only)[0]
    print("enumerations alone: %.0f%% of the import" % (100.0 * best_enums / best_import))


if __name__ == "__main__":
    main()
