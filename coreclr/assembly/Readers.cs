// The reading of typed arguments in the CLR: a Python list or sequence given
// for a typed array or list parameter is read here, element by element,
// through the module's typed element reader that the native side hands over
// (standin_managed_read in standin/managed.h).  The readers are called with
// the same arguments and in the same order as the stand-in's native loop
// calls them; number elements come back in a row of targets, one row of a
// few elements (from `First` on) a call, so that what the native side holds
// grows with the elements read and never with the length a sequence claims;
// the others go back to the native side one by one to be converted before
// what their read holds is released.  No exception leaves a hook.
using System;
using System.Collections.Concurrent;
using System.Runtime.InteropServices;
using System.Threading;

namespace Quarel.WrpGen.Interop {

// standin_managed_read
[StructLayout(LayoutKind.Sequential)]
struct ReadRequest {
    public IntPtr Reader;
    public IntPtr Object;
    public int First;
    public int Count;
    public int Sequence;
    public int Bytes;
    public int TargetSize;
    public IntPtr Target;
    public IntPtr Info;
    public IntPtr ReleaseItem;
    public IntPtr Take;
    public IntPtr Context;
}

// standin_managed_reader_hooks
[StructLayout(LayoutKind.Sequential)]
struct ReaderHookTable {
    public int Size;
    public int Reserved;
    public IntPtr ReadElements;
    public IntPtr ElementsRead;
}

public static unsafe class Readers {
    // the module's readers
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int ListReadFn(IntPtr obj, int index, IntPtr target);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int SequenceReadFn(IntPtr obj, int index, IntPtr* item, IntPtr target);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int ListBytesReadFn(IntPtr obj, int index, IntPtr view, IntPtr info);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int SequenceBytesReadFn(IntPtr obj, int index, IntPtr* item, IntPtr view, IntPtr info);
    // the native side's
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void ReleaseItemFn(IntPtr item);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int TakeFn(IntPtr context, int index, int status, IntPtr item);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int ReadElementsFn(ReadRequest* read);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate long ElementsReadFn();
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int AttachFn(IntPtr hooks);

    static readonly ReadElementsFn s_readElements = ReadElements;
    static readonly ElementsReadFn s_elementsRead = ElementsRead;
    static long s_read;
    // one delegate a function pointer (a pointer has one shape)
    static readonly ConcurrentDictionary<IntPtr, Delegate> s_bound =
        new ConcurrentDictionary<IntPtr, Delegate>();

    // Hands the hooks to the native side; Core calls it right after its own.
    public static void Attach() {
        AttachFn attach = Library.Function<AttachFn>("standin_managed_attach_readers");
        ReaderHookTable* table = (ReaderHookTable*)Marshal.AllocHGlobal(sizeof(ReaderHookTable));
        table->Size = sizeof(ReaderHookTable);
        table->Reserved = 0;
        table->ReadElements = Marshal.GetFunctionPointerForDelegate(s_readElements);
        table->ElementsRead = Marshal.GetFunctionPointerForDelegate(s_elementsRead);
        if (attach((IntPtr)table) != 0) {
            throw new InvalidOperationException("the stand-in runtime refused the readers of the " +
                                                "C# side");
        }
    }

    static T Bound<T>(IntPtr fn) where T : class {
        Delegate d;
        if (!s_bound.TryGetValue(fn, out d)) {
            d = Marshal.GetDelegateForFunctionPointer(fn, typeof(T));
            s_bound.TryAdd(fn, d);
        }
        return (T)(object)d;
    }

    static long ElementsRead() {
        return Interlocked.Read(ref s_read);
    }

    static int ReadElements(ReadRequest* read) {
        try {
            return read->Take == IntPtr.Zero ? ReadRow(read) : ReadEach(read);
        } catch {
            return -1;
        }
    }

    // Number elements: each into its target of the row, its item released
    // at once.
    static int ReadRow(ReadRequest* read) {
        ReleaseItemFn release = Bound<ReleaseItemFn>(read->ReleaseItem);
        byte* row = (byte*)read->Target;
        int first = read->First;
        int n = read->Count;
        if (read->Sequence != 0) {
            SequenceReadFn fn = Bound<SequenceReadFn>(read->Reader);
            for (int k = 0; k < n; k++) {
                IntPtr item = IntPtr.Zero;
                int status = fn(read->Object, first + k, &item,
                                (IntPtr)(row + (long)k * read->TargetSize));
                Interlocked.Increment(ref s_read);
                if (status != 0) {
                    return k;
                }
                if (item != IntPtr.Zero) {
                    release(item);
                }
            }
        } else {
            ListReadFn fn = Bound<ListReadFn>(read->Reader);
            for (int k = 0; k < n; k++) {
                int status = fn(read->Object, first + k, (IntPtr)(row + (long)k * read->TargetSize));
                Interlocked.Increment(ref s_read);
                if (status != 0) {
                    return k;
                }
            }
        }
        return n;
    }

    // The other elements: each handed to the native side after its read.
    static int ReadEach(ReadRequest* read) {
        TakeFn take = Bound<TakeFn>(read->Take);
        bool sequence = read->Sequence != 0;
        SequenceReadFn sequenceRead = null;
        ListReadFn listRead = null;
        SequenceBytesReadFn sequenceBytes = null;
        ListBytesReadFn listBytes = null;
        if (read->Bytes != 0) {
            if (sequence) sequenceBytes = Bound<SequenceBytesReadFn>(read->Reader);
            else listBytes = Bound<ListBytesReadFn>(read->Reader);
        } else {
            if (sequence) sequenceRead = Bound<SequenceReadFn>(read->Reader);
            else listRead = Bound<ListReadFn>(read->Reader);
        }
        int first = read->First;
        int n = read->Count;
        for (int k = 0; k < n; k++) {
            int i = first + k;
            IntPtr item = IntPtr.Zero;
            int status;
            if (sequenceBytes != null) {
                status = sequenceBytes(read->Object, i, &item, read->Target, read->Info);
            } else if (listBytes != null) {
                status = listBytes(read->Object, i, read->Target, read->Info);
            } else if (sequenceRead != null) {
                status = sequenceRead(read->Object, i, &item, read->Target);
            } else {
                status = listRead(read->Object, i, read->Target);
            }
            Interlocked.Increment(ref s_read);
            if (take(read->Context, i, status, item) != 0) {
                return k;
            }
        }
        return n;
    }
}

}  // namespace Quarel.WrpGen.Interop
