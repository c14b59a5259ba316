// The images of the stand-in's image road (road_front.cpp loads, makes and
// saves them): objects that answer their members themselves.  A scripted
// answer comes first, then the road's overrides; then the image gives its
// Disposed flag, reads and writes its decoded pixels (get_pixel, set_pixel,
// get_argb_32_pixel, load_argb_32_pixels, save_argb_32_pixels), saves
// itself with a bounds rectangle or to the file it came from, reads and sets
// its resolution (horizontal_resolution, vertical_resolution,
// set_resolution), and reads back its stored properties (size among them).
// Every other member is refused with System.NotSupportedException naming
// it, and every member of a disposed image but Disposed with
// System.ObjectDisposedException.
//
// Color carries its components here too: from_argb stores them, to_argb
// and the component properties give them back.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/generated.h"
#include "standin/typed_arrays.h"

#include "image_road.h"

namespace standin::road {

namespace {

using standin::gen::Call;
using standin::gen::CallArgs;
using standin::gen::EntryDesc;
using standin::gen::Value;

constexpr const char k_pixels[] = "(road pixels)";
constexpr const char k_color_type[] = "Quarel.Ruzuvud.Color";
constexpr const char k_color_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Color_4161C915";
constexpr const char k_raster_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B";

// The type of the object that holds an image's pixels (in its state).
const TypeInfo& holder_type() {
    static const TypeInfo& type = define_type("Quarel.Standin.RoadPixels");
    return type;
}

// An integer argument or stored value, as a call decodes it or as the
// short way is given it.
template <typename V>
int64_t number_of(const V& v) {
    return v.kind == Value::UINT ? static_cast<int64_t>(v.u) : v.kind == Value::BOOL ? v.b : v.i;
}

int64_t stored_int(const Object& obj, const char* name) {
    const Value* v = gen::property_of(obj, name);
    return v != nullptr ? number_of(*v) : 0;
}

// ---- colours ------------------------------------------------------------------------------

const TypeInfo& color_type() {
    static const TypeInfo& type = type_named(k_color_type);
    return type;
}

// A Color's components as its properties, kept in the object itself.
const gen::PackedBytes k_components{{"A", "B", "G", "R"}};

// A boxed Color of the components.
ObjectRef make_color(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t components[4] = {a, b, g, r};  // in the order of k_components
    return gen::new_packed_object(color_type(), k_components, components);
}

// A Color of the 32-bit ARGB value.
ObjectRef color_of(uint32_t v) {
    return make_color(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                      static_cast<uint8_t>(v));
}

// The 32-bit ARGB value of a Color (an unset component is 0).
uint32_t argb_of(const Value& colour) {
    if (colour.kind != Value::OBJECT || !colour.obj) {
        return 0;
    }
    const Object& c = *colour.obj;
    uint8_t packed[4];
    if (gen::packed_bytes(c, k_components, packed)) {  // a Color of the road's, as stored_int reads it
        return static_cast<uint32_t>(packed[0]) << 24 | static_cast<uint32_t>(packed[3]) << 16 |
               static_cast<uint32_t>(packed[2]) << 8 | packed[1];
    }
    return static_cast<uint32_t>(stored_int(c, "A") & 255) << 24 |
           static_cast<uint32_t>(stored_int(c, "R") & 255) << 16 |
           static_cast<uint32_t>(stored_int(c, "G") & 255) << 8 | static_cast<uint32_t>(stored_int(c, "B") & 255);
}

[[noreturn]] __attribute__((noinline, cold)) void not_a_component(int64_t n, const char* name) {
    throw ClrException("System.ArgumentException", "Value of '" + std::to_string(n) + "' is not valid for '" + name +
                                                       "'. '" + name +
                                                       "' should be greater than or equal to 0 and less "
                                                       "than or equal to 255.");
}

template <typename V>
uint8_t component(const V& v, const char* name) {
    const int64_t n = number_of(v);
    if (n < 0 || n > 255) {
        not_a_component(n, name);
    }
    return static_cast<uint8_t>(n);
}

// The Colors of from_argb(alpha, red, green, blue) and of from_argb(red,
// green, blue), of the arguments as a call decodes them or as its short
// way is given them.
template <typename V>
ObjectRef color_of(const V& alpha, const V& red, const V& green, const V& blue) {
    return make_color(component(alpha, "alpha"), component(red, "red"), component(green, "green"),
                      component(blue, "blue"));
}
template <typename V>
ObjectRef opaque_color(const V& red, const V& green, const V& blue) {
    return make_color(255, component(red, "red"), component(green, "green"), component(blue, "blue"));
}

// from_argb(argb)
void from_argb(Call& call) {
    call.set_made_result(color_of(static_cast<uint32_t>(number_of(call.args().at(0)))));
}

bool short_from_argb(const EntryDesc&, const ObjectRef*, const gen::PlainNumber* args, int, gen::PlainNumber*,
                     ObjectRef* made, void*) {
    *made = color_of(static_cast<uint32_t>(number_of(args[0])));
    return true;
}

// from_argb(alpha, red, green, blue)
void from_argb_components(Call& call) {
    const CallArgs& a = call.args();
    call.set_made_result(color_of(a.at(0), a.at(1), a.at(2), a.at(3)));
}

bool short_from_argb_components(const EntryDesc&, const ObjectRef*, const gen::PlainNumber* args, int,
                                gen::PlainNumber*, ObjectRef* made, void*) {
    *made = color_of(args[0], args[1], args[2], args[3]);
    return true;
}

// from_argb(alpha, base_color)
void from_argb_base(Call& call) {
    const CallArgs& a = call.args();
    const uint8_t alpha = component(a.at(0), "alpha");
    call.set_made_result(color_of(static_cast<uint32_t>(alpha) << 24 | (argb_of(a.at(1)) & 0xFFFFFFu)));
}

// from_argb(red, green, blue)
void from_argb_opaque(Call& call) {
    const CallArgs& a = call.args();
    call.set_made_result(opaque_color(a.at(0), a.at(1), a.at(2)));
}

bool short_from_argb_opaque(const EntryDesc&, const ObjectRef*, const gen::PlainNumber* args, int,
                            gen::PlainNumber*, ObjectRef* made, void*) {
    *made = opaque_color(args[0], args[1], args[2]);
    return true;
}

void to_argb(Call& call) {
    call.set_result(Value::of_int(static_cast<int32_t>(argb_of(Value::of_object(call.self())))));
}

// ---- pixels -------------------------------------------------------------------------------

uint32_t argb_at(const Bitmap& bmp, int32_t x, int32_t y) {
    return argb_pixel(bmp, x, bmp.height - 1 - y);
}

// What one pixel's bytes become: the palette index at 8 bits or less (of
// the entry of that colour and alpha), else the bytes of the pixel (a depth
// without alpha drops it).
uint32_t encoded(const Bitmap& bmp, uint32_t argb) {
    const uint8_t b = static_cast<uint8_t>(argb), g = static_cast<uint8_t>(argb >> 8),
                  r = static_cast<uint8_t>(argb >> 16), a = static_cast<uint8_t>(argb >> 24);
    if (bmp.bits <= 8) {
        for (std::size_t i = 0; i + 3 < bmp.palette.size(); i += 4) {
            if (bmp.palette[i] == b && bmp.palette[i + 1] == g && bmp.palette[i + 2] == r &&
                bmp.palette[i + 3] == 255 - a) {
                return static_cast<uint32_t>(i / 4);
            }
        }
        // an opaque colour as #RRGGBB, any other as #AARRGGBB
        char text[16];
        if (a == 255) {
            std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
        } else {
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X", a, r, g, b);
        }
        not_supported(std::string("the colour #") + text + " is not in the image's palette");
    }
    if (bmp.bits == 16) {
        return static_cast<uint32_t>(r >> 3) << 10 | static_cast<uint32_t>(g >> 3) << 5 | (b >> 3);
    }
    return argb;
}

void put_encoded(Bitmap& bmp, int32_t x, int32_t y, uint32_t v) {
    uint8_t* row = bmp.rows.data() +
                   static_cast<std::size_t>(bmp.height - 1 - y) * static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    if (bmp.bits <= 8) {
        const int64_t bit = static_cast<int64_t>(x) * bmp.bits;
        const int shift = 8 - bmp.bits - static_cast<int>(bit % 8);
        const uint8_t mask = static_cast<uint8_t>(((1u << bmp.bits) - 1) << shift);
        uint8_t& byte = row[bit / 8];
        byte = static_cast<uint8_t>((byte & ~mask) | ((v << shift) & mask));
        return;
    }
    const std::size_t step = static_cast<std::size_t>(bmp.bits / 8);
    for (std::size_t k = 0; k < step; ++k) {
        row[static_cast<std::size_t>(x) * step + k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

template <typename V>
inline __attribute__((always_inline)) void check_point(const Bitmap& bmp, const V& x_arg, const V& y_arg) {
    const int64_t x = number_of(x_arg), y = number_of(y_arg);
    if (x < 0 || x >= bmp.width) {
        out_of_range("x");
    }
    if (y < 0 || y >= bmp.height) {
        out_of_range("y");
    }
}

void check_point(const Bitmap& bmp, const Call& call) {
    check_point(bmp, call.args().at(0), call.args().at(1));
}

// The 32-bit ARGB value of the image's pixel at (x, y), of the arguments as
// a call decodes them or as its short way is given them.
template <typename V>
uint32_t point_argb(const Bitmap& bmp, const V& x, const V& y) {
    check_point(bmp, x, y);
    return argb_at(bmp, static_cast<int32_t>(x.i), static_cast<int32_t>(y.i));
}

}  // namespace

Area area_of(const Bitmap& bmp, const Value& rect, const char* parameter) {
    Area a{0, 0, 0, 0};
    if (rect.kind == Value::OBJECT && rect.obj) {
        const Box r = rectangle_of(*rect.obj);
        const int64_t x = static_cast<int64_t>(r.x), y = static_cast<int64_t>(r.y);
        const int64_t w = static_cast<int64_t>(r.width), h = static_cast<int64_t>(r.height);
        if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > bmp.width || y + h > bmp.height) {
            out_of_range(parameter);
        }
        a = Area{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w), static_cast<int32_t>(h)};
    }
    return a;
}

namespace {

void get_pixel(Call& call) {
    call.set_made_result(color_of(point_argb(held_pixels(*call.self()), call.args().at(0), call.args().at(1))));
}

// The pixels of the image of a short way: those its behaviour keeps (the
// state make_image gives it), as held_pixels finds them.
const Bitmap& given_pixels(const ObjectRef* self, void* own) {
    return own != nullptr ? *static_cast<const Bitmap*>(own) : held_pixels(**self);
}

bool short_get_pixel(const EntryDesc&, const ObjectRef* self, const gen::PlainNumber* args, int, gen::PlainNumber*,
                     ObjectRef* made, void* own) {
    *made = color_of(point_argb(given_pixels(self, own), args[0], args[1]));
    return true;
}

void get_argb_32_pixel(Call& call) {
    call.set_result(Value::of_int(
        static_cast<int32_t>(point_argb(held_pixels(*call.self()), call.args().at(0), call.args().at(1)))));
}

bool short_get_argb_32_pixel(const EntryDesc&, const ObjectRef* self, const gen::PlainNumber* args, int,
                             gen::PlainNumber* number, ObjectRef*, void* own) {
    number->kind = Value::INT;
    number->i = static_cast<int32_t>(point_argb(given_pixels(self, own), args[0], args[1]));
    return true;
}

void set_pixel(Call& call) {
    Bitmap& bmp = held_pixels(*call.self());
    check_point(bmp, call);
    put_encoded(bmp, static_cast<int32_t>(call.args()[0].i), static_cast<int32_t>(call.args()[1].i),
                encoded(bmp, argb_of(call.args().at(2))));
}

const typed::ArrayDesc k_int32_array{"System.Int32", typed::T_I32, -1, nullptr, nullptr};

void load_argb_32_pixels(Call& call) {
    const auto bmp = pixels_of(*call.self());
    const Area a = area_of(*bmp, call.args().at(0), "rectangle");
    ObjectList items;
    items.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    const TypeInfo& int32 = type_named("System.Int32");
    for (int32_t y = a.y; y < a.y + a.height; ++y) {
        for (int32_t x = a.x; x < a.x + a.width; ++x) {
            items.push_back(new_object(int32, int64_t{static_cast<int32_t>(argb_at(*bmp, x, y))}));
        }
    }
    call.set_result(Value::of_object(typed::new_array(k_int32_array, std::move(items))));
}

// The pixels are checked (count, palette) before any is written.
void save_argb_32_pixels(Call& call) {
    const auto bmp = pixels_of(*call.self());
    const Area a = area_of(*bmp, call.args().at(0), "rectangle");
    const Value& pixels = call.args().at(1);
    const ObjectList* items = (pixels.kind == Value::OBJECT || pixels.kind == Value::PYTHON) && pixels.obj
                                  ? std::get_if<ObjectList>(&pixels.obj->value)
                                  : nullptr;
    if (items == nullptr) {
        null_argument("pixels");
    }
    const std::size_t count = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    if (items->size() != count) {
        throw ClrException("System.ArgumentException",
                           "the rectangle holds " + std::to_string(count) + (count == 1 ? " pixel" : " pixels") +
                               ", the array " + std::to_string(items->size()));
    }
    std::vector<uint32_t> values;
    values.reserve(count);
    for (const ObjectRef& item : *items) {
        const int64_t* v = item ? std::get_if<int64_t>(&item->value) : nullptr;
        values.push_back(encoded(*bmp, static_cast<uint32_t>(v != nullptr ? *v : 0)));
    }
    std::size_t i = 0;
    for (int32_t y = a.y; y < a.y + a.height; ++y) {
        for (int32_t x = a.x; x < a.x + a.width; ++x) {
            put_encoded(*bmp, x, y, values[i++]);
        }
    }
}

// ---- resolution -----------------------------------------------------------------------------

bool is_resolution(const char* member) {
    return std::strcmp(member, "HorizontalResolution") == 0 || std::strcmp(member, "VerticalResolution") == 0;
}

// The getters and setters of horizontal_resolution and vertical_resolution.
void resolution(Call& call) {
    const auto bmp = pixels_of(*call.self());
    const bool horizontal = call.entry().member[0] == 'H';
    double& dpi = horizontal ? bmp->dpi_x : bmp->dpi_y;
    if (call.entry().kind == gen::E_GET) {
        call.set_result(Value::of_float(dpi));
    } else {
        dpi = checked_dpi(call.args().at(0), "value");
    }
}

// set_resolution(dpi_x, dpi_y): both are checked before either is set.
void set_resolution(Call& call) {
    const auto bmp = pixels_of(*call.self());
    const double x = checked_dpi(call.args().at(0), "dpiX"), y = checked_dpi(call.args().at(1), "dpiY");
    bmp->dpi_x = x;
    bmp->dpi_y = y;
}

// ---- the image's own answers ---------------------------------------------------------------

struct Member {
    const char* clr_class;
    const char* entry;
    gen::Override fn;
    gen::ShortWay short_way = nullptr;  // its short way, if it has one
};

// A short way of the image's own answers: refused for a disposed image, as
// member() refuses it.
template <gen::ShortWay P>
bool undisposed(const EntryDesc& e, const ObjectRef* self, const gen::PlainNumber* args, int count,
                gen::PlainNumber* number, ObjectRef* made, void* own) {
    if ((*self)->disposed) {
        object_disposed(**self);
    }
    return P(e, self, args, count, number, made, own);
}

constexpr Member k_members[] = {
    {k_raster_class, "call_000_GetPixel", get_pixel, undisposed<short_get_pixel>},
    {k_raster_class, "call_000_SetPixel", set_pixel},
    {k_raster_class, "call_000_GetArgb32Pixel", get_argb_32_pixel, undisposed<short_get_argb_32_pixel>},
    {k_raster_class, "call_000_LoadArgb32Pixels", load_argb_32_pixels},
    {k_raster_class, "call_000_SaveArgb32Pixels", save_argb_32_pixels},
};

// A short way answers as its member's own answer does: none without it.
// (The answer is tested first: under the sanitizers the compiler takes the
// address of a template's instance, a short way, for one that may be null,
// and cannot compare it while it evaluates constants.)
constexpr bool every_short_way_has_its_member() {
    for (const Member& m : k_members) {
        if (m.fn == nullptr && m.short_way != nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(every_short_way_has_its_member(), "a member's short way without the member's answer");

std::vector<Member>& more_members() {
    static std::vector<Member> members;
    return members;
}

// Which of the image's own answers serves an entry point, and its short
// way (both null: a stored property or a refusal).
struct Route {
    gen::Override fn = nullptr;
    gen::ShortWay short_way = nullptr;
};

Route find_route(const EntryDesc& e) {
    for (const Member& m : k_members) {
        if (std::strcmp(m.entry, e.name) == 0 && std::strcmp(m.clr_class, e.type->clr_class) == 0) {
            return Route{m.fn, m.short_way};
        }
    }
    if ((e.kind == gen::E_GET && e.param_count == 0) || (e.kind == gen::E_SET && e.param_count == 1)) {
        if (is_resolution(e.member)) {
            return Route{resolution};
        }
    } else if (e.kind == gen::E_CALL && e.param_count == 2 && std::strcmp(e.member, "SetResolution") == 0) {
        return Route{set_resolution};
    }
    for (const Member& m : more_members()) {
        if (std::strcmp(m.entry, e.name) == 0 && std::strcmp(m.clr_class, e.type->clr_class) == 0) {
            return Route{m.fn, m.short_way};
        }
    }
    return Route{};
}

// The routes found, by entry point: the same for every image, so found once
// per entry point (while the table has room), and read without a lock.
struct RouteTable {
    static constexpr std::size_t k_slots = 1024;
    struct Slot {
        std::atomic<const EntryDesc*> entry{nullptr};
        Route route;  // written before `entry`, never after
    };
    Slot slots[k_slots];
    std::mutex mutex;  // taken to fill a slot
};

Route route_of(const EntryDesc& e) {
    static RouteTable* const table = new RouteTable();  // never destroyed: calls may come at exit
    const std::size_t start = (reinterpret_cast<uintptr_t>(&e) >> 4) % RouteTable::k_slots;
    for (std::size_t probe = 0; probe < RouteTable::k_slots; ++probe) {
        RouteTable::Slot& slot = table->slots[(start + probe) % RouteTable::k_slots];
        const EntryDesc* held = slot.entry.load(std::memory_order_acquire);
        if (held == nullptr) {
            std::lock_guard<std::mutex> lock(table->mutex);
            held = slot.entry.load(std::memory_order_relaxed);
            if (held == nullptr) {
                slot.route = find_route(e);
                slot.entry.store(&e, std::memory_order_release);
                return slot.route;
            }
        }
        if (held == &e) {
            return slot.route;
        }
    }
    return find_route(e);
}

void member(Call& call) {
    const EntryDesc& e = call.entry();
    const Object& self = *call.self();
    if (e.kind == gen::E_GET && e.param_count == 0 && std::strcmp(e.member, "Disposed") == 0) {
        call.set_result(Value::of_bool(self.disposed));
        return;
    }
    if (self.disposed) {
        object_disposed(self);
    }
    if (const gen::Override fn = route_of(e).fn) {
        fn(call);
        return;
    }
    Value v;
    if (e.kind == gen::E_GET && e.param_count == 0 && gen::stored_property(self, e.member, &v)) {
        call.set_result(std::move(v));
        return;
    }
    const std::string what = std::string(e.type->clr_name) + "." + e.member;
    throw ClrException("System.NotSupportedException",
                       "the stand-in's image road does not implement " +
                           (e.kind == gen::E_GET   ? "the getter of " + what
                            : e.kind == gen::E_SET ? "the setter of " + what
                                                   : what));
}

// member()'s short ways, for the members that have one: the answer it
// gives, of the arguments as given.
gen::ShortWay member_short_ways(const EntryDesc& e) {
    return route_of(e).short_way;
}

struct Install {
    Install() {
        using standin::gen::set_override;
        set_override(k_color_class, "call_000_FromArgb", from_argb, short_from_argb);
        set_override(k_color_class, "call_001_FromArgb", from_argb_components, short_from_argb_components);
        set_override(k_color_class, "call_002_FromArgb", from_argb_base);
        set_override(k_color_class, "call_003_FromArgb", from_argb_opaque, short_from_argb_opaque);
        set_override(k_color_class, "call_000_ToArgb", to_argb);
    }
} const k_install;

}  // namespace

uint32_t per_metre_of(double dpi) {
    const double v = dpi / k_metres_per_inch;
    return v >= 0.5 && v < k_max_per_metre + 0.5 ? static_cast<uint32_t>(std::lround(v)) : 0;
}

bool holds_per_metre(int64_t per_metre) {
    return per_metre >= 1 && per_metre <= k_max_per_metre;
}

double dpi_of(int64_t per_metre) {
    return holds_per_metre(per_metre) ? static_cast<double>(per_metre) * k_metres_per_inch : k_default_dpi;
}

double checked_dpi(const Value& dpi, const char* parameter) {
    const double v = gen::number_as<double>(dpi);
    if (dpi.kind == Value::NONE || per_metre_of(v) == 0) {
        out_of_range(parameter);
    }
    return v;
}

uint32_t written_per_metre(double dpi, const char* axis) {
    const uint32_t v = per_metre_of(dpi);
    if (v == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", dpi);
        not_supported(std::string("a ") + axis + " resolution of " + text + " dpi (a BMP or PNG file holds 1 to " +
                      std::to_string(k_max_per_metre) + " pixels per metre)");
    }
    return v;
}

void add_image_member(const char* clr_class, const char* entry, gen::Override fn) {
    more_members().push_back(Member{clr_class, entry, fn});
}

ObjectRef make_image(Bitmap bmp, int32_t file_bits, uint64_t format, const char* type) {
    ObjectRef image = new_object(type_named(type));
    ObjectRef bounds = new_rectangle(0, 0, bmp.width, bmp.height);
    gen::store_property(image, "Width", Value::of_int(bmp.width));
    gen::store_property(image, "Height", Value::of_int(bmp.height));
    gen::store_property(image, "BitsPerPixel", Value::of_int(file_bits));
    gen::store_property(image, "HasAlpha", Value::of_bool(has_alpha(bmp)));
    gen::store_property(image, "FileFormat", Value::of_uint(format));
    gen::store_property(image, "Bounds", Value::of_object(bounds));
    ObjectRef size = new_object(type_named("Quarel.Ruzuvud.Size"));
    gen::store_property(size, "Width", Value::of_int(bmp.width));
    gen::store_property(size, "Height", Value::of_int(bmp.height));
    gen::store_property(image, "Size", Value::of_object(size));
    ObjectRef holder = new_object(holder_type());
    holder->state = std::make_shared<Bitmap>(std::move(bmp));
    gen::store_property(image, k_pixels, Value::of_object(holder));
    // the image's own members read the same pixels from its own state
    gen::set_fallback(image, member, member_short_ways, holder->state);
    return image;
}

namespace {

// The state of an image of the road, as pixels_of finds it.
const std::shared_ptr<void>& pixel_state(const Object& image) {
    // only make_image gives an object this state: the pixels it also stores
    const std::shared_ptr<void>* own = gen::own_state(image);
    if (own == nullptr) {
        not_supported("the image was not loaded from a BMP or PNG file nor made by the road");
    }
    if (image.disposed) {
        object_disposed(image);
    }
    return *own;
}

}  // namespace

Bitmap& held_pixels(const Object& image) {
    return *static_cast<Bitmap*>(pixel_state(image).get());
}

std::shared_ptr<Bitmap> pixels_of(const Object& image) {
    return std::static_pointer_cast<Bitmap>(pixel_state(image));
}

}  // namespace standin::road
