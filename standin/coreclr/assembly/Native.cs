// What the CLR side of the wrapper assembly holds of the module: the
// callbacks it hands over at start-up, the GC handles it is given, and the
// report of an exception back to Python.
//
// Every method that the module binds is a static method that catches every
// exception: nothing may leave a reverse P/Invoke thunk.  It reports the
// exception through the module's exception callback, with the exception's
// runtime type name and message, and returns its type's default.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Quarel.WrpGen.Interop {

[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
public delegate void ExceptionCallback(IntPtr first, IntPtr second);
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
public delegate int CatchAndClearCallback(out IntPtr text, IntPtr view);
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
public delegate IntPtr Utf16BuilderCallback(IntPtr data, int count);
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
public delegate IntPtr BytesBuilderCallback(IntPtr data, int length);
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
public delegate IntPtr GetNoneCallback();
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
public delegate void XRefCallback(IntPtr obj);

// The module's callbacks, as ExchangeHost's Set* methods hand them over.
public static class Native {
    public const int StaticTableCount = 9;
    public const int GenericTableCount = 117;

    public static ExceptionCallback Exception;
    public static CatchAndClearCallback CatchAndClear;
    public static Utf16BuilderCallback U16Builder;
    public static Utf16BuilderCallback StrBuilder;
    public static Utf16BuilderCallback UnraisableStrBuilder;
    public static BytesBuilderCallback BytesBuilder;
    public static GetNoneCallback GetNone;
    public static XRefCallback XIncRef;
    public static XRefCallback XDecRef;
    public static IntPtr[] StaticTables;
    public static IntPtr[] GenericTables;

    public static T Callback<T>(IntPtr pointer) where T : class {
        if (pointer == IntPtr.Zero) {
            return null;
        }
        return (T)(object)Marshal.GetDelegateForFunctionPointer(pointer, typeof(T));
    }

    public static IntPtr[] Tables(IntPtr tables, int count, string name) {
        if (tables == IntPtr.Zero) {
            throw new ArgumentNullException(name);
        }
        IntPtr[] copy = new IntPtr[count];
        Marshal.Copy(tables, copy, 0, count);
        return copy;
    }

    // A new Python str of the text (null when the builder failed: its
    // Python exception is pending).
    public static unsafe IntPtr PyStr(string text) {
        if (StrBuilder == null) {
            throw new InvalidOperationException("the str builder was not handed over");
        }
        fixed (char* p = text) {
            return StrBuilder((IntPtr)p, text.Length);
        }
    }

    // A new UTF-16 string object of the module's, which the module deletes.
    public static unsafe IntPtr U16(string text) {
        if (U16Builder == null) {
            throw new InvalidOperationException("the UTF-16 builder was not handed over");
        }
        fixed (char* p = text) {
            return U16Builder((IntPtr)p, text.Length);
        }
    }
}

// The GC handles given to the module.  Each is a normal GC handle of the
// object; FreeInstance frees it.  The count of live ones is for the tests.
public static class Handles {
    static int s_live;

    public static int Live { get { return Volatile.Read(ref s_live); } }

    public static IntPtr New(object target) {
        if (target == null) {
            return IntPtr.Zero;
        }
        IntPtr handle = GCHandle.ToIntPtr(GCHandle.Alloc(target));
        Interlocked.Increment(ref s_live);
        return handle;
    }

    public static object Target(IntPtr handle) {
        if (handle == IntPtr.Zero) {
            throw new ArgumentNullException("handle", "the object handle is null");
        }
        return GCHandle.FromIntPtr(handle).Target;
    }

    public static void Free(IntPtr handle) {
        if (handle == IntPtr.Zero) {
            return;
        }
        GCHandle.FromIntPtr(handle).Free();
        Interlocked.Decrement(ref s_live);
    }
}

// Handle records (VariantArg): kind, a second word, the value.
public static class Records {
    public const int RefObject = 0;
    public const int Value = 1;

    public static int Kind(IntPtr record) {
        return Marshal.ReadInt32(record, 0);
    }

    public static IntPtr Pointer(IntPtr record) {
        return Marshal.ReadIntPtr(record, 8);
    }

    // The object of a record of kind 0 or 1; null for kind 0 with no handle.
    public static object Object(IntPtr record) {
        if (record == IntPtr.Zero) {
            throw new ArgumentNullException("record", "the argument record is null");
        }
        int kind = Kind(record);
        if (kind != RefObject && kind != Value) {
            throw new NotSupportedException("argument records of kind " + kind +
                                            " are not supported here");
        }
        IntPtr handle = Pointer(record);
        if (handle == IntPtr.Zero) {
            if (kind == Value) {
                throw new ArgumentNullException("record", "a boxed value record is null");
            }
            return null;
        }
        object target = Handles.Target(handle);
        if (kind == Value) {
            Errors.RequireValue(target);
        }
        return target;
    }
}

public static class Errors {
    // Reports the exception to Python; never throws.
    public static void Report(Exception e) {
        try {
            ExceptionCallback callback = Native.Exception;
            if (callback == null || Native.StrBuilder == null) {
                return;
            }
            // the callback consumes both; it raises the Python exception
            IntPtr first = Native.PyStr(e.GetType().FullName);
            IntPtr second = Native.PyStr(e.Message ?? "");
            callback(first, second);
        } catch {
            // an exception that cannot even be reported is lost
        }
    }

    public static object RequireValue(object target) {
        if (target == null || !target.GetType().IsValueType) {
            throw new ArgumentException("'" + (target == null ? "null" : target.GetType().FullName) +
                                        "' is not a value type");
        }
        return target;
    }

    public static void NotNull(IntPtr pointer, string what) {
        if (pointer == IntPtr.Zero) {
            throw new ArgumentNullException(what, "the " + what + " is null");
        }
    }
}

}  // namespace Quarel.WrpGen.Interop
