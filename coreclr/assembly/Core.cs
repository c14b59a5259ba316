// The CLR side of the wrapper assembly on the real runtime: what every
// generated forwarder uses.  The behaviour itself is the stand-in's native
// CLR side (its runtime and ELF assembly, loaded from native/ beside this
// assembly); what must be the real runtime's own goes to it as hooks:
// GC handles, System.Strings for the texts built for Python, CLR threads for
// the asynchronous tasks.
//
// Core starts the native side on first use.  A forwarder calls the native
// entry, then looks at the pending count; when it is not zero the entry kept
// an exception for the thread, which Raise makes a real CLR exception of
// that full type name and reports through Errors.Report.  The forwarder's
// own handler reports what it catches the same way: nothing leaves a method
// that the module binds.
using System;
using System.Collections.Concurrent;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Quarel.WrpGen.Interop {

// The CLR object that a GC handle given to the module stands for: the slot
// of the native runtime's object table whose objects it is given out for.
public sealed class NativeObject {
    public readonly ulong Key;

    public NativeObject(ulong key) {
        Key = key;
    }

    public override string ToString() {
        return "NativeObject " + Key;
    }
}

// The stand-in runtime library, loaded once through native/libstandin-clr.so
// beside this assembly, so that it is the one instance the test controls
// link too; an installation, which holds no links, has the one file by the
// name the test controls link, native/libcoreclr.so.
static class Library {
    const int RTLD_NOW = 2;
    const int RTLD_LOCAL = 0;

    [DllImport("libdl.so.2")]
    static extern IntPtr dlopen(string file, int mode);
    [DllImport("libdl.so.2")]
    static extern IntPtr dlsym(IntPtr handle, string name);
    [DllImport("libdl.so.2")]
    static extern IntPtr dlerror();

    public static readonly string Folder =
        Path.Combine(Path.GetDirectoryName(typeof(Library).Assembly.Location), "native");
    static readonly IntPtr s_handle = Open(RuntimeFile());

    static string RuntimeFile() {
        string linked = Path.Combine(Folder, "libstandin-clr.so");
        string installed = Path.Combine(Folder, "libcoreclr.so");
        return !File.Exists(linked) && File.Exists(installed) ? installed : linked;
    }

    static string Text(IntPtr reason) {
        return reason == IntPtr.Zero ? "no reason given" : Marshal.PtrToStringAnsi(reason);
    }

    static IntPtr Open(string path) {
        // bound before dlopen, and read at once: the runtime's own look-ups
        // (of dlerror, or for code it compiles) clear the reason dlopen leaves
        dlerror();
        IntPtr handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == IntPtr.Zero) {
            // the runtime's own look-ups may have cleared the reason already
            string reason = File.Exists(path) ? Text(dlerror()) : "no such file";
            throw new DllNotFoundException("cannot load the stand-in runtime '" + path + "': " +
                                           reason);
        }
        return handle;
    }

    public static IntPtr Address(string name) {
        dlerror();
        IntPtr address = dlsym(s_handle, name);
        if (address == IntPtr.Zero) {
            string reason = Text(dlerror());
            throw new EntryPointNotFoundException("the stand-in runtime has no '" + name + "': " +
                                                  reason);
        }
        return address;
    }

    public static T Function<T>(string name) where T : class {
        return (T)(object)Marshal.GetDelegateForFunctionPointer(Address(name), typeof(T));
    }
}

// The hooks' table (standin_managed_hooks).
[StructLayout(LayoutKind.Sequential)]
struct HookTable {
    public int Size;
    public int Reserved;
    public IntPtr NewGcHandles;
    public IntPtr BuildText;
    public IntPtr RunClrThread;
}

public static unsafe class Core {
    public const string AssemblyName = "WrpInterop.Quarel.Ruzuvud";

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int NewGcHandlesFn(ulong* keys, IntPtr* handles, int count);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr BuildTextFn(IntPtr builder, IntPtr units, int count);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int RunClrThreadFn(IntPtr fn, IntPtr context);
    // the module's text builders and the native side's thread functions
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr TextBuilderFn(IntPtr units, int count);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void ThreadFn(IntPtr context);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int AttachFn(IntPtr hooks);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int LoadAssemblyFn(string assembly, string path);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr FindMethodFn(string assembly, string typeName, string method);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr PendingCountFn();
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int TakeExceptionFn(out IntPtr typeName, out int typeLength, out IntPtr message,
                                 out int messageLength);

    // The hooks, kept here so that they are never collected.
    static readonly NewGcHandlesFn s_newGcHandles = NewGcHandles;
    static readonly BuildTextFn s_buildText = BuildText;
    static readonly RunClrThreadFn s_runClrThread = RunClrThread;

    static readonly FindMethodFn s_findMethod;
    static readonly TakeExceptionFn s_takeException;
    static readonly ConcurrentDictionary<IntPtr, TextBuilderFn> s_builders =
        new ConcurrentDictionary<IntPtr, TextBuilderFn>();

    // The number of threads holding an exception not taken yet: read after
    // every native call.
    public static readonly int* Pending;

    static Core() {
        s_findMethod = Library.Function<FindMethodFn>("standin_managed_find_method");
        s_takeException = Library.Function<TakeExceptionFn>("standin_managed_take_exception");
        Pending = (int*)Library.Function<PendingCountFn>("standin_managed_pending_count")();
        AttachFn attach = Library.Function<AttachFn>("standin_managed_attach");
        LoadAssemblyFn load = Library.Function<LoadAssemblyFn>("standin_managed_load_assembly");

        // the table stays where the native side may keep it
        HookTable* table = (HookTable*)Marshal.AllocHGlobal(sizeof(HookTable));
        table->Size = sizeof(HookTable);
        table->Reserved = 0;
        table->NewGcHandles = Marshal.GetFunctionPointerForDelegate(s_newGcHandles);
        table->BuildText = Marshal.GetFunctionPointerForDelegate(s_buildText);
        table->RunClrThread = Marshal.GetFunctionPointerForDelegate(s_runClrThread);
        if (attach((IntPtr)table) != 0) {
            throw new InvalidOperationException("the stand-in runtime refused the hooks of the " +
                                                "C# side");
        }
        Streams.Attach();
        Readers.Attach();
        string path = Path.Combine(Library.Folder, AssemblyName + ".so");
        int code = load(AssemblyName, path);
        if (code != 0) {
            throw new FileLoadException("the stand-in runtime cannot load the assembly '" + path +
                                        "' (" + code + ")");
        }
        // The way of an exception loads what it needs of the framework now,
        // while the runtime's folder can be read: a process that gives up
        // its rights after start-up (a server leaving root) still gets its
        // exceptions, where they would otherwise fail to be made.
        Exceptions.Make(typeof(ArgumentException).FullName, "");
        // The runtime's first exception thrown makes what its unwinding needs
        // for good (its unwinder's pipe, with which it tests the memory it
        // reads) and ends the process when it cannot: thrown here, while a
        // descriptor is surely free, an exception thrown later (a Python
        // stream's failed read, which the stream throws) arrives with none
        // left.
        try {
            throw new InvalidOperationException();
        } catch (InvalidOperationException) {
        }
        // A hook is compiled at its first call, before its own handler can
        // catch anything, and its compilation loads the framework's
        // assemblies of the types it uses: with no descriptor left, or the
        // runtime's folder no longer readable, such a load at the first
        // task's start failed in the native side's call and ended the
        // process.  The thread class's are loaded now, and the hook that a
        // task's thread enters is compiled where the runtime compiles ahead.
        RuntimeHelpers.RunClassConstructor(typeof(Thread).TypeHandle);
        RuntimeHelpers.RunClassConstructor(typeof(ThreadStart).TypeHandle);
        RuntimeHelpers.PrepareMethod(typeof(Core).GetMethod(
            "RunClrThread", BindingFlags.NonPublic | BindingFlags.Static).MethodHandle);
    }

    // The native entries of a class's methods, in the order of `methods`;
    // a method the native side does not have fails the class's binding.
    public static IntPtr[] Bind(string assembly, string typeName, string[] methods) {
        IntPtr[] entries = new IntPtr[methods.Length];
        for (int i = 0; i < methods.Length; i++) {
            entries[i] = s_findMethod(assembly, typeName, methods[i]);
            if (entries[i] == IntPtr.Zero) {
                throw new MissingMethodException("the stand-in runtime has no method '" + methods[i] +
                                                 "' of '" + typeName + "' (Assembly=" + assembly + ")");
            }
        }
        return entries;
    }

    // A delegate of the type `signature` that calls the native entry with an
    // unmanaged cdecl calli of its address, from a method emitted for the
    // entry.  Such a call is a plain P/Invoke transition: a delegate made by
    // GetDelegateForFunctionPointer goes through the runtime's stub for
    // marshalled delegates, which costs about twice as much a call.  The
    // signature's types are blittable (the forwarders' letters), so nothing
    // is marshalled either way.  The emitted method takes a first argument
    // that it ignores, over which the delegate is closed (null): a call of a
    // delegate closed over its first argument goes straight to the method,
    // where an open delegate of a static method goes through the runtime's
    // thunk that shifts every argument into place.
    public static Delegate Entry(IntPtr entry, Type signature) {
        ParameterInfo[] parameters = signature.GetMethod("Invoke").GetParameters();
        Type result = signature.GetMethod("Invoke").ReturnType;
        Type[] types = new Type[parameters.Length];
        Type[] closed = new Type[parameters.Length + 1];
        closed[0] = typeof(object);
        for (int i = 0; i < types.Length; i++) {
            types[i] = parameters[i].ParameterType;
            closed[i + 1] = types[i];
        }
        DynamicMethod method = new DynamicMethod("entry", result, closed, typeof(Core).Module,
                                                 true);
        SignatureHelper call = SignatureHelper.GetMethodSigHelper(CallingConvention.Cdecl, result);
        call.AddArguments(types, null, null);
        ILGenerator il = method.GetILGenerator();
        for (int i = 0; i < types.Length; i++) {
            il.Emit(OpCodes.Ldarg, (short)(i + 1));
        }
        if (IntPtr.Size == 8) {
            il.Emit(OpCodes.Ldc_I8, entry.ToInt64());
        } else {
            il.Emit(OpCodes.Ldc_I4, entry.ToInt32());
        }
        il.Emit(OpCodes.Conv_I);
        il.Emit(OpCodes.Calli, call);
        il.Emit(OpCodes.Ret);
        return method.CreateDelegate(signature, null);
    }

    // Makes the exception that the calling thread's native call kept a CLR
    // exception of its full type name and reports it, as the forwarder's own
    // handler reports what it catches; nothing when the thread holds none
    // (another thread's is pending).  It is not thrown: a throw and its catch
    // in the same forwarder cost the runtime two passes of its unwinder,
    // about 25 us, most of a refused call's time (bench/platform_ratios.py).
    public static void Raise() {
        IntPtr type, message;
        int typeLength, messageLength;
        if (s_takeException(out type, out typeLength, out message, out messageLength) == 0) {
            return;
        }
        string typeName = new string((char*)type, 0, typeLength);
        string text = new string((char*)message, 0, messageLength);
        Exception made = Exceptions.Make(typeName, text);
        if (made == null) {
            // no CLR exception has that name: the texts are reported as taken
            Errors.Report(typeName, text);
            return;
        }
        Errors.Report(made);
    }

    // ---- the hooks: none of them lets an exception out ----

    // The GC handles of a chunk of the native table's slots, which it keeps
    // for good: all of them, or none.
    static int NewGcHandles(ulong* keys, IntPtr* handles, int count) {
        int made = 0;
        try {
            for (; made < count; made++) {
                handles[made] = GCHandle.ToIntPtr(GCHandle.Alloc(new NativeObject(keys[made])));
            }
            return 0;
        } catch {
            while (made > 0) {
                GCHandle.FromIntPtr(handles[--made]).Free();
            }
            return -1;
        }
    }

    static TextBuilderFn Builder(IntPtr builder) {
        TextBuilderFn fn;
        if (!s_builders.TryGetValue(builder, out fn)) {
            fn = (TextBuilderFn)Marshal.GetDelegateForFunctionPointer(builder, typeof(TextBuilderFn));
            s_builders.TryAdd(builder, fn);
        }
        return fn;
    }

    static IntPtr BuildText(IntPtr builder, IntPtr units, int count) {
        try {
            string text = count == 0 ? "" : new string((char*)units, 0, count);
            fixed (char* chars = text) {
                return Builder(builder)((IntPtr)chars, text.Length);
            }
        } catch {
            return IntPtr.Zero;
        }
    }

    // The native side's thread, started on a stack of its own (a fork
    // child's runtime walks its frames there, where no new thread of the
    // child's overwrites them), is a CLR thread from its entry here on, a
    // background one, as every thread that enters the CLR from native code
    // is: runs fn(context) on it.
    static int RunClrThread(IntPtr fn, IntPtr context) {
        ThreadFn run;
        try {
            run = (ThreadFn)Marshal.GetDelegateForFunctionPointer(fn, typeof(ThreadFn));
        } catch {
            return -1;
        }
        run(context);
        return 0;
    }
}

// The native entries that the module may call in place of a forwarder, for
// the methods whose native work needs nothing of the CLR: the wrapper
// library asks Entry as it binds each method (coreclr_wrap_create_delegate)
// and gives the module the entry it names instead of the method.  The one
// such method is the release of a handle (ExchangeHost.FreeInstance): the
// GC handle of a slot stays with the slot, so a release crosses nothing
// into the CLR, and its failure reaches Python with the same type name and
// message as the forwarder's CLR exception would.
public static class Direct {
    const string ExchangeHost = "Quarel.WrpGen.Interop.ExchangeHost";
    const string FreeInstance = "FreeInstance";

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr DirectReleaseFn(IntPtr freeInstance);

    // The entry (UTF-8 names of the class and method), or zero: the method's
    // forwarder serves.  Never throws.
    public static IntPtr Entry(IntPtr typeName, IntPtr method) {
        try {
            if (Marshal.PtrToStringAnsi(typeName) != ExchangeHost ||
                Marshal.PtrToStringAnsi(method) != FreeInstance) {
                return IntPtr.Zero;
            }
            IntPtr entry = Core.Bind(Core.AssemblyName, ExchangeHost, new string[] {FreeInstance})[0];
            return Library.Function<DirectReleaseFn>("standin_managed_direct_release")(entry);
        } catch {
            return IntPtr.Zero;
        }
    }
}

// The CLR exceptions that Raise makes: the type of that full name from the
// core library or a loaded assembly when its (string, Exception) constructor
// gives the same message; else a type of exactly that name, deriving from
// System.Exception, defined once a name.
static class Exceptions {
    static readonly Type[] s_messageAndInner = new Type[] {typeof(string), typeof(Exception)};
    static readonly ConcurrentDictionary<string, ConstructorInfo> s_found =
        new ConcurrentDictionary<string, ConstructorInfo>();
    static readonly ConcurrentDictionary<string, Type> s_made = new ConcurrentDictionary<string, Type>();
    static readonly object s_lock = new object();
    static ModuleBuilder s_module;

    public static Exception Make(string typeName, string message) {
        ConstructorInfo found = s_found.GetOrAdd(typeName, Find);
        if (found != null) {
            try {
                Exception e = (Exception)found.Invoke(new object[] {message, null});
                if (e.Message == message) {
                    return e;
                }
            } catch {
                // its constructor refuses the message: the defined type serves
            }
        }
        Type made = s_made.GetOrAdd(typeName, Define);
        if (made == null) {
            return null;
        }
        return (Exception)Activator.CreateInstance(made, message);
    }

    // The (string, Exception) constructor of the exception type so named.
    static ConstructorInfo Usable(Type type, string typeName) {
        if (type == null || type.FullName != typeName || type.IsAbstract ||
            type.ContainsGenericParameters || !typeof(Exception).IsAssignableFrom(type)) {
            return null;
        }
        return type.GetConstructor(s_messageAndInner);
    }

    static ConstructorInfo Find(string typeName) {
        try {
            ConstructorInfo found = Usable(Type.GetType(typeName, false), typeName);
            if (found != null) {
                return found;
            }
        } catch {
            // a name the type parser refuses is no loaded type's
        }
        foreach (Assembly assembly in AppDomain.CurrentDomain.GetAssemblies()) {
            if (assembly.IsDynamic) {
                continue;
            }
            try {
                ConstructorInfo found = Usable(assembly.GetType(typeName, false), typeName);
                if (found != null) {
                    return found;
                }
            } catch {
            }
        }
        return null;
    }

    static Type Define(string typeName) {
        lock (s_lock) {
            try {
                if (s_module == null) {
                    AssemblyName name = new AssemblyName("Quarel.WrpGen.Exceptions");
                    AssemblyBuilder assembly =
                        AssemblyBuilder.DefineDynamicAssembly(name, AssemblyBuilderAccess.Run);
                    s_module = assembly.DefineDynamicModule(name.Name);
                }
                TypeBuilder builder = s_module.DefineType(typeName, TypeAttributes.Public |
                                                          TypeAttributes.Class, typeof(Exception));
                ConstructorBuilder ctor = builder.DefineConstructor(
                    MethodAttributes.Public, CallingConventions.Standard, new Type[] {typeof(string)});
                ILGenerator il = ctor.GetILGenerator();
                il.Emit(OpCodes.Ldarg_0);
                il.Emit(OpCodes.Ldarg_1);
                il.Emit(OpCodes.Call, typeof(Exception).GetConstructor(new Type[] {typeof(string)}));
                il.Emit(OpCodes.Ret);
                Type type = builder.CreateTypeInfo().AsType();
                return type.FullName == typeName ? type : null;
            } catch {
                return null;
            }
        }
    }
}

// The report of an exception to Python: through the native side, or, when
// the native side cannot be loaded or cannot report (no native/ beside this
// assembly, or one without the stand-in's assembly), with the module's own
// exception callback and str builder, which the exchange host's forwarders
// keep here as they hand them over.  Without either the
// module would see a call that did nothing as one that answered.
public static unsafe class Errors {
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int ReportFn(char* typeName, int typeLength, char* message, int messageLength);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr StrBuilderFn(char* units, int count);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void ExceptionFn(IntPtr typeName, IntPtr message);

    static readonly ReportFn s_report = NativeReport();
    static IntPtr s_exceptionCallback;
    static IntPtr s_strBuilder;

    static ReportFn NativeReport() {
        try {
            return Library.Function<ReportFn>("standin_managed_report_exception");
        } catch {
            return null;  // the native side is not there: the module's callbacks serve
        }
    }

    public static void KeepExceptionCallback(IntPtr callback) {
        Volatile.Write(ref s_exceptionCallback, callback);
    }

    public static void KeepStrBuilder(IntPtr builder) {
        Volatile.Write(ref s_strBuilder, builder);
    }

    // Reports the exception to Python; never throws.  A type initializer's
    // failure names its first cause that is not another type initializer's
    // failure, which its own message does not.
    public static void Report(Exception e) {
        try {
            string message = e.Message ?? "";
            Exception cause = e;
            while (cause is TypeInitializationException && cause.InnerException != null) {
                cause = cause.InnerException;
            }
            if (cause != e) {
                message += " (" + cause.GetType().FullName + ": " + cause.Message + ")";
            }
            Report(e.GetType().FullName, message);
        } catch {
            // an exception that cannot even be reported is lost
        }
    }

    public static void Report(string typeName, string message) {
        try {
            fixed (char* type = typeName) {
                fixed (char* text = message) {
                    // the native side reports nothing before the module's
                    // callbacks reach it, which they do not when it cannot
                    // load its assembly
                    if (s_report == null || s_report(type, typeName.Length, text, message.Length) == 0) {
                        ReportDirectly(type, typeName.Length, text, message.Length);
                    }
                }
            }
        } catch {
            // the exception is lost
        }
    }

    static void ReportDirectly(char* type, int typeLength, char* text, int textLength) {
        IntPtr callback = Volatile.Read(ref s_exceptionCallback);
        IntPtr builder = Volatile.Read(ref s_strBuilder);
        if (callback == IntPtr.Zero || builder == IntPtr.Zero) {
            return;  // not handed over yet: nothing to report with
        }
        StrBuilderFn build =
            (StrBuilderFn)Marshal.GetDelegateForFunctionPointer(builder, typeof(StrBuilderFn));
        ExceptionFn raise =
            (ExceptionFn)Marshal.GetDelegateForFunctionPointer(callback, typeof(ExceptionFn));
        // the callback consumes both texts and raises the Python exception
        raise(build(type, typeLength), build(text, textLength));
    }
}

}  // namespace Quarel.WrpGen.Interop
