// "Quarel.WrpGen.Interop.ObjectHost": System.Object services for every
// wrapper of the module: ToString, GetHashCode, Equals, type tests, runtime
// types and Dispose.  "Obj" methods take the handle of any object, "Stc"
// methods the handle of a boxed value (refused for reference objects).
//
// The other operand of IsEqualsOfObj/IsEqualsOfStc and the argument of
// IsTypeOf/GetTypeName are handle records: kind 0 a reference object (or
// the null handle), kind 1 a boxed value.
#include "assembly.h"

namespace standin::assembly {
namespace {

ObjectRef boxed_value_of(rzv_handle handle) {
    ObjectRef obj = object_of(handle);
    if (!obj->type->value_type) {
        throw ClrException("System.ArgumentException",
                           "'" + obj->type->name + "' is not a value type");
    }
    return obj;
}

// The object of a handle record; null for kind 0 with the null handle.
ObjectRef object_of_record(const VariantArg* arg) {
    if (arg == nullptr) {
        throw ClrException("System.ArgumentNullException", "the argument record is null");
    }
    if (arg->kind != HK_REFOBJ && arg->kind != HK_VALUE) {
        throw ClrException("System.NotSupportedException",
                           "argument records of kind " + std::to_string(arg->kind) +
                               " are not supported here");
    }
    if (arg->value == nullptr) {
        if (arg->kind == HK_VALUE) {
            throw ClrException("System.ArgumentNullException", "a boxed value record is null");
        }
        return ObjectRef();
    }
    return arg->kind == HK_VALUE ? boxed_value_of(arg->value) : object_of(arg->value);
}

int32_t to_string_of(const ObjectRef& obj, rzv_pyobj* out) {
    if (out == nullptr) {
        throw ClrException("System.ArgumentNullException", "the out pointer is null");
    }
    *out = nullptr;
    std::optional<std::u16string> text = clr_to_string(*obj);
    if (!text) {
        return 0;  // ToString returned null
    }
    rzv_pyobj str = make_py_str(std::u16string_view(*text));
    if (str == nullptr) {
        return 0;  // the builder's Python exception is pending
    }
    *out = str;
    return 1;
}

int32_t to_string_of_obj(rzv_handle handle, rzv_pyobj* out) {
    return to_string_of(object_of(handle), out);
}

int32_t to_string_of_stc(rzv_handle handle, rzv_pyobj* out) {
    return to_string_of(boxed_value_of(handle), out);
}

int32_t get_hash_of_obj(rzv_handle handle) {
    return clr_hash(*object_of(handle));
}

int32_t get_hash_of_stc(rzv_handle handle) {
    return clr_hash(*boxed_value_of(handle));
}

bool is_equals_of_obj(rzv_handle handle, const VariantArg* other) {
    ObjectRef self = object_of(handle);
    ObjectRef that = object_of_record(other);
    return clr_equals(*self, that.get());
}

bool is_equals_of_stc(rzv_handle handle, const VariantArg* other) {
    ObjectRef self = boxed_value_of(handle);
    ObjectRef that = object_of_record(other);
    return clr_equals(*self, that.get());
}

// Is the object an instance of the type that the System.Type record names?
bool is_type_of(rzv_handle handle, const VariantArg* type) {
    ObjectRef self = object_of(handle);
    ObjectRef type_obj = object_of_record(type);
    if (!type_obj) {
        throw ClrException("System.ArgumentNullException", "the type is null");
    }
    const TypeInfo* described = described_type(*type_obj);
    if (described == nullptr) {
        throw ClrException("System.ArgumentException",
                           "'" + type_obj->type->name + "' is not a System.Type");
    }
    return derives_from(*self->type, *described);
}

int32_t get_type_name_of_record(const VariantArg* arg, void** out_u16) {
    if (out_u16 == nullptr) {
        throw ClrException("System.ArgumentNullException", "the out pointer is null");
    }
    *out_u16 = nullptr;
    ObjectRef obj = object_of_record(arg);
    if (!obj) {
        throw ClrException("System.NullReferenceException", "the object is null");
    }
    *out_u16 = make_u16(obj->type->name16);
    return 1;
}

int32_t type_of(const ObjectRef& obj, rzv_handle* out) {
    if (out == nullptr) {
        throw ClrException("System.ArgumentNullException", "the out pointer is null");
    }
    *out = type_handle(*obj->type);
    return 1;
}

int32_t get_obj_type(rzv_handle handle, rzv_handle* out) {
    return type_of(object_of(handle), out);
}

int32_t get_stc_type(rzv_handle handle, rzv_handle* out) {
    return type_of(boxed_value_of(handle), out);
}

void dispose(rzv_handle handle) {
    object_of(handle)->disposed = true;
}

const ClassRegistration k_object_host{
    k_name,
    RZV_OBJECT_HOST_CLASS,
    {
        method<&to_string_of_obj>("ToStringOfObj"),
        method<&to_string_of_stc>("ToStringOfStc"),
        method<&get_hash_of_obj>("GetHashOfObj"),
        method<&get_hash_of_stc>("GetHashOfStc"),
        method<&is_equals_of_obj>("IsEqualsOfObj"),
        method<&is_equals_of_stc>("IsEqualsOfStc"),
        method<&is_type_of>("IsTypeOf"),
        method<&get_type_name_of_record>("GetTypeName"),
        method<&get_obj_type>("GetObjType"),
        method<&get_stc_type>("GetStcType"),
        method<&dispose>("Dispose"),
    }};

}  // namespace
}  // namespace standin::assembly
