// Argument reading of generated methods, overload attempts and constructors.
//
// A generated function describes its parameters in a table (RzvGenSignature)
// and hands the call's arguments (RzvGenCall) and the addresses of its
// converter targets to rzv_gen_parse.  The outcome is that of the argument
// parser with the format "O&" once per parameter and the parameters' names
// as keywords: the same converters run in the same order on the same
// arguments, and a call that does not fit fails with the parser's own
// TypeError.  The parser itself runs only for the call shapes that fail
// otherwise (too many arguments, unknown or doubled keywords); every other
// call takes the short way, which reads its arguments without the parser.
//
// A call that leaves out parameters is read as the parser reads it: the
// arguments given are converted in order, then the parser's own TypeError
// for the first parameter missing is raised.
//
// Inside an overload group, a candidate that cannot fit the call is passed
// over without making its exception, as long as reading it could have no
// effect: the parser would refuse the call before converting anything, or
// every converter that would run before the refusal runs no user code and
// calls nothing (RzvGenProbe).  At its turn those converters run (their
// own refusal, an integer out of range, is the candidate's), or, for a
// call of positional numbers and booleans, wait until the texts are made,
// since their answer cannot change; and the group
// keeps what the refusal's text needs: the refused parameter and a copy of
// its argument's type name, or nothing when the call's shape is refused.
// Only when every candidate fails are the texts made, the converter's own
// (its refusal of an argument of that type name, written from the name
// alone) or the parser's (given converters that take anything); a
// candidate passed over is never read again, so that its
// text is what its reading said at its turn, whatever later candidates'
// code changed.  Which candidate takes a call is never remembered from one
// call to the next.  A candidate whose stream converter runs and refuses
// its argument as no stream keeps the text of the converter's TypeError,
// made at its turn, which is all the group's list takes of it, without
// raising the exception.
//
// A call in dictionary form (constructors, mixed methods, every method before
// 3.7) reads its keywords from the caller's own dictionary, which the
// argument's own code may change while a converter runs.  Its first reading
// therefore takes a reference to every key and value (RzvGenHeldCall), and
// every candidate reads those, the argument parser included (it is handed a
// dictionary made of them): the outcome is that of the call with its
// keywords as they stood when it began, as a caller whose interpreter copies
// the dictionary for the call gets it.  The references are released when
// the generated function returns, after the entry point that may still use
// what the converters borrowed from them.
#ifndef RUZUVUD_BRIDGE_GENERATED_CALLS_H
#define RUZUVUD_BRIDGE_GENERATED_CALLS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/bridge/records.h"

// Methods take their arguments as a vector where the interpreter offers it
// (3.7 and later); the 3.6 build keeps the positional tuple and dictionary.
#if RZV_PY_FASTCALL_KEYWORDS
#define RZV_GEN_VECTORCALL 1
#define RZV_GEN_METH_ARGS (METH_FASTCALL | METH_KEYWORDS)
#define RZV_GEN_ARGS PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames
#define RZV_GEN_CALL(name) RzvGenCall name(args, nargs, kwnames)
#else
#define RZV_GEN_VECTORCALL 0
#define RZV_GEN_METH_ARGS (METH_VARARGS | METH_KEYWORDS)
#define RZV_GEN_ARGS PyObject* args, PyObject* kwargs
#define RZV_GEN_CALL(name) RzvGenHeldCall name(args, kwargs)
#endif

// What can be told of a converter's reading of an argument without running it.
enum RzvGenProbe : unsigned char {
    RZV_GEN_OPAQUE = 0,  // may run user code or call the CLR: nothing is told
    RZV_GEN_P_BOOL,      // fn_conv_py_bool_to_clr_bool
    RZV_GEN_P_INT,       // the integer converters
    RZV_GEN_P_FLOAT,     // fn_conv_py_float_to_clr_float / _double
    RZV_GEN_P_STRING,    // fn_conv_py_string_to_clr_string
    RZV_GEN_P_CLASS,     // rzv_gen_class_to_clr of `type` (a PyTypeObject)
    RZV_GEN_P_STRUCT,    // rzv_gen_struct_to_clr of `type` (a PyTypeObject)
    RZV_GEN_P_ENUM,      // rzv_gen_enum_to_clr of `type` (the PyObject* holding the class)
    RZV_GEN_P_STREAM,    // wrpPye_conv_py_to_clr_stream
};

struct RzvGenParam {
    constexpr RzvGenParam(rzv_converter c, RzvGenProbe p = RZV_GEN_OPAQUE, const void* t = nullptr,
                          const char* n = nullptr)
        : convert(c), probe(p), type(t), name(n) {}
    rzv_converter convert;
    RzvGenProbe probe;
    const void* type;
    // RZV_GEN_P_CLASS, _STRUCT and _ENUM: the type's name as its converter's
    // refusal writes it ("can't build <name> value from ...")
    const char* name;
};

struct RzvGenSignature {
    const char* const* kwlist;  // the parameters' Python names, null-terminated
    const RzvGenParam* params;
    int count;
};

// A candidate of an overload group as its group's table has it: the
// signature of its reading, and which of its parameters are read by
// converters of numbers or booleans (bit i for parameter i), whose reading
// of a positional argument its type alone decides, without running code.
struct RzvGenCandidate {
    RzvGenSignature signature;
    std::uint32_t ints;     // RZV_GEN_P_INT
    std::uint32_t floats;   // RZV_GEN_P_FLOAT
    std::uint32_t bools;    // RZV_GEN_P_BOOL
    std::uint32_t waiting;  // any of the three
};

// The table entry of a reading over `params`, made when the module is
// compiled.
template <std::size_t N>
constexpr RzvGenCandidate rzv_gen_candidate(const char* const* kwlist,
                                            const RzvGenParam (&params)[N]) {
    static_assert(N <= 32, "one bit per parameter");
    RzvGenCandidate candidate{{kwlist, params, static_cast<int>(N)}, 0, 0, 0, 0};
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t bit = std::uint32_t(1) << i;
        switch (params[i].probe) {
        case RZV_GEN_P_INT:
            candidate.ints |= bit;
            break;
        case RZV_GEN_P_FLOAT:
            candidate.floats |= bit;
            break;
        case RZV_GEN_P_BOOL:
            candidate.bools |= bit;
            break;
        default:
            break;
        }
    }
    candidate.waiting = candidate.ints | candidate.floats | candidate.bools;
    return candidate;
}
// ... and of a reading of no parameters.
constexpr RzvGenCandidate rzv_gen_candidate(const char* const* kwlist) {
    return RzvGenCandidate{{kwlist, nullptr, 0}, 0, 0, 0, 0};
}

// A converter of any target type in the shape of rzv_converter.
template <typename T>
struct RzvGenTargetOf;
template <typename R, typename T>
struct RzvGenTargetOf<R (*)(PyObject*, T*)> {
    using type = T;
};
template <auto F>
int rzv_gen_convert(PyObject* obj, void* target) {
    return F(obj, static_cast<typename RzvGenTargetOf<decltype(F)>::type*>(target));
}

// Parameters of one reading, at most this many.
constexpr int rzv_gen_max_params = 24;

// The keywords of a call in dictionary form, held for the call: references
// to the first `count` keys and values.
struct RzvGenKeywordHold {
    Py_ssize_t count;
    PyObject* keys[rzv_gen_max_params];
    PyObject* values[rzv_gen_max_params];
};

// What a group keeps of a candidate that did not take the call, for its
// list: `value` is the candidate's exception value when `param` is
// RZV_GEN_READ; for a candidate passed over (or whose stream argument the
// stream converter refused as no stream), `param` is the refused parameter
// and `value` its argument's type, where that is a static type, or else a
// bytes copy of the type's name, or `param` is RZV_GEN_SHAPE (the parser
// refuses the call's shape) and `value` null, and `signature` is the
// candidate's.  `value` is owned.  A candidate passed over whose first
// `deferred` arguments (positional, read by converters of numbers or
// booleans, which run no code and whose answer cannot change) were to be
// converted before its refusal has them converted only when its text is
// made: a failure there is its refusal, as it would have been at its turn.
constexpr int RZV_GEN_READ = -1;
constexpr int RZV_GEN_SHAPE = -2;
struct RzvGenRefusal {
    PyObject* value;
    int param;
    int deferred;
    RzvGenSignature signature;
};

// The arguments of one call, as the interpreter passed them.
class RzvGenCall {
public:
    // A positional tuple (never null) and a keyword dictionary (or null).
    RzvGenCall(PyObject* args, PyObject* kwargs);
#if RZV_GEN_VECTORCALL
    // The vector form: the keywords' values follow the positional arguments.
    RzvGenCall(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
#endif
    // Trivially destructible, so that generated functions of the vector form
    // need no cleanup path: a tuple or dictionary made for the parser is
    // released by the reading (a single candidate) or by the group that made
    // it; keywords held of a dictionary by RzvGenHeldCall.
    RzvGenCall(const RzvGenCall&) = delete;
    RzvGenCall& operator=(const RzvGenCall&) = delete;

    enum Mode : unsigned char { SINGLE, GROUP };
    // What a group whose table tells its candidates' parameters found of
    // the candidate whose attempt it calls, before the attempt's reading:
    // JUDGE, nothing (the reading finds out itself whether the candidate is
    // passed over); CONVERT, the call's arguments are positional, one for
    // each parameter, and each converter's reading of its argument runs no
    // code (the probe found it pure), so that they go straight to their
    // converters; READ, the candidate cannot be passed over unread: the
    // general reading.
    enum Found : unsigned char { JUDGE, CONVERT, READ };

    PyObject* const* argv;
    Py_ssize_t nargs;
    Py_ssize_t nkw;
    PyObject* kwnames;  // vector form, or null
    // The keywords' names and values in order (the vector form's, or those
    // held of a dictionary); null while they are still in the dictionary.
    PyObject* const* kwkeys;
    PyObject* const* kwvalues;
    PyObject* kwargs;   // dictionary form (given or made for the parser), or null
    PyObject* tuple;    // positional tuple (given or made for the parser), or null
    bool made_tuple;
    bool made_dict;
    signed char exact_keys;  // -1 not yet known, 0 a keyword is no exact str, 1 all are
    Mode mode;
    Found found;             // GROUP
    RzvGenRefusal* refusal;  // GROUP: what the group keeps of the attempt
    // Dictionary form: where the keywords are held (RzvGenHeldCall), or
    // null, when the argument parser reads the dictionary itself.
    RzvGenKeywordHold* hold;
};

// Releases the keywords held; the hold is empty afterwards.
void rzv_gen_release_keywords(RzvGenKeywordHold& hold);

// A call in dictionary form on the stack of a generated function: releases
// the keywords its readings held when the function returns.
class RzvGenHeldCall : public RzvGenCall {
public:
    RzvGenHeldCall(PyObject* args, PyObject* kwargs) : RzvGenCall(args, kwargs) {
        m_hold.count = 0;
        hold = &m_hold;
    }
    ~RzvGenHeldCall() {
        if (m_hold.count > 0) {
            rzv_gen_release_keywords(m_hold);
        }
    }

private:
    RzvGenKeywordHold m_hold;
};

// Reads the call into the targets (one per parameter, in order).  True when
// the candidate takes the call.  False: in SINGLE mode the exception is set;
// in a group the attempt's refusal is filled and no exception is left
// pending.
bool rzv_gen_parse(RzvGenCall& call, const RzvGenSignature& signature, void* const* targets);
inline bool rzv_gen_parse(RzvGenCall& call, const RzvGenSignature& signature,
                          std::initializer_list<void*> targets) {
    return rzv_gen_parse(call, signature, targets.begin());
}

// Test switch: nonzero makes every reading go through the argument parser
// and every group read every candidate, as the generated code did before
// it had its short ways.  Found by symbol (ctypes) in the test.
extern "C" __attribute__((visibility("default"))) int rzv_gen_parser_only;

#endif  // RUZUVUD_BRIDGE_GENERATED_CALLS_H
