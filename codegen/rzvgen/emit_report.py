"""report.txt: what the generator noticed that is not an error."""
from .shapes import Builtin


def _numeric(ref):
    target = ref.target
    return isinstance(target, Builtin) and target.category in ("int", "float") and not ref.is_array


def _enum(ref):
    return getattr(ref.target, "kind", None) == "enum" and not ref.is_array


def shadowed_enum_candidates(method):
    """(earlier, later, position) where an int or float parameter of an
    earlier candidate stands where a later one takes an enumeration: the
    integer converters accept enumeration members (int subclasses), so the
    earlier candidate may take the call."""
    out = []
    cands = method.candidates
    for i, earlier in enumerate(cands):
        for later in cands[i + 1:]:
            for pos, (a, b) in enumerate(zip(earlier.params, later.params)):
                if _numeric(a.type) and _enum(b.type):
                    out.append((earlier, later, pos))
    return out


def emit(api):
    lines = ["# codegen report: warnings that are not errors", ""]
    found = 0
    for t in api.all_types():
        methods = list(t.methods) + [part for pair in t.mixed for part in pair]
        for m in methods:
            if not m.is_group:
                continue
            for earlier, later, pos in shadowed_enum_candidates(m):
                found += 1
                lines.append("%s: %s.%s: candidate %s (%s %s) comes before %s (%s %s) at "
                             "parameter %d: an enumeration member passes the integer converter"
                             % (later.where, t.py_full_name, m.py_name, earlier.entry,
                                earlier.params[pos].type.text, earlier.params[pos].py_name,
                                later.entry, later.params[pos].type.text,
                                later.params[pos].py_name, pos))
    if not found:
        lines.append("(nothing to report)")
    return "\n".join(lines) + "\n"
