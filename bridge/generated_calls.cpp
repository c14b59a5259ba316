// Argument reading of generated code (ruzuvud/bridge/generated_calls.h).
#include "ruzuvud/bridge/generated_calls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "ruzuvud/bridge/generated.h"
#include "ruzuvud/bridge/streams.h"

int rzv_gen_parser_only = 0;

static_assert(std::is_trivially_destructible<RzvGenCall>::value,
              "generated functions holding a call need no cleanup path");

// A dictionary empty at the start is read as no keywords: there is nothing
// to hold, and the parser must not count what a converter puts in it.
RzvGenCall::RzvGenCall(PyObject* args, PyObject* kw)
    : argv(&PyTuple_GET_ITEM(args, 0)),
      nargs(PyTuple_GET_SIZE(args)),
      nkw(kw != nullptr ? PyDict_Size(kw) : 0),
      kwnames(nullptr),
      kwkeys(nullptr),
      kwvalues(nullptr),
      kwargs(nkw > 0 ? kw : nullptr),
      tuple(args),
      made_tuple(false),
      made_dict(false),
      exact_keys(-1),
      mode(SINGLE),
      found(JUDGE),
      refusal(nullptr),
      hold(nullptr) {}

#if RZV_GEN_VECTORCALL
RzvGenCall::RzvGenCall(PyObject* const* args, Py_ssize_t nargsf, PyObject* names)
    : argv(args),
      nargs(nargsf),
      nkw(names != nullptr ? PyTuple_GET_SIZE(names) : 0),
      kwnames(names),
      kwkeys(names != nullptr ? &PyTuple_GET_ITEM(names, 0) : nullptr),
      kwvalues(args + nargsf),
      kwargs(nullptr),
      tuple(nullptr),
      made_tuple(false),
      made_dict(false),
      exact_keys(-1),
      mode(SINGLE),
      found(JUDGE),
      refusal(nullptr),
      hold(nullptr) {}
#endif

void rzv_gen_release_keywords(RzvGenKeywordHold& hold) {
    const Py_ssize_t count = hold.count;
    hold.count = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Py_DECREF(hold.keys[i]);
        Py_DECREF(hold.values[i]);
    }
}

namespace {

// Releases what was made for the parser; the call keeps what it was given.
void release_made(RzvGenCall& call) {
    if (call.made_tuple) {
        Py_CLEAR(call.tuple);
        call.made_tuple = false;
    }
    if (call.made_dict) {
        Py_CLEAR(call.kwargs);
        call.made_dict = false;
    }
}

// Takes the keywords of a call in dictionary form out of the dictionary,
// with a reference to each, before any converter runs: false when the call
// has no hold or more keywords than any reading takes (the parser then
// reads the dictionary, or refuses the call before converting anything).
bool hold_keywords(RzvGenCall& call) {
    RzvGenKeywordHold* hold = call.hold;
    if (hold == nullptr || call.nkw > rzv_gen_max_params) {
        return false;
    }
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t count = 0;
    while (count < rzv_gen_max_params && PyDict_Next(call.kwargs, &pos, &key, &value)) {
        hold->keys[count] = Py_NewRef(key);
        hold->values[count] = Py_NewRef(value);
        hold->count = ++count;
    }
    call.nkw = count;
    call.kwkeys = hold->keys;
    call.kwvalues = hold->values;
    // the parser, where it runs, reads a dictionary made of the held values
    call.kwargs = nullptr;
    return true;
}

// Are the keywords (taken out of any dictionary) all exact str?
bool exact_keywords(RzvGenCall& call) {
    if (call.exact_keys < 0) {
        bool exact = true;
        for (Py_ssize_t i = 0; exact && i < call.nkw; ++i) {
            exact = PyUnicode_CheckExact(call.kwkeys[i]);
        }
        call.exact_keys = exact ? 1 : 0;
    }
    return call.exact_keys == 1;
}

// Is the exact str `key` the ASCII text `name`?  Compact ASCII keys, which
// names written in code are, are compared in place.
bool is_name(PyObject* key, const char* name) {
    if (PyUnicode_IS_COMPACT_ASCII(key)) {
        const char* text = static_cast<const char*>(PyUnicode_DATA(key));
        const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
        for (Py_ssize_t i = 0; i < length; ++i) {
            if (text[i] != name[i] || name[i] == '\0') {
                return false;
            }
        }
        return name[length] == '\0';
    }
    return PyUnicode_CompareWithASCIIString(key, name) == 0;
}

// The index of the keyword `name`, or -1 (keywords taken out of any
// dictionary and known to be exact str).
Py_ssize_t keyword_index(const RzvGenCall& call, const char* name) {
    for (Py_ssize_t i = 0; i < call.nkw; ++i) {
        if (is_name(call.kwkeys[i], name)) {
            return i;
        }
    }
    return -1;
}

// The value of the keyword `name`, or null.
PyObject* keyword(const RzvGenCall& call, const char* name) {
    const Py_ssize_t i = keyword_index(call, name);
    return i >= 0 ? call.kwvalues[i] : nullptr;
}

// How the argument parser would read the call: every parameter's argument
// in `slots` (MAPPED), or the number of parameters it would convert before
// refusing the call (too many arguments: 0; a missing parameter: its
// index, and `*missing` is set; a keyword left over: all of them).  UNSURE
// when a keyword is no exact str (its comparison could run code) or the
// keywords are left in the dictionary.
constexpr int MAPPED = -1;
constexpr int UNSURE = -2;

// The mapping of a reading's parameters to a call site's keywords: a call
// of the vector form names its keywords in a tuple that is the same object
// at each call of the site, and a tuple of exact str cannot change, so what
// its names map to is kept, with a reference to the tuple, for the next
// call.  A few mappings are kept, each in the place of its reading and
// tuple, the last one made there.
struct KeywordMap {
    const char* const* kwlist;
    PyObject* kwnames;  // owned
    Py_ssize_t nargs;
    int mapped;
    bool missing;
    // the keyword of each parameter from nargs on, as far as the mapping read
    signed char index[rzv_gen_max_params];
};

constexpr std::size_t keyword_map_count = 64;
KeywordMap g_keyword_maps[keyword_map_count];

KeywordMap& keyword_map_of(const char* const* kwlist, PyObject* kwnames, Py_ssize_t nargs) {
    const auto key = reinterpret_cast<std::uintptr_t>(kwlist) ^
                     (reinterpret_cast<std::uintptr_t>(kwnames) >> 4) ^
                     static_cast<std::uintptr_t>(nargs);
    return g_keyword_maps[(key ^ (key >> 7)) % keyword_map_count];
}

// The reading of the parameters by their names (map_arguments), each
// keyword's index kept in `index`.
int map_by_name(const RzvGenCall& call, const RzvGenSignature& sig, PyObject** slots,
                bool* missing, signed char* index) {
    const Py_ssize_t n = sig.count;
    Py_ssize_t left = call.nkw;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* arg = nullptr;
        if (i < call.nargs) {
            arg = call.argv[i];
        } else {
            Py_ssize_t k = -1;
            if (left > 0) {
                k = keyword_index(call, sig.kwlist[i]);
                if (k >= 0) {
                    arg = call.kwvalues[k];
                    --left;
                }
            }
            index[i] = static_cast<signed char>(k);
        }
        if (arg == nullptr) {
            *missing = true;
            return static_cast<int>(i);
        }
        slots[i] = arg;
    }
    return left > 0 ? static_cast<int>(n) : MAPPED;
}

// map_by_name's answer as kept.
int map_as_kept(const KeywordMap& kept, const RzvGenCall& call, const RzvGenSignature& sig,
                PyObject** slots, bool* missing) {
    const int read = kept.missing ? kept.mapped : sig.count;
    for (int i = 0; i < read; ++i) {
        slots[i] = i < call.nargs ? call.argv[i] : call.kwvalues[kept.index[i]];
    }
    *missing = kept.missing;
    return kept.mapped;
}

int map_arguments(RzvGenCall& call, const RzvGenSignature& sig, PyObject** slots,
                  bool* missing) {
    const Py_ssize_t n = sig.count;
    KeywordMap* kept = nullptr;
    if (call.kwnames != nullptr && call.nkw > 0 && call.nargs + call.nkw <= n) {
        kept = &keyword_map_of(sig.kwlist, call.kwnames, call.nargs);
        if (kept->kwnames == call.kwnames && kept->kwlist == sig.kwlist &&
            kept->nargs == call.nargs) {
            call.exact_keys = 1;
            return map_as_kept(*kept, call, sig, slots, missing);
        }
    }
    // a keyword name that is no exact str reaches the parser at its
    // candidate's turn, whatever the count: a failure of its hash there
    // ends the call
    if (call.nkw > 0 && call.kwkeys != nullptr && !exact_keywords(call)) {
        return UNSURE;
    }
    if (call.nargs + call.nkw > n) {
        return 0;
    }
    if (call.nkw > 0 && call.kwkeys == nullptr) {
        return UNSURE;
    }
    signed char index[rzv_gen_max_params] = {};
    const int mapped = map_by_name(call, sig, slots, missing, index);
    if (kept != nullptr) {
        Py_XSETREF(kept->kwnames, Py_NewRef(call.kwnames));
        kept->kwlist = sig.kwlist;
        kept->nargs = call.nargs;
        kept->mapped = mapped;
        kept->missing = *missing;
        std::copy(index, index + n, kept->index);
    }
    return mapped;
}

enum Reading { PURE, REFUSED, UNKNOWN };

bool is_int(PyObject* obj) {
    return PyLong_Check(obj) && !PyBool_Check(obj);
}

// What the converter of `param` does with `arg`: PURE when it runs no user
// code and calls nothing (whatever its answer), REFUSED when it also
// certainly refuses the argument, UNKNOWN otherwise.
Reading probe(const RzvGenParam& param, PyObject* arg) {
    switch (param.probe) {
    case RZV_GEN_P_BOOL:
        return PyBool_Check(arg) ? PURE : REFUSED;
    case RZV_GEN_P_INT:
        return is_int(arg) ? PURE : REFUSED;
    case RZV_GEN_P_FLOAT:
        return PyFloat_Check(arg) || is_int(arg) ? PURE : REFUSED;
    case RZV_GEN_P_STRING:
        return arg == Py_None || PyUnicode_Check(arg) ? PURE : REFUSED;
    case RZV_GEN_P_CLASS: {
        if (arg == Py_None ||
            PyObject_TypeCheck(arg, static_cast<PyTypeObject*>(const_cast<void*>(param.type)))) {
            return PURE;
        }
        // anything but a reference-type wrapper is refused; another wrapper
        // is asked of the CLR
        return fn_is_refobj_has_host_markattr(arg) ? UNKNOWN : REFUSED;
    }
    case RZV_GEN_P_STRUCT: {
        if (Py_TYPE(arg) == static_cast<const PyTypeObject*>(param.type)) {
            return PURE;
        }
        int kind = 0;
        if (arg == Py_None || !fn_is_instance_has_host_markattr(arg, &kind)) {
            return REFUSED;
        }
        return UNKNOWN;
    }
    case RZV_GEN_P_ENUM: {
        PyObject* type = *static_cast<PyObject* const*>(param.type);
        if (type == nullptr || !PyObject_TypeCheck(arg, reinterpret_cast<PyTypeObject*>(type))) {
            return REFUSED;
        }
        return PURE;
    }
    case RZV_GEN_P_STREAM:
        if (arg == Py_None || PyObject_TypeCheck(arg, &wrpPye_tyds_StreamWrapper)) {
            return PURE;
        }
        // a CLR wrapper is asked of the CLR; the file-object tests import
        // classes and run the instance test, which can run Python code
        return UNKNOWN;
    case RZV_GEN_OPAQUE:
        break;
    }
    return UNKNOWN;
}

// ---- the argument parser ---------------------------------------------------------------

const char g_format[] =
    "O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&O&";
static_assert(sizeof(g_format) == 2 * rzv_gen_max_params + 1, "one O& per parameter");

template <std::size_t J>
auto pick(const RzvGenParam* params, void* const* targets) {
    if constexpr (J % 2 == 0) {
        return params[J / 2].convert;
    } else {
        return targets[J / 2];
    }
}

template <std::size_t... J>
int parse_pairs(PyObject* args, PyObject* kwargs, const char* format, char** kwlist,
                const RzvGenParam* params, void* const* targets, std::index_sequence<J...>) {
    (void)params;  // no parameters: the empty format
    (void)targets;
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, kwlist, pick<J>(params, targets)...);
}

template <std::size_t... N>
int parse_count(PyObject* args, PyObject* kwargs, const RzvGenSignature& sig,
                void* const* targets, std::index_sequence<N...>) {
    const char* format = g_format + 2 * (rzv_gen_max_params - sig.count);
    char** kwlist = const_cast<char**>(sig.kwlist);
    int rc = 0;
    ((sig.count == static_cast<int>(N)
          ? (rc = parse_pairs(args, kwargs, format, kwlist, sig.params, targets,
                              std::make_index_sequence<2 * N>()),
             true)
          : false) ||
     ...);
    return rc;
}

// The positional tuple and keyword dictionary of the call, made once.  A
// keyword whose hash fails (a str subclass's own __hash__) fails the call:
// its exception is pending, and no half-made dictionary is kept.
bool parser_arguments(RzvGenCall& call) {
    if (call.tuple == nullptr) {
        PyObject* tuple = PyTuple_New(call.nargs);
        if (tuple == nullptr) {
            return false;
        }
        for (Py_ssize_t i = 0; i < call.nargs; ++i) {
            PyTuple_SET_ITEM(tuple, i, Py_NewRef(call.argv[i]));
        }
        call.tuple = tuple;
        call.made_tuple = true;
    }
    if (call.kwargs == nullptr && call.kwkeys != nullptr && call.nkw > 0) {
        PyObject* dict = PyDict_New();
        if (dict == nullptr) {
            return false;
        }
        call.kwargs = dict;
        call.made_dict = true;
        for (Py_ssize_t i = 0; i < call.nkw; ++i) {
            if (PyDict_SetItem(dict, call.kwkeys[i], call.kwvalues[i]) < 0) {
                Py_CLEAR(call.kwargs);
                call.made_dict = false;
                return false;
            }
        }
    }
    return true;
}

// The parser's reading: 1 taken, 0 refused (or a converter failed), -1
// when its arguments could not be made, which is the call's own failure
// rather than any candidate's.
constexpr int NO_ARGUMENTS = -1;

int run_parser(RzvGenCall& call, const RzvGenSignature& sig, void* const* targets) {
    if (!parser_arguments(call)) {
        return NO_ARGUMENTS;
    }
    return parse_count(call.tuple, call.kwargs, sig, targets,
                       std::make_index_sequence<rzv_gen_max_params + 1>()) != 0 ? 1 : 0;
}

// Converts the first `count` arguments, in order, as the parser does.  With
// `stream_refused` (a group's reading), a stream argument that the stream
// converter refuses as no stream fails without its exception:
// `*stream_refused` is then its index, and the group keeps what the text
// of the refusal needs, as of a candidate passed over.
bool convert_first(const RzvGenSignature& sig, int count, PyObject* const* slots,
                   void* const* targets, int* stream_refused) {
    for (int i = 0; i < count; ++i) {
        if (stream_refused != nullptr && sig.params[i].probe == RZV_GEN_P_STREAM) {
            const int rc = wrpPye_stream_take(slots[i], static_cast<VariantArg*>(targets[i]));
            if (rc > 0) {
                continue;
            }
            if (rc == 0) {
                *stream_refused = i;
            }
            return false;
        }
        if (!sig.params[i].convert(slots[i], targets[i])) {
            return false;
        }
    }
    return true;
}

// Can a call that leaves out a parameter be read without the parser?
// Before 3.7 the parser refuses a keyword that names a parameter given by
// position as soon as it meets that parameter; but a call of more arguments
// than parameters it refuses as too many before it meets any (and a call
// that fits has its keywords held, no more of them than parameters).
bool reads_short(const RzvGenCall& call, const RzvGenSignature& sig) {
    if (!rzv::parser_refuses_doubled_argument_at_once || call.nkw == 0 ||
        call.nargs + call.nkw > sig.count) {
        return true;
    }
    for (Py_ssize_t i = 0; i < call.nargs; ++i) {
        if (keyword(call, sig.kwlist[i]) != nullptr) {
            return false;
        }
    }
    return true;
}

// The parser's refusal of a call that leaves out the parameter at `index`
// (its text differs before 3.7).
bool refuse_missing(const RzvGenSignature& sig, int index) {
    rzv::parser_missing_argument(sig.kwlist[index], index + 1);
    return false;
}

// A group's reading: can the candidate be passed over without any effect?
// -1 when it must be read; otherwise the number of arguments converted
// before the refusal, all by converters that run no user code, and
// `*refused` the parameter refused (RZV_GEN_SHAPE when the parser refuses
// the call's shape after those).  `mapped` is map_arguments' answer.
int pass_over(const RzvGenCall& call, const RzvGenSignature& sig, PyObject* const* slots,
              int mapped, int* refused) {
    if (mapped == UNSURE || !reads_short(call, sig)) {
        return -1;
    }
    const int read = mapped == MAPPED ? sig.count : mapped;
    for (int i = 0; i < read; ++i) {
        switch (probe(sig.params[i], slots[i])) {
        case REFUSED:
            *refused = i;
            return i;
        case UNKNOWN:
            return -1;
        case PURE:
            break;
        }
    }
    if (mapped == MAPPED) {
        return -1;
    }
    // the parser refuses the call after reading these arguments
    *refused = RZV_GEN_SHAPE;
    return read;
}

// A failure inside an attempt: keeps the pending exception's value.
void hold_failure(RzvGenRefusal& refusal) {
    rzv::FetchedError error;
    error.fetch();
    refusal.param = RZV_GEN_READ;
    if (error.value != nullptr) {
        refusal.value = error.value;
        error.value = nullptr;
    } else {
        refusal.value = Py_NewRef(Py_None);
    }
}

// A candidate passed over: what the text of its refusal needs, kept now.
void keep_passed_over(RzvGenRefusal& refusal, const RzvGenSignature& sig, int refused,
                      PyObject* arg) {
    refusal.param = refused;
    refusal.signature = sig;
    if (refused == RZV_GEN_SHAPE) {
        return;
    }
    // The name as it is now: a heap type may be renamed before the text is
    // made, so its name is copied; a static type, which cannot be, is kept.
    PyTypeObject* type = Py_TYPE(arg);
    refusal.value = PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)
                        ? PyBytes_FromString(type->tp_name)
                        : Py_NewRef(reinterpret_cast<PyObject*>(type));
    if (refusal.value == nullptr) {
        hold_failure(refusal);
    }
}

}  // namespace

namespace {

// The reading of every call shape (rzv_gen_parse).
__attribute__((noinline)) bool parse_general(RzvGenCall& call, const RzvGenSignature& sig,
                                             void* const* targets) {
    bool ok = false;
    int stream_refused = -1;  // a group's stream refusal: the argument refused
    PyObject* stream_arg = nullptr;
    // Either reading holds the keywords of the caller's dictionary before a
    // converter runs: the parser then reads a dictionary made of them.
    if (call.kwkeys == nullptr && call.nkw > 0) {
        hold_keywords(call);
    }
    int parsed = 0;
    if (rzv_gen_parser_only) {
        parsed = run_parser(call, sig, targets);
        ok = parsed > 0;
    } else {
        PyObject* slots[rzv_gen_max_params];
        bool missing = false;
        const int mapped = map_arguments(call, sig, slots, &missing);
        int refused = RZV_GEN_SHAPE;
        const int read =
            call.mode == RzvGenCall::GROUP ? pass_over(call, sig, slots, mapped, &refused) : -1;
        if (read >= 0) {
            // its turn: the arguments before the refusal are converted, with
            // no effect but their own refusal
            if (convert_first(sig, read, slots, targets, nullptr)) {
                keep_passed_over(*call.refusal, sig, refused,
                                 refused >= 0 ? slots[refused] : nullptr);
            } else {
                hold_failure(*call.refusal);
            }
            return false;
        }
        int* keep = call.mode == RzvGenCall::GROUP ? &stream_refused : nullptr;
        if (mapped == MAPPED) {
            ok = convert_first(sig, sig.count, slots, targets, keep);
        } else if (missing && reads_short(call, sig)) {
            ok = convert_first(sig, mapped, slots, targets, keep) && refuse_missing(sig, mapped);
        } else {
            parsed = run_parser(call, sig, targets);
            ok = parsed > 0;
        }
        if (stream_refused >= 0) {
            stream_arg = slots[stream_refused];
        }
    }
    if (parsed == NO_ARGUMENTS && call.mode == RzvGenCall::GROUP) {
        // the group ends with this exception, as if the candidate took the
        // call: a keyword that fails here fails every candidate's reading
        return false;
    }
    if (call.mode == RzvGenCall::SINGLE) {
        release_made(call);
        return ok;
    }
    if (!ok) {
        if (stream_arg != nullptr) {
            keep_passed_over(*call.refusal, sig, stream_refused, stream_arg);
            return false;
        }
        hold_failure(*call.refusal);
    }
    return ok;
}

// Converters whose reading of an argument their probe finds pure may wait:
// they run no code, and their answer for that argument cannot change.  Their
// probes find every argument pure or refused.
bool may_defer(const RzvGenParam& param) {
    return param.probe == RZV_GEN_P_INT || param.probe == RZV_GEN_P_FLOAT ||
           param.probe == RZV_GEN_P_BOOL;
}

// The probe of a converter that may wait, the integers' in place.
inline Reading probe_waiting(const RzvGenParam& param, PyObject* arg) {
    if (param.probe == RZV_GEN_P_INT) {
        return is_int(arg) ? PURE : REFUSED;
    }
    return probe(param, arg);
}

// Is each positional argument read by a converter that may wait?
bool all_wait(const RzvGenCall& call, const RzvGenSignature& sig) {
    for (Py_ssize_t i = 0; i < call.nargs; ++i) {
        if (!may_defer(sig.params[i])) {
            return false;
        }
    }
    return true;
}

// A group's reading of positional arguments alone, one for each parameter,
// each read by a converter that may wait: as the general reading reads
// them, but each argument is converted as soon as its probe finds the
// reading pure, since what the general reading converts before a refusal
// is the same.
__attribute__((noinline)) bool group_positional(RzvGenCall& call, const RzvGenSignature& sig,
                                                void* const* targets) {
    for (int i = 0; i < sig.count; ++i) {
        if (probe_waiting(sig.params[i], call.argv[i]) == REFUSED) {
            keep_passed_over(*call.refusal, sig, i, call.argv[i]);
            return false;
        }
        if (!sig.params[i].convert(call.argv[i], targets[i])) {
            hold_failure(*call.refusal);
            return false;
        }
    }
    return true;
}

// Positional arguments alone, fewer than the candidate's parameters, each
// read by a converter that may wait: the candidate is passed over, its
// conversions before the refusal left until its text is made.
void pass_over_short(RzvGenCall& call, const RzvGenSignature& sig) {
    const int given = static_cast<int>(call.nargs);
    int refused = RZV_GEN_SHAPE;
    int read = given;
    for (int i = 0; i < given; ++i) {
        if (probe_waiting(sig.params[i], call.argv[i]) == REFUSED) {
            refused = i;
            read = i;
            break;
        }
    }
    keep_passed_over(*call.refusal, sig, refused, refused >= 0 ? call.argv[refused] : nullptr);
    if (call.refusal->param != RZV_GEN_READ) {
        call.refusal->deferred = read;
    }
}

// Can a group pass over the candidate of `sig` without its attempt, its
// reading being certain?  Then it does, as the reading would.
bool passed_over_unread(RzvGenCall& call, const RzvGenSignature& sig) {
    if (call.nkw != 0 || rzv_gen_parser_only) {
        return false;
    }
    if (call.nargs > sig.count) {
        // too many for the candidate: the parser refuses the shape before
        // converting anything
        keep_passed_over(*call.refusal, sig, RZV_GEN_SHAPE, nullptr);
        return true;
    }
    if (call.nargs == sig.count || !all_wait(call, sig)) {
        return false;
    }
    // a candidate passed over for a missing parameter or a refused
    // argument, its conversions before the refusal left until its text is
    // made
    pass_over_short(call, sig);
    return true;
}

}  // namespace

bool rzv_gen_parse(RzvGenCall& call, const RzvGenSignature& sig, void* const* targets) {
    if (call.nkw == 0 && !rzv_gen_parser_only) {
        // Positional arguments alone, the common call: read as the general
        // reading reads them, without mapping them first.
        if (call.mode == RzvGenCall::SINGLE) {
            if (call.nargs == sig.count) {
                for (int i = 0; i < sig.count; ++i) {
                    if (!sig.params[i].convert(call.argv[i], targets[i])) {
                        return false;
                    }
                }
                return true;
            }
        } else if (call.found == RzvGenCall::CONVERT && call.nargs == sig.count) {
            // what the group found: every converter's reading is pure, and
            // its only failure (an integer out of range) the candidate's
            // refusal, as group_positional has it
            for (int i = 0; i < sig.count; ++i) {
                if (!sig.params[i].convert(call.argv[i], targets[i])) {
                    hold_failure(*call.refusal);
                    return false;
                }
            }
            return true;
        } else if (call.found == RzvGenCall::READ) {
            // the group found what passed_over_unread would: no pass-over
        } else if (passed_over_unread(call, sig)) {
            return false;
        } else if (call.nargs == sig.count && all_wait(call, sig)) {
            return group_positional(call, sig, targets);
        }
    }
    return parse_general(call, sig, targets);
}

// ---- overload groups -------------------------------------------------------------------

namespace {

// A converter for the parser that takes any argument and stores nothing.
int take_anything(PyObject*, void*) {
    return 1;
}

template <std::size_t... I>
constexpr std::array<RzvGenParam, sizeof...(I)> taking_params(std::index_sequence<I...>) {
    return {{(static_cast<void>(I), RzvGenParam(&take_anything))...}};
}
constexpr std::array<RzvGenParam, rzv_gen_max_params> g_taking =
    taking_params(std::make_index_sequence<rzv_gen_max_params>());
void* const g_no_targets[rzv_gen_max_params] = {};

// A candidate passed over whose text, made afterwards, is no refusal.
void took_the_call() {
    PyErr_SetString(PyExc_SystemError, "an overload candidate passed over took the call");
}

// The refusal of the converter of `param` given an argument of the type
// named `name`, which its probe found certain (or, for a Stream parameter,
// its reading made at the candidate's turn): the converter's own
// TypeError, made without an argument, by the refusal the converter itself
// calls.
void refuse_named(const RzvGenParam& param, const char* name) {
    switch (param.probe) {
    case RZV_GEN_P_BOOL:
        rzv_refuse_bool(name);
        return;
    case RZV_GEN_P_INT:
        rzv_refuse_integer(name);
        return;
    case RZV_GEN_P_FLOAT:
        rzv_refuse_numeric(name);
        return;
    case RZV_GEN_P_STRING:
        rzv_refuse_string(name);
        return;
    case RZV_GEN_P_CLASS:
    case RZV_GEN_P_STRUCT:
    case RZV_GEN_P_ENUM:
        rzv_refuse_value(param.name, name);
        return;
    case RZV_GEN_P_STREAM: {
        // refused by its converter's reading at the candidate's turn
        PyObject* text = wrpPye_stream_refusal_text(name);
        if (text != nullptr) {
            PyErr_SetObject(PyExc_TypeError, text);
            Py_DECREF(text);
        }
        return;
    }
    case RZV_GEN_OPAQUE:
        break;
    }
    // no probe of this refuses an argument without running its converter
    took_the_call();
}

// The text of a candidate passed over, made from what its turn kept: its
// converter's refusal of the type name kept, or the parser's refusal of the
// call's shape, given converters that take anything.
void refuse_passed_over(RzvGenCall& call, RzvGenRefusal& refusal) {
    const RzvGenSignature& sig = refusal.signature;
    if (refusal.deferred > 0) {
        // the conversions its turn left: each target a number or a boolean
        long long scratch[rzv_gen_max_params];
        void* targets[rzv_gen_max_params];
        for (int i = 0; i < refusal.deferred; ++i) {
            targets[i] = &scratch[i];
        }
        if (!convert_first(sig, refusal.deferred, call.argv, targets, nullptr)) {
            Py_CLEAR(refusal.value);
            hold_failure(refusal);
            return;
        }
    }
    if (refusal.param == RZV_GEN_SHAPE) {
        if (run_parser(call, {sig.kwlist, g_taking.data(), sig.count}, g_no_targets) > 0) {
            took_the_call();
        }
    } else {
        PyObject* kept = refusal.value;
        refusal.value = nullptr;
        refuse_named(sig.params[refusal.param],
                     PyType_Check(kept) ? reinterpret_cast<PyTypeObject*>(kept)->tp_name
                                        : PyBytes_AS_STRING(kept));
        Py_DECREF(kept);
    }
    hold_failure(refusal);
}

// Releases what the first `count` records hold, but those not written
// (`unwritten`, one bit per candidate).
void release_written(RzvGenRefusal* refusals, int count, std::uint64_t unwritten) {
    for (int i = 0; i < count; ++i) {
        if ((unwritten >> i & 1) == 0) {
            Py_CLEAR(refusals[i].value);
        }
    }
}

void release_refusals(RzvGenRefusal* refusals, int count) {
    release_written(refusals, count, 0);
}

// TypeError whose single argument is the list of str() of the candidates'
// refusals, in candidate order; releases them.
void raise_candidate_list(RzvGenRefusal* refusals, int count) {
    PyObject* list = PyList_New(count);
    for (int i = 0; list != nullptr && i < count; ++i) {
        PyObject* text = PyObject_Str(refusals[i].value);
        if (text == nullptr) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, i, text);
    }
    release_refusals(refusals, count);
    if (list != nullptr) {
        PyErr_SetObject(PyExc_TypeError, list);
        Py_DECREF(list);
    }
}

// An exception that no candidate's refusal may stand for: one that is no
// Exception (KeyboardInterrupt, SystemExit, GeneratorExit).
bool ends_the_group(PyObject* value) {
    return value != nullptr && PyExceptionInstance_Check(value) &&
           !PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(PyExc_Exception));
}

// Ctrl-C or an exit in a candidate's reading is the caller's, not a
// refusal: the group ends with it, no later candidate runs.  The records
// before it are released (but those not written: `unwritten`).
__attribute__((noinline)) void end_the_group(RzvGenRefusal* refusals, int index,
                                             std::uint64_t unwritten) {
    PyObject* exc = refusals[index].value;
    refusals[index].value = nullptr;
    release_written(refusals, index, unwritten);
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc,
                  PyException_GetTraceback(exc));
}

// Every candidate failed: the texts of those passed over are made now, of
// what their turns kept (none is read again), and the group's TypeError
// raised of all the records.
void refuse_all(RzvGenCall& call, RzvGenRefusal* refusals, int count) {
    for (int i = 0; i < count; ++i) {
        if (refusals[i].param != RZV_GEN_READ) {
            refuse_passed_over(call, refusals[i]);
        }
    }
    raise_candidate_list(refusals, count);
}

template <typename Attempt, typename Result>
bool run_candidates(PyObject* self, RzvGenCall& call, const Attempt* attempts,
                    const RzvGenCandidate* candidates, int count, RzvGenRefusal* refusals,
                    Result* result) {
    call.mode = RzvGenCall::GROUP;
    for (int i = 0; i < count; ++i) {
        RzvGenRefusal& refusal = refusals[i];
        refusal.value = nullptr;
        refusal.param = RZV_GEN_READ;
        refusal.deferred = 0;
        call.refusal = &refusal;
        if (candidates != nullptr && passed_over_unread(call, candidates[i].signature)) {
            continue;
        }
        *result = attempts[i](self, call);
        if (refusal.value == nullptr && refusal.param == RZV_GEN_READ) {
            release_refusals(refusals, i);
            return true;
        }
        if (refusal.param == RZV_GEN_READ && ends_the_group(refusal.value)) {
            end_the_group(refusals, i, 0);
            return false;
        }
    }
    refuse_all(call, refusals, count);
    return false;
}

// What the converters that may wait find of the call's positional
// arguments, one bit per argument: read of the arguments' types, which
// their own code cannot change to or from another of these kinds (only
// layouts alike may be swapped by __class__), and read again after any
// attempt, which may run code.
struct ArgumentKinds {
    std::uint32_t ints;    // what RZV_GEN_P_INT takes: int, no bool
    std::uint32_t floats;  // RZV_GEN_P_FLOAT: float or int, no bool
    std::uint32_t bools;   // RZV_GEN_P_BOOL
};

inline ArgumentKinds kinds_of(const RzvGenCall& call) {
    std::uint32_t ints = 0;
    std::uint32_t floats = 0;
    std::uint32_t bools = 0;
    const int count = static_cast<int>(std::min<Py_ssize_t>(call.nargs, 32));
    for (int i = 0; i < count; ++i) {
        PyTypeObject* type = Py_TYPE(call.argv[i]);
        const std::uint32_t bit = std::uint32_t(1) << i;
        if (type == &PyLong_Type) {
            ints |= bit;
        } else if (type == &PyFloat_Type) {
            floats |= bit;
        } else if (type == &PyBool_Type) {
            bools |= bit;
        } else if (PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS)) {
            ints |= bit;  // bool cannot be subclassed
        } else if (PyType_IsSubtype(type, &PyFloat_Type)) {
            floats |= bit;
        }
    }
    return ArgumentKinds{ints, floats | ints, bools};
}

// The end of run_short_way when no candidate took the call: the records of
// those passed over for the call's shape are written, then every text made.
__attribute__((noinline)) void refuse_short_way(RzvGenCall& call, const RzvGenCandidate* candidates,
                                            int count, RzvGenRefusal* refusals,
                                            std::uint64_t shaped, std::uint64_t short_of) {
    for (int i = 0; i < count; ++i) {
        RzvGenRefusal& refusal = refusals[i];
        const std::uint64_t bit = std::uint64_t(1) << i;
        if ((shaped & bit) != 0) {
            refusal.value = nullptr;
            refusal.param = RZV_GEN_SHAPE;
            refusal.deferred = (short_of & bit) != 0 ? static_cast<int>(call.nargs) : 0;
            refusal.signature = candidates[i].signature;
        }
    }
    refuse_all(call, refusals, count);
}

// A candidate passed over for its argument `at`, refused by its converter:
// the record, as pass_over_short keeps it.
__attribute__((noinline)) void keep_refused(RzvGenRefusal& refusal, const RzvGenSignature& sig,
                                            int at, PyObject* arg) {
    refusal.value = nullptr;
    refusal.deferred = 0;
    keep_passed_over(refusal, sig, at, arg);
    if (refusal.param != RZV_GEN_READ) {
        refusal.deferred = at;
    }
}

// A group whose table tells its candidates' parameters, called with
// positional arguments alone: one pass over the candidates decides each
// one's turn as passed_over_unread and the reading would, without calling
// the attempts of those passed over, and tells the attempt it calls what
// it found.  A candidate passed over for the call's shape keeps nothing of
// the call but the number of its arguments, and that only when every
// candidate fails: its turn marks it (`shaped`, and `short_of` when it
// takes more parameters, whose conversions then wait), and its record is
// written with the others' texts.  The outcome is run_candidates'.
bool run_short_way(PyObject* self, RzvGenCall& call, const rzv_gen_attempt* attempts,
                   const RzvGenCandidate* candidates, int count, RzvGenRefusal* refusals,
                   PyObject** result) {
    static_assert(rzv_gen_max_candidates <= 64, "one bit per candidate");
    call.mode = RzvGenCall::GROUP;
    const Py_ssize_t nargs = call.nargs;
    // the arguments given, one bit each (a candidate that takes fewer
    // refuses the call's shape before reading any)
    const std::uint32_t given = nargs < 32 ? (std::uint32_t(1) << nargs) - 1 : ~std::uint32_t(0);
    // what the converters that may wait refuse of them, read when first
    // needed and again after any code ran
    ArgumentKinds kinds{0, 0, 0};
    bool known = false;
    bool kept = false;           // a record written holds a value
    std::uint64_t shaped = 0;    // passed over for the call's shape, no record yet
    std::uint64_t short_of = 0;  // ... after converting every argument
    // the test switch, read again after anything that may run code
    bool parser_only = rzv_gen_parser_only != 0;
    for (int i = 0; i < count; ++i) {
        const RzvGenCandidate& candidate = candidates[i];
        const Py_ssize_t params = candidate.signature.count;
        RzvGenCall::Found found = RzvGenCall::READ;
        if (parser_only) {
            found = RzvGenCall::JUDGE;
        } else if (nargs > params) {
            // too many for the candidate: the parser refuses the shape
            // before converting anything
            shaped |= std::uint64_t(1) << i;
            continue;
        } else if ((candidate.waiting & given) == given) {
            // each argument read by a converter that may wait: its type
            // tells the reading, which either refuses an argument (those
            // before it converted when the text is made), or refuses the
            // call's shape after converting them all, or takes them
            if (!known) {
                kinds = kinds_of(call);
                known = true;
            }
            const std::uint32_t refused = ((candidate.ints & ~kinds.ints) |
                                           (candidate.floats & ~kinds.floats) |
                                           (candidate.bools & ~kinds.bools)) &
                                          given;
            if (refused != 0) {
                const int at = __builtin_ctz(refused);
                keep_refused(refusals[i], candidate.signature, at, call.argv[at]);
                kept = true;
                known = false;  // the copy of a type's name may run code
                parser_only = rzv_gen_parser_only != 0;
                continue;
            }
            if (nargs < params) {
                shaped |= std::uint64_t(1) << i;
                short_of |= std::uint64_t(1) << i;
                continue;
            }
            found = RzvGenCall::CONVERT;
        }
        RzvGenRefusal& refusal = refusals[i];
        refusal.value = nullptr;
        refusal.param = RZV_GEN_READ;
        refusal.deferred = 0;
        call.refusal = &refusal;
        call.found = found;
        *result = attempts[i](self, call);
        call.found = RzvGenCall::JUDGE;
        if (refusal.param == RZV_GEN_READ) {
            if (refusal.value == nullptr) {
                if (kept) {
                    release_written(refusals, i, shaped);
                }
                return true;
            }
            if (ends_the_group(refusal.value)) {
                end_the_group(refusals, i, shaped);
                return false;
            }
        }
        kept = true;
        known = false;  // the attempt may have run code
        parser_only = rzv_gen_parser_only != 0;
    }
    refuse_short_way(call, candidates, count, refusals, shaped, short_of);
    return false;
}

}  // namespace

PyObject* rzv_gen_run_group(PyObject* self, RzvGenCall& call, const rzv_gen_attempt* attempts,
                            const RzvGenCandidate* candidates, int count) {
    RzvGenRefusal refusals[rzv_gen_max_candidates];
    PyObject* result = nullptr;
    const bool taken =
        call.nkw == 0
            ? run_short_way(self, call, attempts, candidates, count, refusals, &result)
            : run_candidates(self, call, attempts, candidates, count, refusals, &result);
    if (call.made_tuple || call.made_dict) {
        release_made(call);
    }
    return taken ? result : nullptr;
}

PyObject* rzv_gen_run_group(PyObject* self, RzvGenCall& call, const rzv_gen_attempt* attempts,
                            int count) {
    RzvGenRefusal refusals[rzv_gen_max_candidates];
    PyObject* result = nullptr;
    const bool taken = run_candidates(self, call, attempts, nullptr, count, refusals, &result);
    release_made(call);
    return taken ? result : nullptr;
}

int rzv_gen_run_ctor_group(PyObject* self, PyObject* args, PyObject* kwargs,
                           const rzv_gen_ctor_attempt* attempts, int count) {
    RzvGenHeldCall call(args, kwargs);
    RzvGenRefusal refusals[rzv_gen_max_candidates];
    int result = -1;
    const bool taken = run_candidates(self, call, attempts, nullptr, count, refusals, &result);
    release_made(call);
    return taken ? result : -1;
}
