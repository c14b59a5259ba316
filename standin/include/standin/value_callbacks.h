// The signatures of the module's value callbacks as the CLR side calls them:
// the read table (Python values to CLR values), the write table (CLR values
// to new Python objects) and the byte-buffer table (RZV_TBL_READ,
// RZV_TBL_WRITE, RZV_TBL_BUFFER of ruzuvud/clr_abi.h), taken through
// standin::static_callback().
#ifndef STANDIN_VALUE_CALLBACKS_H
#define STANDIN_VALUE_CALLBACKS_H

#include <cstdint>
#include <vector>

#include "ruzuvud/clr_abi.h"
#include "standin/clr.h"

namespace standin {

typedef int32_t (*ReadStringFn)(rzv_pyobj, PyStringArg*);
typedef uint8_t (*ReadBoolFn)(rzv_pyobj);
typedef int32_t (*ReadLongFn)(rzv_pyobj, int64_t*);
typedef int32_t (*ReadDoubleFn)(rzv_pyobj, double*);

typedef rzv_pyobj (*WriteTpoFn)(rzv_handle, int64_t);
typedef rzv_pyobj (*WriteBoolFn)(uint8_t);
typedef rzv_pyobj (*WriteInt32Fn)(int32_t);
typedef rzv_pyobj (*WriteInt64Fn)(int64_t);
typedef rzv_pyobj (*WriteUInt64Fn)(uint64_t);
typedef rzv_pyobj (*WriteDoubleFn)(double);

typedef int32_t (*BufferSizeFn)();
typedef int32_t (*BufferCreateFn)(void*);
typedef int32_t (*BufferReadFn)(rzv_pyobj, void*, PyBytesArg*);
typedef void (*BufferReleaseFn)(void*);

// The bytes of a bytes-like object, through the byte-buffer table: false
// when the read failed, its Python exception pending (runtime/typed_args.cpp).
bool read_buffer(rzv_pyobj obj, std::vector<uint8_t>* out);

// What the Python-sequence reader (RZV_TBL_OSEQ, entry 0) handed over with
// a record it answered, given back when the CLR side is done with the
// record: the element's reference for the kinds that carry a Python object;
// for kinds 1 and 2 the handle when the record's second word is
// RZV_VARIANT_HANDLE_GIVEN (a wrapper made for the read, gone since), and
// nothing otherwise (the handle belongs to a Python object kept elsewhere).
class SequenceElement {
public:
    explicit SequenceElement(const VariantArg& record)
        : m_value(record.value),
          m_handle(record.kind == VK_CLR_OBJECT || record.kind == VK_CLR_VALUE) {
        if (m_handle && record._align != RZV_VARIANT_HANDLE_GIVEN) {
            m_value = nullptr;
        }
    }
    ~SequenceElement() {
        if (m_value == nullptr) {
            return;
        }
        if (m_handle) {
            release_handle(m_value);
        } else {
            py_decref(m_value);
        }
    }
    SequenceElement(const SequenceElement&) = delete;
    SequenceElement& operator=(const SequenceElement&) = delete;

private:
    void* m_value;
    bool m_handle;
};

}  // namespace standin

#endif  // STANDIN_VALUE_CALLBACKS_H
