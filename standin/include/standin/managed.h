/* The stand-in runtime under a real CLR: the plain C interface through which
 * the wrapper assembly in C# (coreclr/assembly/) drives the same
 * CLR-side behaviour that the stand-in platform runs on its own.
 *
 * On the real runtime the module binds the C# methods of the wrapper
 * assembly.  Each of them forwards to the native entry of the same class
 * and method registered here, so that both platforms answer alike.  A
 * method whose native work needs nothing of the CLR (the release of a
 * handle) is bound to a native entry in its place, which the assembly
 * names as the wrapper library binds it (standin_managed_direct_release).
 * What must be the real runtime's own is handed in as hooks when the C#
 * side attaches:
 *
 *   - every handle given out is a GC handle of a CLR object (the runtime
 *     keeps its objects under those handles);
 *   - an exception that a native entry throws is not reported to Python
 *     from native code: it is kept for the calling thread, and the C#
 *     method that called the entry takes it, throws it as a CLR exception
 *     of that class, catches it in its own handler and reports it;
 *   - texts built for the module are made System.Strings on their way;
 *   - the asynchronous tasks run on CLR threads.
 *
 * Every function here is exported from the stand-in runtime library
 * (libcoreclr.so of the stand-in platform) and may be called from any
 * thread.  Nothing here changes the stand-in platform while no hooks are
 * attached. */
#ifndef STANDIN_MANAGED_H
#define STANDIN_MANAGED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STANDIN_MANAGED_API __attribute__((visibility("default")))

typedef struct standin_managed_hooks {
    /* sizeof(standin_managed_hooks): a larger or smaller table is refused. */
    int32_t size;
    int32_t reserved;
    /* Makes `count` GC handles into `handles`, the i-th of a new CLR object
     * that stands for the slot `keys[i]` of the runtime's object table: 0,
     * or -1 with none made when the CLR is out of memory.  The runtime keeps
     * each for its slot for good and gives it out for every object the slot
     * holds, until that object's handle is released: none is ever freed. */
    int32_t (*new_gc_handles)(const uint64_t* keys, void** handles, int32_t count);
    /* Calls the module's text builder `builder` (a str, unraisable-str or
     * UTF-16 builder of the module: `void* (*)(const char16_t*, int)`)
     * with the units of a System.String made of `units`; returns what the
     * builder returns (null: the builder's Python exception is pending). */
    void* (*build_text)(void* builder, const uint16_t* units, int32_t count);
    /* Runs fn(context) on the calling thread, one the runtime started on a
     * stack of its own, which becomes a CLR thread for it: 0 once fn has
     * returned, or -1, fn not run, when the thread cannot become one. */
    int32_t (*run_clr_thread)(void (*fn)(void* context), void* context);
} standin_managed_hooks;

/* Attaches the C# side: from now on handles, exceptions, texts and task
 * threads go through the hooks.  0, or -1 for a table of the wrong size or
 * with a null hook, or when hooks are attached already (once a process). */
STANDIN_MANAGED_API int32_t standin_managed_attach(const standin_managed_hooks* hooks);

/* Whether the hooks are attached. */
STANDIN_MANAGED_API int32_t standin_managed_attached(void);

/* Loads the assembly file at `path` under the assembly name `assembly`
 * (its classes register as the stand-in loads them): 0, or the stand-in's
 * STANDIN_E_* code.  Loading an assembly loaded already answers 0. */
STANDIN_MANAGED_API int32_t standin_managed_load_assembly(const char* assembly, const char* path);

/* The native entry registered for (assembly, class, method), or null.  No
 * delegate-lookup record is made and no lookup fault applies: these are
 * the C# side's own bindings, not the module's. */
STANDIN_MANAGED_API void* standin_managed_find_method(const char* assembly, const char* type_name,
                                                      const char* method);

/* The number of threads that hold an exception not yet taken.  The C#
 * side reads it through this address after each native call and takes the
 * exception only when it is not zero. */
STANDIN_MANAGED_API volatile int32_t* standin_managed_pending_count(void);

/* Takes the calling thread's kept exception: 1 with its full type name and
 * message in UTF-16 (valid until the thread's next call of this function),
 * or 0 when the thread holds none. */
STANDIN_MANAGED_API int32_t standin_managed_take_exception(const uint16_t** type_name,
                                                           int32_t* type_length,
                                                           const uint16_t** message,
                                                           int32_t* message_length);

/* Reports an exception to Python as the stand-in does from its own
 * thunks: two Python strs of the full type name and the message through
 * the module's str builder, then the module's exception callback, which
 * consumes both and raises the Python exception.  1 when reported, 0 when
 * the callback or the builder was not handed over yet (the exception is
 * then lost, as on the stand-in).  The C# methods' handlers call it. */
STANDIN_MANAGED_API int32_t standin_managed_report_exception(const uint16_t* type_name,
                                                             int32_t type_length,
                                                             const uint16_t* message,
                                                             int32_t message_length);

/* A native entry that releases a handle as `free_instance` (the wrapper
 * assembly's ExchangeHost.FreeInstance) does, for the module to call in
 * place of that method's C# forwarder: a release needs nothing of the CLR
 * (a slot's GC handle stays with the slot), so the module's release need
 * not cross into it.  A release that fails reports its exception to Python
 * before it returns: the exception the entry kept for the thread, taken
 * and reported as standin_managed_take_exception and
 * standin_managed_report_exception do, with the full type name and message
 * that the C# method would have thrown and reported.  Null for a null
 * entry or one other than the entry given first. */
STANDIN_MANAGED_API void* standin_managed_direct_release(void* free_instance);

/* Every registered method: calls `each` once per (assembly, class, method)
 * with its signature, in the order of assembly, class and method names.
 * The signature is the result's letter, then one letter a parameter:
 *   v void   p pointer   b 8-bit unsigned (and bool)   c 8-bit signed
 *   h 16-bit signed   H 16-bit unsigned (and char16_t)
 *   i 32-bit signed   I 32-bit unsigned   l 64-bit signed   L 64-bit unsigned
 *   f float   d double
 * (an enumeration is its underlying type).  The build writes the C#
 * forwarders from this list. */
STANDIN_MANAGED_API void standin_managed_list_methods(
    void (*each)(const char* assembly, const char* type_name, const char* method,
                 const char* signature, void* context),
    void* context);

/* The streams of the C# side: a Python file object given to the CLR side as
 * a stream is a System.IO.Stream object of the C# side, whose operations
 * call the module's raw I/O callbacks (the RZV_TBL_RAWIO entries of
 * ruzuvud/stream_abi.h) as the stand-in's own stream over a Python file
 * does; the stand-in's stream object forwards each operation to it. */
enum {
    STANDIN_STREAM_CAN_READ = 0,   /* -> 1 or 0 */
    STANDIN_STREAM_CAN_SEEK = 1,
    STANDIN_STREAM_CAN_WRITE = 2,
    STANDIN_STREAM_LENGTH = 3,     /* -> the length */
    STANDIN_STREAM_POSITION = 4,   /* -> the position */
    STANDIN_STREAM_CLOSE = 5,
    STANDIN_STREAM_FLUSH = 6,
    STANDIN_STREAM_READ = 7,       /* buffer, a = count -> the count read */
    STANDIN_STREAM_READ_BYTE = 8,  /* -> the byte, or -1 at the end */
    STANDIN_STREAM_SEEK = 9,       /* a = offset, b = origin -> the position */
    STANDIN_STREAM_SET_LENGTH = 10, /* a = length, or b = 1: the position -> the length */
    STANDIN_STREAM_WRITE = 11,     /* buffer, a = count */
    STANDIN_STREAM_WRITE_BYTE = 12 /* a = the byte */
};

/* What an operation of a C# stream ended with. */
enum {
    STANDIN_STREAM_DONE = 0,
    /* a raw I/O callback failed: its Python exception is pending */
    STANDIN_STREAM_PYTHON_FAILED = 1,
    /* another CLR exception: its full type name and message were handed to
     * standin_managed_stream_failure on this thread */
    STANDIN_STREAM_CLR_FAILED = 2
};

typedef struct standin_managed_stream_hooks {
    /* sizeof(standin_managed_stream_hooks): a larger or smaller table is
     * refused. */
    int32_t size;
    int32_t reserved;
    /* A GC handle of a new C# stream over the Python file `file`, which it
     * holds (through the module's object table) when `hold` is 1 and else
     * borrows for the call; null when the CLR cannot make it. */
    void* (*new_stream)(void* file, int32_t hold);
    /* Runs operation `op` (STANDIN_STREAM_*) of the stream: a
     * STANDIN_STREAM_* outcome, with *result set when it is DONE.  Never
     * lets a CLR exception out. */
    int32_t (*call)(void* stream, int32_t op, void* buffer, int64_t a, int64_t b,
                    int64_t* result);
    /* Frees the stream's GC handle (once); a Python file it holds is
     * released now. */
    void (*free_stream)(void* stream);
    /* The streams' operations entered and left, and their GC handles not
     * freed yet. */
    void (*counts)(int64_t* entered, int64_t* left, int64_t* live);
    /* The full CLR type name of the stream in UTF-16 into `units` (at most
     * `capacity`): its length, or -1. */
    int32_t (*type_name)(void* stream, uint16_t* units, int32_t capacity);
} standin_managed_stream_hooks;

/* Attaches the C# side's streams, after standin_managed_attach: 0, or -1
 * for a table of the wrong size or with a null hook, or when they are
 * attached already (once a process). */
STANDIN_MANAGED_API int32_t standin_managed_attach_streams(const standin_managed_stream_hooks* hooks);

/* The attached stream hooks, or null. */
STANDIN_MANAGED_API const standin_managed_stream_hooks* standin_managed_streams(void);

/* The raw I/O callback `index` that the module handed over, or null. */
STANDIN_MANAGED_API void* standin_managed_rawio(int32_t index);

/* Adds (delta 1) or drops (delta -1) a reference to a Python object
 * through the module's object table; null is ignored. */
STANDIN_MANAGED_API void standin_managed_py_ref(void* obj, int32_t delta);

/* Keeps the CLR exception that ended a stream operation on the calling
 * thread, for the native side that asked for the operation. */
STANDIN_MANAGED_API void standin_managed_stream_failure(const uint16_t* type_name,
                                                        int32_t type_length,
                                                        const uint16_t* message,
                                                        int32_t message_length);

/* Takes what standin_managed_stream_failure kept on this thread (the
 * units stay valid until the thread's next call): 1, or 0 when none. */
STANDIN_MANAGED_API int32_t standin_managed_take_stream_failure(const uint16_t** type_name,
                                                                int32_t* type_length,
                                                                const uint16_t** message,
                                                                int32_t* message_length);
/* ---- typed-argument readers ------------------------------------------- */

/* One typed argument to read: a Python list or sequence given for a typed
 * array or list parameter, read element by element through the module's
 * typed element reader `reader`:
 *   list readers      int32_t (*)(obj, index, target)
 *   sequence readers  int32_t (*)(obj, index, void** item, target)
 * and the byte-array readers with (view, info) in place of `target`
 * (`target` the buffer view, `info` the PyBytesArg).  A status other than 0
 * ends the read (the reader's Python exception is pending). */
typedef struct standin_managed_read {
    void* reader;
    void* object;
    int32_t first;        /* the index of the first element to read */
    int32_t count;        /* how many to read, from `first` on */
    int32_t sequence;     /* 1: a sequence reader */
    int32_t bytes;        /* 1: a byte-array reader */
    int32_t target_size;  /* the size of one target */
    void* target;         /* `take` null: `count` targets in a row; else one */
    void* info;
    /* `take` null: the element of index first + k is read into the k-th
     * target and its sequence item (when not null) released at once
     * through `release_item`.  Else, after each read, take(context, index,
     * status, item) converts the element (its target) and releases what
     * the read holds; not 0 ends the read. */
    void (*release_item)(void* item);
    int32_t (*take)(void* context, int32_t index, int32_t status, void* item);
    void* context;
} standin_managed_read;

typedef struct standin_managed_reader_hooks {
    /* sizeof(standin_managed_reader_hooks): a larger or smaller table is
     * refused. */
    int32_t size;
    int32_t reserved;
    /* Reads `count` elements of the argument from `first` on: the number
     * read (and taken) before a read or a take ended it, `count` when none
     * did; -1 when the CLR side itself failed. */
    int32_t (*read_elements)(const standin_managed_read* read);
    /* The count of elements read so far by the CLR side. */
    int64_t (*elements_read)(void);
} standin_managed_reader_hooks;

/* Attaches the CLR side's reading of typed arguments: from now on the
 * runtime hands each list or sequence it reads through a typed element
 * reader to `read_elements`.  0, or -1 for a table of the wrong size or
 * with a null hook, or when attached already (once a process). */
STANDIN_MANAGED_API int32_t standin_managed_attach_readers(const standin_managed_reader_hooks* hooks);

#ifdef __cplusplus
}
#endif

#endif /* STANDIN_MANAGED_H */
