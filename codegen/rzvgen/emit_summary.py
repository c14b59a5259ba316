"""model.json: the checked and derived model, for the tests that walk the
description."""
import json

from .shapes import Builtin, Interop


def _type_info(ref):
    if ref is None:
        return None
    target = ref.target
    info = {"text": ref.text, "array": ref.is_array, "nullable": getattr(ref, "nullable", False)}
    if isinstance(target, Builtin):
        info.update(kind="builtin", name=target.name, category=target.category)
    else:
        info.update(kind=target.kind, name=target.name, python=target.py_full_name,
                    clr=target.clr_full_name)
        if target.kind == "enum":
            info["underlying"] = target.underlying
    if ref.is_array:
        info["array_id"] = ref.array_id
    return info


def _param(p):
    return {"clr": p.clr_name, "python": p.py_name, "type": _type_info(p.type), "byref": p.byref,
            "writable": p.writable, "standin": p.shape.standin}


def _overload(o):
    return {"entry": o.entry, "owner": o.owner.py_full_name, "owner_clr_class": o.owner.clr_class,
            "static": o.static, "params": [_param(p) for p in o.params],
            "result": _type_info(o.result), "result_category": o.result_shape.category,
            "exported_as": o.attempt_fn}


def _method(m, repeated=False):
    return {"python": m.py_name, "static": m.static, "group": m.is_group, "mixed": m.mixed,
            "function": m.fn_name, "candidates": [_overload(o) for o in m.candidates],
            "repeated": repeated}


def _property(p, owner, repeated=False):
    """`repeated`: a parent interface's property that an interface lists
    again; `owner` is the type whose binding class its getter calls."""
    return {"clr": p.clr_name, "python": p.py_name, "type": _type_info(p.type),
            "settable": p.settable, "static": p.static, "field": p.field,
            "getter": p.getter_entry, "setter": p.setter_entry, "category": p.shape.category,
            "function": p.getter_fn, "owner": owner.py_full_name,
            "owner_clr_class": owner.clr_class, "repeated": repeated}


def _owner_of(t, p):
    for parent in [t] + list(t.repeated_from):
        if p in parent.properties:
            return parent
    raise ValueError(p.py_name)


def _ref_name(r):
    return r.validity_query if isinstance(r, Interop) else "wrpPy_bltp_%s_is_not_valid" % r.prefix


def _interface_name(i):
    if isinstance(i, Interop):
        return "quarel.ruzuvud._wrpgen._interop." + i.wrapper
    return i.py_full_name


def _type(t):
    table = []
    if "disposable" in t.slots:
        table += ["__enter__", "__exit__"]
    table += [m.py_name for m in t.methods + t.repeated_methods]
    if t.has_get_type:
        table.append("get_type")
    table += ["set_" + p.py_name for p in t.statics if p.settable]
    table += ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]
    return {
        "name": t.name, "python": t.py_full_name, "module": t.module.py_name, "kind": t.kind,
        "id": t.type_id, "clr": t.clr_full_name, "clr_class": t.clr_class,
        "base": t.base.py_full_name if t.base is not None else None,
        "interfaces": [_interface_name(i) for i in t.interfaces], "slots": list(t.slots),
        "partial": t.partial, "castfrom": t.castfrom, "constructible": bool(t.ctors),
        "referenced": [_ref_name(r) for r in t.referenced],
        "entry_points": [ep.name for ep in t.entry_points],
        "ctors": [{"entry": c.entry, "params": [_param(p) for p in c.params]} for c in t.ctors],
        "methods": [_method(m) for m in t.methods] +
                   [_method(m, True) for m in t.repeated_methods],
        "mixed": [{"instance": _method(i), "static": _method(s)} for i, s in t.mixed],
        "properties": [_property(p, t) for p in t.properties] +
                      [_property(p, _owner_of(t, p), True) for p in t.repeated_properties],
        "statics": [_property(p, t) for p in t.statics],
        "method_table": table,
        "property_table": (["length"] if "collection" in t.slots or "list" in t.slots else []) +
                          [p.py_name for p in t.properties + t.repeated_properties],
        "converters": {"to_clr": t.has_to_clr, "to_py": t.has_to_py},
        "nested_enums": [e.name for e in t.nested_enums],
    }


def _enum(e):
    return {"name": e.name, "python": e.py_full_name, "module": e.module.py_name, "id": e.type_id,
            "clr": e.clr_full_name, "clr_class": e.clr_class, "underlying": e.underlying,
            "flags": e.flags, "members": [[m.py_name, m.value] for m in e.members],
            "qualname": e.qualname, "owner": e.owner.py_full_name if e.owner is not None else None,
            "converters": {"to_clr": e.has_to_clr, "to_py": e.has_to_py}}


def emit(api):
    model = {
        "modules": [{"name": m.py_name, "id": m.module_id, "namespace": m.namespace,
                     "package": m.is_package, "init": m.init_fn,
                     "children": [c.py_name for c in m.children],
                     "types": [t.name for t in m.types], "enums": [e.name for e in m.enums],
                     "foreign_interfaces": [_interface_name(i) for i in m.foreign_interfaces]}
                    for m in api.modules],
        "types": [_type(t) for t in api.all_types()],
        "enums": [_enum(e) for e in api.all_enums()],
    }
    return json.dumps(model, indent=1, sort_keys=True) + "\n"
