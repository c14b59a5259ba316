"""load -> check -> derive -> emit, and writing the outputs."""
import os

from . import emit_enums, emit_generic, emit_module, emit_report, emit_standin, emit_summary, emit_types
from .check import check
from .derive import derive, iter_reader_id
from .loader import load
from .shapes import Interop


class Output(object):
    def __init__(self, kind, path, text):
        self.kind = kind      # "module" (compiled into every module), "standin", "other"
        self.path = path      # relative to the output folder
        self.text = text


ARRAYS_HEADER = "rzvgen/arrays.h"

# Entry points per translation unit: small types share one, so that the
# headers are not parsed once per type.
UNIT_BUDGET = 120

# A type with more entry points than UNIT_BUDGET is split over several
# translation units: one for everything but its methods, and one for each
# share of about this many method entry points (Graphics: 206 of its 232, in
# four shares); its stand-in class is spread over as many units.
SPLIT_BUDGET = 60


def split_count(t):
    """How many translation units the type's code is split over."""
    if len(t.entry_points) <= UNIT_BUDGET:
        return 1
    calls = sum(len(m.candidates) for m in t.methods)
    return 1 + (calls + SPLIT_BUDGET - 1) // SPLIT_BUDGET


def units_of(module):
    """The module's types grouped into translation units, in module order."""
    units = []
    size = 0
    for t in module.types:
        n = len(t.entry_points)
        if not units or size + n > UNIT_BUDGET:
            units.append([])
            size = 0
        units[-1].append(t)
        size += n
    return units


def _uses_arrays(t):
    return emit_generic.uses_arrays(t)


def emit(api):
    outputs = []
    units = dict((m, units_of(m)) for m in api.modules)
    for m in api.modules:
        source = "api/%s.api" % m.file_stem
        outputs.append(Output("header", "include/" + emit_module.header_path(m),
                              emit_module.emit_header(m, source)))
        for types in units[m]:
            headers = []
            for t in types:
                for x in t.unit_modules:
                    if emit_module.header_path(x) not in headers:
                        headers.append(emit_module.header_path(x))
            if any(_uses_arrays(t) for t in types) and ARRAYS_HEADER not in headers:
                headers.append(ARRAYS_HEADER)
            count = split_count(types[0]) if len(types) == 1 else 1
            if count > 1:
                texts = emit_types.emit_type_units(types[0], source, headers, count)
                for k, text in enumerate(texts):
                    suffix = "" if k == 0 else "_%d" % (k + 1)
                    outputs.append(Output("module", "%s/types_%s%s.cpp"
                                          % (m.directory, types[0].prefix, suffix), text))
                continue
            outputs.append(Output("module", "%s/types_%s.cpp" % (m.directory, types[0].prefix),
                                  emit_types.emit_types(types, source, headers)))
        if m.enums or m.nested_enums:
            outputs.append(Output("module", "%s/enums.cpp" % m.directory,
                                  emit_enums.emit_enums(m, source, [emit_module.header_path(m)])))
        headers = [emit_module.header_path(x) for x in [m] + m.children]
        for i in m.foreign_interfaces:
            if not isinstance(i, Interop) and emit_module.header_path(i.module) not in headers:
                headers.append(emit_module.header_path(i.module))
        outputs.append(Output("module", "%s/module.cpp" % m.directory,
                              emit_module.emit_module_init(m, source, headers)))
    arrays = emit_generic.collect(api)
    iterables = emit_generic.collect_iterables(api)
    outputs.append(Output("header", "include/" + ARRAYS_HEADER,
                          emit_generic.emit_header(arrays, iterables, "api/",
                                                   iter_reader_id(api))))
    for name, text in emit_generic.emit_module(arrays, getattr(api, "generic_types", []), "api/",
                                               emit_module.header_path,
                                               iter_reader_id(api)):
        outputs.append(Output("module", "wrpgen/generic/" + name, text))
    split = dict((t, split_count(t)) for m in api.modules for t in m.types)
    for path, text in emit_standin.emit(api, units, split):
        outputs.append(Output("standin", path, text))
    for name, text in emit_generic.emit_standin(arrays, "api/"):
        outputs.append(Output("standin", "standin/wrpgen/generic/" + name, text))
    outputs.append(Output("other", "model.json", emit_summary.emit(api)))
    outputs.append(Output("other", "report.txt", emit_report.emit(api)))
    return outputs


def run(api_dir, display_root=None):
    api = load(api_dir, display_root)
    check(api)
    derive(api)
    return emit(api)


_KEEP = ("codegen.stamp",)
_GENERATED_SUFFIXES = (".cpp", ".h", ".cs", ".json", ".txt")


def remove_stale(outputs, out_dir, suffixes=_GENERATED_SUFFIXES):
    """Removes generated files (those of `suffixes`) that the outputs no
    longer hold (a type taken out, a module renamed)."""
    expected = set(os.path.normpath(os.path.join(out_dir, o.path)) for o in outputs)
    for root, _, files in os.walk(out_dir):
        for name in files:
            path = os.path.normpath(os.path.join(root, name))
            if name in _KEEP or not name.endswith(suffixes) or path in expected:
                continue
            os.remove(path)


def write(outputs, out_dir, suffixes=_GENERATED_SUFFIXES):
    """Writes the outputs whose content changed, after removing the stale
    files of `suffixes`; returns how many were written."""
    if os.path.isdir(out_dir):
        remove_stale(outputs, out_dir, suffixes)
    written = 0
    for out in outputs:
        path = os.path.join(out_dir, out.path)
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == out.text:
                    continue
        except (IOError, OSError):
            pass
        folder = os.path.dirname(path)
        if folder and not os.path.isdir(folder):
            os.makedirs(folder)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(out.text)
        os.replace(tmp, path)
        written += 1
    return written
