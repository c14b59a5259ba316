"""Per module: the header of what it exports to the other generated modules,
and its construction (module definition, tables, init function)."""
from .cpp import banner, c_string, join, u16_string
from .emit_types import exported_member_declarations, query_fn, type_object
from .shapes import Interop


def header_path(module):
    return "rzvgen/%s.h" % module.key


def emit_header(module, source):
    guard = "RZVGEN_%s_H" % module.key.upper()
    lines = ["#ifndef %s" % guard, "#define %s" % guard, "",
             '#include "ruzuvud/bridge/generated.h"', ""]
    for t in module.types:
        lines.append("// %s" % t.py_full_name)
        lines.append("extern PyTypeObject %s;" % type_object(t))
        lines.append("bool %s(std::string& message);" % query_fn(t))
        if t.has_to_clr:
            target = "void**" if t.kind == "class" else "VariantArg*"
            lines.append("int wrpPy_conv_py_to_clr_%s(PyObject* obj, %s out);" % (t.prefix, target))
        if t.has_to_py:
            arg = "const PyObjectOutArg& result" if t.kind == "interface" else "void* handle"
            lines.append("PyObject* wrpPy_conv_clr_to_py_%s(%s);" % (t.prefix, arg))
        lines += exported_member_declarations(t)
        for o in t.exported_attempts:
            lines.append("PyObject* %s(PyObject* self, RzvGenCall& call);" % o.attempt_fn)
        if t.statics or t.mixed:
            lines.append("int wrpPy_eypi_%s();" % t.prefix)
        lines.append("")
    for e in module.enums + module.nested_enums:
        v = e.width.ctype
        lines.append("// %s" % e.py_full_name)
        lines.append("extern PyObject* wrpPy_tyds_%s;" % e.prefix)
        lines.append("PyObject* wrpPy_eypi_%s();" % e.prefix)
        if e.has_to_clr:
            lines.append("int wrpPy_conv_py_to_clr_%s(PyObject* obj, %s* out);" % (e.prefix, v))
        if e.has_to_py:
            lines.append("PyObject* wrpPy_conv_clr_to_py_%s(%s value);" % (e.prefix, v))
        lines.append("")
    lines += ["extern PyModuleDef %s;" % module.def_name, "PyObject* %s();" % module.init_fn, "",
              "#endif  // %s" % guard]
    return join([banner(source, "what %s exports" % module.py_name), lines])


def _type_object_ref(block):
    if isinstance(block, Interop):
        return "&%s" % block.type_object
    return "&%s" % type_object(block)


def emit_module_init(module, source, headers):
    m = module
    anon = ["namespace {", ""]
    if m.is_root:
        anon += ["PyMethodDef %s[] = {" % m.methods_name,
                 '    {"get_pyinstaller_hook_dirs", wrpPy_bltp_FFFFFFFF_get_pyinstaller_hook_dirs, '
                 'METH_NOARGS,',
                 '     %s},' % c_string("Function required by PyInstaller. Returns paths to module\n"
                                         "PyInstaller hooks. Not intended to be called explicitly.\n\n"),
                 "    {nullptr, nullptr, 0, nullptr},", "};", ""]
    else:
        anon += ["PyMethodDef %s[] = {" % m.methods_name, "    {nullptr, nullptr, 0, nullptr},", "};", ""]
    for t in m.types:
        if t.interfaces:
            anon.append("PyTypeObject* const interfaces_%s[] = {%s};"
                        % (t.prefix, ", ".join(_type_object_ref(i) for i in t.interfaces)))
        if t.nested_enums:
            anon.append("const RzvGenEnumEntry nested_%s[] = {%s};"
                        % (t.prefix, ", ".join("{wrpPy_eypi_%s, %s}" % (e.prefix, c_string(e.name))
                                               for e in t.nested_enums)))
    if m.children:
        anon += ["", "const RzvGenChildEntry children[] = {"]
        anon += ["    {%s, %s}," % (c.init_fn, c_string(c.short_name)) for c in m.children]
        anon += ["};"]
    if m.foreign_interfaces:
        anon += ["", "PyTypeObject* const foreign[] = {%s};"
                 % ", ".join(_type_object_ref(i) for i in m.foreign_interfaces)]
    if m.types:
        anon += ["", "const RzvGenTypeEntry types[] = {"]
        for t in m.types:
            ifcs = ("interfaces_%s, %d" % (t.prefix, len(t.interfaces))) if t.interfaces else "nullptr, 0"
            installer = ("wrpPy_eypi_%s" % t.prefix) if (t.statics or t.mixed) else "nullptr"
            nested = ("nested_%s, %d" % (t.prefix, len(t.nested_enums))) if t.nested_enums \
                else "nullptr, 0"
            anon.append("    {&%s, %s, %s, %s, %s, %s, %s}," %
                        (type_object(t), c_string(t.name), u16_string(t.clr_full_name),
                         "true" if t.kind == "struct" else "false", ifcs, installer, nested))
        anon += ["};"]
    if m.enums:
        anon += ["", "const RzvGenEnumEntry enums[] = {"]
        anon += ["    {wrpPy_eypi_%s, %s}," % (e.prefix, c_string(e.name)) for e in m.enums]
        anon += ["};"]
    anon += ["", "}  // namespace"]
    package_name = m.py_name if m.is_package or m.is_root else m.parent.py_name
    definition = ["PyModuleDef %s = {" % m.def_name,
                  "    PyModuleDef_HEAD_INIT, %s, nullptr, -1, %s," % (c_string(m.py_name), m.methods_name),
                  "    nullptr, nullptr, nullptr, nullptr,", "};"]

    def table(name, count):
        return ("%s, %d" % (name, count)) if count else "nullptr, 0"

    init = ["PyObject* %s() {" % m.init_fn,
            "    static const RzvGenModuleInfo info = {",
            "        &%s, %s, %s, %s," % (m.def_name, "true" if m.is_root else "false",
                                         "true" if m.is_package else "false", c_string(package_name)),
            "        %s, %s," % (table("children", len(m.children)),
                                 table("foreign", len(m.foreign_interfaces))),
            "        %s, %s," % (table("types", len(m.types)), table("enums", len(m.enums))),
            "    };",
            "    return rzv_gen_build_module(info);", "}"]
    includes = ["#include %s" % c_string(h) for h in headers]
    return join([banner(source, "the construction of %s" % m.py_name), includes, anon, definition,
                 init])

