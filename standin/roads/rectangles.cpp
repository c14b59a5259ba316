// Rectangle and RectangleF of the stand-in hold one value: the four numbers
// x, y, width and height, stored as the properties X, Y, Width and Height
// (which the generic constructor from four numbers, the generic getters and
// setters of those four and struct equality already read and write).  Made
// from a location and a size, or given one, they store its numbers; the
// location, size, left, top, right (x + width) and bottom (y + height) are
// read from the four.  Setting an edge moves that edge alone: left and top
// keep the right and bottom edges, right and bottom keep x and y.  The sums
// and differences are the CLR's: 32-bit integers that wrap, single floats.
// The road reads a bounds rectangle through rectangle_of (image_road.h).
#include <cstdint>
#include <cstring>
#include <string>

#include "standin/generated.h"

#include "image_road.h"

namespace standin::road {

namespace {

using gen::Call;
using gen::Value;

constexpr const char k_rectangle_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Rectangl_6569C051";
constexpr const char k_rectangle_f_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Rectangl_5BCD4B3E";
constexpr const char k_rectangle_f_type[] = "Quarel.Ruzuvud.RectangleF";

double stored_number(const Object& obj, const char* name) {
    Value v;
    return gen::stored_property(obj, name, &v) ? gen::number_as<double>(v) : 0;
}

bool is_floating(const Call& call) {
    return std::strcmp(call.entry().type->clr_name, k_rectangle_f_type) == 0;
}

// A number of the rectangle as it holds it: a 32-bit integer (wrapped), or
// a single float.
Value held(bool floating, double v) {
    if (floating) {
        return Value::of_float(static_cast<float>(v));
    }
    return Value::of_int(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(v))));
}

void store(const Call& call, const char* name, double v) {
    gen::store_property(call.self(), name, held(is_floating(call), v));
}

// A new Point or Size (PointF, SizeF for a RectangleF) of two numbers.
ObjectRef pair(const Call& call, const char* type, const char* first, double a, const char* second, double b) {
    const bool floating = is_floating(call);
    ObjectRef obj = new_object(type_named(std::string("Quarel.Ruzuvud.") + type + (floating ? "F" : "")));
    gen::store_property(obj, first, held(floating, a));
    gen::store_property(obj, second, held(floating, b));
    return obj;
}

const Object& struct_arg(const Call& call, std::size_t at) {
    const Value& v = call.args().at(at);
    if (v.kind != Value::OBJECT || !v.obj) {
        null_argument();
    }
    return *v.obj;
}

// Rectangle(location, size).
void from_location_and_size(Call& call) {
    const Object& location = struct_arg(call, 0);
    const Object& size = struct_arg(call, 1);
    const bool floating = is_floating(call);
    ObjectRef rect = new_object(type_named(call.entry().type->clr_name));
    gen::store_property(rect, "X", held(floating, stored_number(location, "X")));
    gen::store_property(rect, "Y", held(floating, stored_number(location, "Y")));
    gen::store_property(rect, "Width", held(floating, stored_number(size, "Width")));
    gen::store_property(rect, "Height", held(floating, stored_number(size, "Height")));
    call.set_result(Value::of_object(rect));
}

void get_location(Call& call) {
    const Object& self = *call.self();
    call.set_result(
        Value::of_object(pair(call, "Point", "X", stored_number(self, "X"), "Y", stored_number(self, "Y"))));
}

void get_size(Call& call) {
    const Object& self = *call.self();
    call.set_result(Value::of_object(
        pair(call, "Size", "Width", stored_number(self, "Width"), "Height", stored_number(self, "Height"))));
}

void set_location(Call& call) {
    const Object& location = struct_arg(call, 0);
    store(call, "X", stored_number(location, "X"));
    store(call, "Y", stored_number(location, "Y"));
}

void set_size(Call& call) {
    const Object& size = struct_arg(call, 0);
    store(call, "Width", stored_number(size, "Width"));
    store(call, "Height", stored_number(size, "Height"));
}

// The edges: x or y, and its extent (width or height).
struct Edge {
    const char* entry;     // the getter; the setter is "set_" + the same
    const char* origin;    // X or Y
    const char* extent;    // Width or Height
    bool far;              // right or bottom: origin + extent
};

constexpr Edge k_edges[] = {
    {"get_Left", "X", "Width", false},
    {"get_Top", "Y", "Height", false},
    {"get_Right", "X", "Width", true},
    {"get_Bottom", "Y", "Height", true},
};

const Edge& edge_of(const Call& call) {
    const char* member = call.entry().member;
    for (const Edge& e : k_edges) {
        if (std::strcmp(e.entry + 4, member) == 0) {
            return e;
        }
    }
    throw ClrException("System.InvalidOperationException", std::string("no edge ") + member);
}

void get_edge(Call& call) {
    const Edge& e = edge_of(call);
    const Object& self = *call.self();
    const double origin = stored_number(self, e.origin);
    call.set_result(held(is_floating(call), e.far ? origin + stored_number(self, e.extent) : origin));
}

void set_edge(Call& call) {
    const Edge& e = edge_of(call);
    const Object& self = *call.self();
    const double origin = stored_number(self, e.origin), extent = stored_number(self, e.extent);
    const double v = gen::number_as<double>(call.args().at(0));
    if (e.far) {
        store(call, e.extent, v - origin);
    } else {
        // the far edge stays where it was
        const double far = gen::number_as<double>(held(is_floating(call), origin + extent));
        store(call, e.extent, far - v);
        store(call, e.origin, v);
    }
}

struct Install {
    Install() {
        using gen::set_override;
        for (const char* cls : {k_rectangle_class, k_rectangle_f_class}) {
            const bool floating = cls == k_rectangle_f_class;
            set_override(cls, floating ? "ctor_001_RectangleF" : "ctor_001_Rectangle", from_location_and_size);
            set_override(cls, "get_Location", get_location);
            set_override(cls, "set_Location", set_location);
            set_override(cls, "get_Size", get_size);
            set_override(cls, "set_Size", set_size);
            for (const Edge& e : k_edges) {
                set_override(cls, e.entry, get_edge);
                set_override(cls, (std::string("set_") + (e.entry + 4)).c_str(), set_edge);
            }
        }
    }
} const k_install;

}  // namespace

Box rectangle_of(const Object& rect) {
    return Box{stored_number(rect, "X"), stored_number(rect, "Y"), stored_number(rect, "Width"),
               stored_number(rect, "Height")};
}

ObjectRef new_rectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
    ObjectRef rect = new_object(type_named("Quarel.Ruzuvud.Rectangle"));
    gen::store_property(rect, "X", Value::of_int(x));
    gen::store_property(rect, "Y", Value::of_int(y));
    gen::store_property(rect, "Width", Value::of_int(width));
    gen::store_property(rect, "Height", Value::of_int(height));
    return rect;
}

}  // namespace standin::road
