// The two service classes the module binds at start-up:
// ExchangeHost (the callbacks handed over, type names, handles) and
// ObjectHost (System.Object's services for every wrapper).  "Stc" methods
// take the handle of a boxed value and refuse a reference object.
using System;
using System.Runtime.InteropServices;

namespace Quarel.WrpGen.Interop {

public static class ExchangeHost {
    public static IntPtr GetTypeName(IntPtr handle) {
        try {
            return Native.U16(Handles.Target(handle).GetType().FullName);
        } catch (Exception e) {
            Errors.Report(e);
            return IntPtr.Zero;
        }
    }

    public static void SetExceptionCallback(IntPtr callback) {
        try {
            Native.Exception = Native.Callback<ExceptionCallback>(callback);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetCatchAndClearErrorCallback(IntPtr callback) {
        try {
            Native.CatchAndClear = Native.Callback<CatchAndClearCallback>(callback);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetU16StrBuilderCallback(IntPtr callback) {
        try {
            Native.U16Builder = Native.Callback<Utf16BuilderCallback>(callback);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetPyStrBuilderCallback(IntPtr callback) {
        try {
            Native.StrBuilder = Native.Callback<Utf16BuilderCallback>(callback);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetPyUnraisableStrBuilderCallback(IntPtr callback) {
        try {
            Native.UnraisableStrBuilder = Native.Callback<Utf16BuilderCallback>(callback);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetPyBytesBuilderCallback(IntPtr callback) {
        try {
            Native.BytesBuilder = Native.Callback<BytesBuilderCallback>(callback);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetPyObjApiCallbacks(IntPtr table) {
        try {
            IntPtr[] entries = Native.Tables(table, 3, "callbacks");
            Native.GetNone = Native.Callback<GetNoneCallback>(entries[0]);
            Native.XIncRef = Native.Callback<XRefCallback>(entries[1]);
            Native.XDecRef = Native.Callback<XRefCallback>(entries[2]);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetPyStaticCallbacks(IntPtr tables) {
        try {
            Native.StaticTables = Native.Tables(tables, Native.StaticTableCount, "tables");
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    public static void SetPyGenericCallbacks(IntPtr tables) {
        try {
            Native.GenericTables = Native.Tables(tables, Native.GenericTableCount, "tables");
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    // No argument record of the module is ever left pending here.
    public static void FreePendingArgs(IntPtr args, int count) {
    }

    public static void FreeInstance(IntPtr handle) {
        try {
            Handles.Free(handle);
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    // The CLR side needs everything before it can serve calls.
    public static void InitServices() {
        try {
            string missing = null;
            if (Native.Exception == null) {
                missing = "the exception callback";
            } else if (Native.CatchAndClear == null) {
                missing = "the catch-and-clear callback";
            } else if (Native.U16Builder == null) {
                missing = "the UTF-16 builder";
            } else if (Native.StrBuilder == null) {
                missing = "the str builder";
            } else if (Native.UnraisableStrBuilder == null) {
                missing = "the unraisable-str builder";
            } else if (Native.BytesBuilder == null) {
                missing = "the bytes builder";
            } else if (Native.GetNone == null) {
                missing = "the Python object table";
            } else if (Native.StaticTables == null) {
                missing = "the static callback tables";
            } else if (Native.GenericTables == null) {
                missing = "the typed callback tables";
            }
            if (missing != null) {
                throw new InvalidOperationException(missing +
                                                    " was not handed over before InitServices");
            }
        } catch (Exception e) {
            Errors.Report(e);
        }
    }

    // A new handle to a copy of the boxed value.
    public static IntPtr BoxStcTarget(IntPtr handle) {
        try {
            return Handles.New(Values.Copy(Errors.RequireValue(Handles.Target(handle))));
        } catch (Exception e) {
            Errors.Report(e);
            return IntPtr.Zero;
        }
    }
}

public static class ObjectHost {
    static int ToStringOf(object target, IntPtr output) {
        Errors.NotNull(output, "out pointer");
        Marshal.WriteIntPtr(output, IntPtr.Zero);
        string text = target.ToString();
        if (text == null) {
            return 0;
        }
        IntPtr str = Native.PyStr(text);
        if (str == IntPtr.Zero) {
            return 0;  // the builder's Python exception is pending
        }
        Marshal.WriteIntPtr(output, str);
        return 1;
    }

    public static int ToStringOfObj(IntPtr handle, IntPtr output) {
        try {
            return ToStringOf(Handles.Target(handle), output);
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static int ToStringOfStc(IntPtr handle, IntPtr output) {
        try {
            return ToStringOf(Errors.RequireValue(Handles.Target(handle)), output);
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static int GetHashOfObj(IntPtr handle) {
        try {
            return Handles.Target(handle).GetHashCode();
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static int GetHashOfStc(IntPtr handle) {
        try {
            return Errors.RequireValue(Handles.Target(handle)).GetHashCode();
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static byte IsEqualsOfObj(IntPtr handle, IntPtr other) {
        try {
            return Handles.Target(handle).Equals(Records.Object(other)) ? (byte)1 : (byte)0;
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static byte IsEqualsOfStc(IntPtr handle, IntPtr other) {
        try {
            object self = Errors.RequireValue(Handles.Target(handle));
            return self.Equals(Records.Object(other)) ? (byte)1 : (byte)0;
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    // Is the object an instance of the type that the System.Type record names?
    public static byte IsTypeOf(IntPtr handle, IntPtr type) {
        try {
            object self = Handles.Target(handle);
            object described = Records.Object(type);
            if (described == null) {
                throw new ArgumentNullException("type", "the type is null");
            }
            Type t = described as Type;
            if (t == null) {
                throw new ArgumentException("'" + described.GetType().FullName +
                                            "' is not a System.Type");
            }
            return t.IsInstanceOfType(self) ? (byte)1 : (byte)0;
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static int GetTypeName(IntPtr record, IntPtr output) {
        try {
            Errors.NotNull(output, "out pointer");
            Marshal.WriteIntPtr(output, IntPtr.Zero);
            object target = Records.Object(record);
            if (target == null) {
                throw new NullReferenceException("the object is null");
            }
            Marshal.WriteIntPtr(output, Native.U16(target.GetType().FullName));
            return 1;
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    static int TypeOf(object target, IntPtr output) {
        Errors.NotNull(output, "out pointer");
        return Casts.TypeOf(target.GetType(), output);
    }

    public static int GetObjType(IntPtr handle, IntPtr output) {
        try {
            return TypeOf(Handles.Target(handle), output);
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static int GetStcType(IntPtr handle, IntPtr output) {
        try {
            return TypeOf(Errors.RequireValue(Handles.Target(handle)), output);
        } catch (Exception e) {
            Errors.Report(e);
            return 0;
        }
    }

    public static void Dispose(IntPtr handle) {
        try {
            IDisposable disposable = Handles.Target(handle) as IDisposable;
            if (disposable != null) {
                disposable.Dispose();
            }
        } catch (Exception e) {
            Errors.Report(e);
        }
    }
}

}  // namespace Quarel.WrpGen.Interop
