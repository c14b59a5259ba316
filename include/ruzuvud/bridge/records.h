// Argument records, holders and the validity record used by the generated
// wrappers and the interop wrappers.  The plain records that cross to the
// CLR side are in ruzuvud/clr_abi.h.
#ifndef RUZUVUD_BRIDGE_RECORDS_H
#define RUZUVUD_BRIDGE_RECORDS_H

#include <cstddef>
#include <string>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"
#include "ruzuvud/exchange_host.h"

// The instance layout of every wrapper of a CLR object.
struct PyClrObject {
    PyObject_HEAD
    void* handle;  // owned CLR handle; null = no CLR object attached
};

// Converter shape: object and target in; 1, or 0 with an exception set.
typedef int (*rzv_converter)(PyObject* obj, void* target);

// Holder of one byte array argument and the buffer view behind it.
class PyBytesArgBuilder {
public:
    PyBytesArgBuilder() : m_info{0, -1, nullptr} {}
    ~PyBytesArgBuilder() {
        if (m_info.acquired) {
            PyBuffer_Release(&m_view);
        }
    }
    PyBytesArgBuilder(const PyBytesArgBuilder&) = delete;
    PyBytesArgBuilder& operator=(const PyBytesArgBuilder&) = delete;
    Py_buffer* get_view() { return &m_view; }
    PyBytesArg* get_info() { return &m_info; }

private:
    Py_buffer m_view{};
    PyBytesArg m_info;
};

// Argument record of a parameter of a nullable CLR value type.
struct PyNullableArg {
    int32_t has_value;
    rzv_converter converter;
    void* target;
};

// Argument record of a by-reference (ref or out) parameter.
struct PyParamByRef {
    PyObject* list;  // borrowed
    rzv_converter converter;
    void* target;
};

// Validity record of one wrapped type.
struct PyHostState {
    bool invalid = false;
    bool referenced_invalid = false;
    std::string message;
};

// Holder of N owned Python references; the destructor releases the slots
// not yet handed on.
template <std::size_t N>
class PyTrPyObjStack {
public:
    PyTrPyObjStack() = default;
    ~PyTrPyObjStack() {
        for (std::size_t i = m_handed; i < N; ++i) {
            Py_XDECREF(m_slots[i]);
        }
    }
    PyTrPyObjStack(const PyTrPyObjStack&) = delete;
    PyTrPyObjStack& operator=(const PyTrPyObjStack&) = delete;
    PyObject*& operator[](std::size_t i) { return m_slots[i]; }
    PyTrPyObjStack& operator++() {
        ++m_handed;
        return *this;
    }
    PyObject** get_buffer() { return m_slots; }
    std::size_t handed() const { return m_handed; }

private:
    PyObject* m_slots[N] = {};
    std::size_t m_handed = 0;
};

// Holder of one CLR handle; the destructor frees it unless it was handed on.
template <std::size_t N = 1>
class PyTrPinHandleStack {
    static_assert(N == 1, "one handle slot");

public:
    PyTrPinHandleStack() = default;
    ~PyTrPinHandleStack() {
        if (m_handed == 0 && m_handle != nullptr) {
            ExchangeHost::get_instance().free_instance(m_handle);
        }
    }
    PyTrPinHandleStack(const PyTrPinHandleStack&) = delete;
    PyTrPinHandleStack& operator=(const PyTrPinHandleStack&) = delete;
    void*& operator[](std::size_t) { return m_handle; }
    PyTrPinHandleStack& operator++() {
        ++m_handed;
        return *this;
    }
    void** get_buffer() { return &m_handle; }

private:
    void* m_handle = nullptr;
    std::size_t m_handed = 0;
};

#endif  // RUZUVUD_BRIDGE_RECORDS_H
