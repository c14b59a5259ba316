// The generic CLR side of the generated wrapper classes (standin/generated.h):
// struct values (boxed copies) are equal, hash alike and print alike when
// their stored properties are the same.
#include "internal.h"

#include <optional>

namespace standin::gen {

// ---- struct values ----------------------------------------------------------------------

namespace {

// A stored value as a number, for the values that are numbers (a missing
// value counts as the default 0).
bool as_number(const Value& v, long double* out) {
    switch (v.kind) {
    case Value::NONE: *out = 0; return true;
    case Value::BOOL: *out = v.b ? 1 : 0; return true;
    case Value::INT: *out = static_cast<long double>(v.i); return true;
    case Value::UINT: *out = static_cast<long double>(v.u); return true;
    case Value::FLOAT: *out = static_cast<long double>(v.d); return true;
    default: return false;
    }
}

bool same_value(const Value& a, const Value& b) {
    long double x = 0;
    long double y = 0;
    if (as_number(a, &x) && as_number(b, &y)) {
        return x == y;
    }
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case Value::STRING: return a.s == b.s;
    case Value::BYTES: return a.bytes == b.bytes;
    case Value::OBJECT: return clr_equals(*a.obj, b.obj.get());
    case Value::PYTHON: return a.py == b.py;
    case Value::RECORD: return a.s == b.s && a.bytes == b.bytes;
    default: return false;
    }
}

const Value& stored_or_none(const Object& obj, std::string_view name) {
    static const Value none;
    const Value* v = stored_of(obj, name);
    return v != nullptr ? *v : none;
}

// Equal structs: the same type, the same payload and the same stored
// properties.
bool struct_equals(const Object& self, const Object& other) {
    if (other.type != self.type || !(other.value == self.value)) {
        return false;
    }
    bool equal = true;
    for (const Object* side : {&self, &other}) {
        each_stored(*side, [&](std::string_view name, const Value&) {
            equal = equal && same_value(stored_or_none(self, name), stored_or_none(other, name));
        });
    }
    return equal;
}

uint32_t mix(uint32_t h, const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

// Consistent with struct_equals: values that count as the default are left
// out, numbers hash by their value whatever their kind.
int32_t struct_hash(const Object& self) {
    uint32_t h = mix(2166136261u, self.type->name.data(), self.type->name.size());
    each_stored(self, [&h](std::string_view name, const Value& v) {
        long double n = 0;
        uint32_t item = 0;
        if (as_number(v, &n)) {
            if (n == 0) {
                return;
            }
            const double d = static_cast<double>(n);
            item = mix(2166136261u, &d, sizeof d);
        } else if (v.kind == Value::STRING) {
            item = mix(2166136261u, v.s.data(), v.s.size() * sizeof(char16_t));
        } else if (v.kind == Value::BYTES || v.kind == Value::RECORD) {
            item = mix(2166136261u, v.bytes.data(), v.bytes.size());
        } else if (v.kind == Value::OBJECT) {
            const int32_t inner = clr_hash(*v.obj);
            item = mix(2166136261u, &inner, sizeof inner);
        } else {
            item = mix(2166136261u, &v.py, sizeof v.py);
        }
        h = mix(h, name.data(), name.size());
        h = mix(h, &item, sizeof item);
    });
    return static_cast<int32_t>(h);
}

std::string shown(const Value& v) {
    switch (v.kind) {
    case Value::NONE: return "null";
    case Value::BOOL: return v.b ? "True" : "False";
    case Value::INT: return std::to_string(v.i);
    case Value::UINT: return std::to_string(v.u);
    case Value::FLOAT: return detail::format_double(v.d);
    case Value::STRING: return utf8(v.s);
    case Value::BYTES: return "System.Byte[]";
    case Value::OBJECT: {
        std::optional<std::u16string> text = clr_to_string(*v.obj);
        return text ? utf8(*text) : std::string();
    }
    case Value::PYTHON: return "<Python object>";
    case Value::RECORD: return record_text(v);
    }
    return std::string();
}

// The type name, then the stored properties: "Quarel.Ruzuvud.Point {X=3, Y=4}".
std::optional<std::u16string> struct_to_string(const Object& self) {
    std::string text = self.type->name;
    bool first = true;
    each_stored(self, [&](std::string_view name, const Value& v) {
        text += first ? " {" : ", ";
        text += name;
        text += "=" + shown(v);
        first = false;
    });
    if (!first) {
        text += "}";
    }
    return utf16(text);
}

}  // namespace

TypeHooks struct_hooks() {
    TypeHooks hooks;
    hooks.to_string = &struct_to_string;
    hooks.hash = &struct_hash;
    hooks.equals = &struct_equals;
    return hooks;
}

}  // namespace standin::gen
