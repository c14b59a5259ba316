// The streams of the C# side: a Python file object that the CLR side takes
// as a stream is a PyStream, a System.IO.Stream whose operations call the
// raw I/O callbacks that the module handed over, with the same arguments
// and the same handling of their failures as the stand-in's own stream
// over a Python file.  The native stream object for it forwards every
// operation here through the hooks below, and frees the GC handle when its
// last reference goes: the Python file is released then, not at a later
// collection.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

namespace Quarel.WrpGen.Interop {

// A raw I/O callback failed: its Python exception is pending.
sealed class PythonFailedException : Exception {
    public PythonFailedException() : base("a Python callback failed") {}
}

// The module's raw I/O callbacks, resolved together on first use; a missing
// entry fails the operation and they are asked for again next time.
static class RawIo {
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int WriteFn(IntPtr f, IntPtr data, int count);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int WriteByteFn(IntPtr f, int value);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int ReadFn(IntPtr f, IntPtr dest, int count);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate long SeekFn(IntPtr f, long offset, int whence);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int TruncateFn(IntPtr f, long size);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int StatusFn(IntPtr f);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void CloseFn(IntPtr f);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate long LongFn(IntPtr f);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr EntryFn(int index);

    public sealed class Table {
        public WriteFn Write;
        public WriteByteFn WriteByte;
        public ReadFn Read;
        public StatusFn ReadByte;
        public SeekFn Seek;
        public TruncateFn Truncate;
        public StatusFn Flush;
        public CloseFn Close;
        public StatusFn Readable;
        public StatusFn Writable;
        public StatusFn Seekable;
        public LongFn Tell;
        public LongFn Length;
    }

    const int TableIndex = 8;  // RZV_TBL_RAWIO
    static readonly EntryFn s_entry = Library.Function<EntryFn>("standin_managed_rawio");
    static readonly object s_lock = new object();
    static Table s_table;

    static T Entry<T>(int index) where T : class {
        IntPtr entry = s_entry(index);
        if (entry == IntPtr.Zero) {
            throw new InvalidOperationException("static callback " + TableIndex + "/" + index +
                                                " is missing");
        }
        return (T)(object)Marshal.GetDelegateForFunctionPointer(entry, typeof(T));
    }

    public static Table Get() {
        Table table = Volatile.Read(ref s_table);
        if (table != null) {
            return table;
        }
        lock (s_lock) {
            if (s_table == null) {
                Table t = new Table();
                t.Write = Entry<WriteFn>(0);
                t.WriteByte = Entry<WriteByteFn>(1);
                t.Read = Entry<ReadFn>(2);
                t.ReadByte = Entry<StatusFn>(3);
                t.Seek = Entry<SeekFn>(4);
                t.Truncate = Entry<TruncateFn>(5);
                t.Flush = Entry<StatusFn>(6);
                t.Close = Entry<CloseFn>(7);
                t.Readable = Entry<StatusFn>(8);
                t.Writable = Entry<StatusFn>(9);
                t.Seekable = Entry<StatusFn>(10);
                t.Tell = Entry<LongFn>(11);
                t.Length = Entry<LongFn>(12);
                Volatile.Write(ref s_table, t);
            }
            return s_table;
        }
    }
}

// A Python file object as a System.IO.Stream.
public sealed unsafe class PyStream : Stream {
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void PyRefFn(IntPtr obj, int delta);

    static readonly PyRefFn s_pyRef = Library.Function<PyRefFn>("standin_managed_py_ref");
    static long s_entered;
    static long s_left;

    readonly IntPtr m_file;
    bool m_held;  // a reference to the file is held (else it is borrowed for the call)

    public PyStream(IntPtr file, bool hold) {
        m_file = file;
        if (hold) {
            s_pyRef(file, 1);
            m_held = true;
        }
    }

    public static long Entered {
        get { return Interlocked.Read(ref s_entered); }
    }
    public static long Left {
        get { return Interlocked.Read(ref s_left); }
    }

    // Drops the reference to the file, once.
    public void Release() {
        if (m_held) {
            m_held = false;
            s_pyRef(m_file, -1);
        }
    }

    // A negative status of a callback means a Python exception is pending.
    static long Checked(long status) {
        if (status < 0) {
            throw new PythonFailedException();
        }
        return status;
    }

    static void Enter() {
        Interlocked.Increment(ref s_entered);
    }

    static void Leave() {
        Interlocked.Increment(ref s_left);
    }

    public override bool CanRead {
        get {
            Enter();
            try {
                return Checked(RawIo.Get().Readable(m_file)) == 1;
            } finally {
                Leave();
            }
        }
    }

    public override bool CanSeek {
        get {
            Enter();
            try {
                return Checked(RawIo.Get().Seekable(m_file)) == 1;
            } finally {
                Leave();
            }
        }
    }

    public override bool CanWrite {
        get {
            Enter();
            try {
                return Checked(RawIo.Get().Writable(m_file)) == 1;
            } finally {
                Leave();
            }
        }
    }

    public override long Length {
        get {
            Enter();
            try {
                long n = RawIo.Get().Length(m_file);
                if (n == -2) {
                    throw new NotSupportedException("Stream does not support seeking.");
                }
                if (n == -3) {
                    throw new ObjectDisposedException(null, "Cannot access a closed Stream.");
                }
                return Checked(n);
            } finally {
                Leave();
            }
        }
    }

    public override long Position {
        get {
            Enter();
            try {
                return Checked(RawIo.Get().Tell(m_file));
            } finally {
                Leave();
            }
        }
        set { Seek(value, SeekOrigin.Begin); }
    }

    public override void Flush() {
        Enter();
        try {
            Checked(RawIo.Get().Flush(m_file));
        } finally {
            Leave();
        }
    }

    protected override void Dispose(bool disposing) {
        Enter();
        try {
            if (disposing) {
                RawIo.Get().Close(m_file);
            }
        } finally {
            Leave();
            base.Dispose(disposing);
        }
    }

    // At most count bytes at dest; 0 at the end.
    public int Read(IntPtr dest, int count) {
        Enter();
        try {
            return (int)Checked(RawIo.Get().Read(m_file, dest, count));
        } finally {
            Leave();
        }
    }

    public override int Read(byte[] buffer, int offset, int count) {
        fixed (byte* p = buffer) {
            return Read((IntPtr)(p + offset), count);
        }
    }

    public override int ReadByte() {
        Enter();
        try {
            int b = RawIo.Get().ReadByte(m_file);
            if (b == -2) {
                throw new PythonFailedException();
            }
            return b;
        } finally {
            Leave();
        }
    }

    public override long Seek(long offset, SeekOrigin origin) {
        Enter();
        try {
            return Checked(RawIo.Get().Seek(m_file, offset, (int)origin));
        } finally {
            Leave();
        }
    }

    public override void SetLength(long value) {
        Enter();
        try {
            Checked(RawIo.Get().Truncate(m_file, value));
        } finally {
            Leave();
        }
    }

    // All count bytes at src.
    public void Write(IntPtr src, int count) {
        Enter();
        try {
            RawIo.Table io = RawIo.Get();
            byte* p = (byte*)src;
            do {
                int n = (int)Checked(io.Write(m_file, (IntPtr)p, count));
                if (n == 0 && count > 0) {
                    throw new IOException("the Python file object accepted no bytes");
                }
                p += n;
                count -= n;
            } while (count > 0);
        } finally {
            Leave();
        }
    }

    public override void Write(byte[] buffer, int offset, int count) {
        fixed (byte* p = buffer) {
            Write((IntPtr)(p + offset), count);
        }
    }

    public override void WriteByte(byte value) {
        Enter();
        try {
            if (Checked(RawIo.Get().WriteByte(m_file, value)) != 1) {
                throw new IOException("the Python file object accepted no bytes");
            }
        } finally {
            Leave();
        }
    }
}

// The stream hooks' table (standin_managed_stream_hooks).
[StructLayout(LayoutKind.Sequential)]
struct StreamHookTable {
    public int Size;
    public int Reserved;
    public IntPtr NewStream;
    public IntPtr Call;
    public IntPtr FreeStream;
    public IntPtr Counts;
    public IntPtr TypeName;
}

// The hooks through which the native side makes and drives PyStreams; none
// of them lets an exception out.
static unsafe class Streams {
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate IntPtr NewStreamFn(IntPtr file, int hold);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int CallFn(IntPtr stream, int op, IntPtr buffer, long a, long b, long* result);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void FreeStreamFn(IntPtr stream);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void CountsFn(long* entered, long* left, long* live);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int TypeNameFn(IntPtr stream, char* units, int capacity);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate int AttachFn(IntPtr hooks);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void FailureFn(char* typeName, int typeLength, char* message, int messageLength);

    static readonly NewStreamFn s_newStream = NewStream;
    static readonly CallFn s_call = Call;
    static readonly FreeStreamFn s_freeStream = FreeStream;
    static readonly CountsFn s_counts = Counts;
    static readonly TypeNameFn s_typeName = TypeName;
    static FailureFn s_failure;
    static long s_live;

    // the operations (STANDIN_STREAM_*) and outcomes of managed.h
    const int CanReadOp = 0, CanSeekOp = 1, CanWriteOp = 2, LengthOp = 3, PositionOp = 4,
              CloseOp = 5, FlushOp = 6, ReadOp = 7, ReadByteOp = 8, SeekOp = 9,
              SetLengthOp = 10, WriteOp = 11, WriteByteOp = 12;
    const int Done = 0, PythonFailed = 1, ClrFailed = 2;

    // Called by Core once its own hooks are attached.
    public static void Attach() {
        s_failure = Library.Function<FailureFn>("standin_managed_stream_failure");
        AttachFn attach = Library.Function<AttachFn>("standin_managed_attach_streams");
        StreamHookTable* table = (StreamHookTable*)Marshal.AllocHGlobal(sizeof(StreamHookTable));
        table->Size = sizeof(StreamHookTable);
        table->Reserved = 0;
        table->NewStream = Marshal.GetFunctionPointerForDelegate(s_newStream);
        table->Call = Marshal.GetFunctionPointerForDelegate(s_call);
        table->FreeStream = Marshal.GetFunctionPointerForDelegate(s_freeStream);
        table->Counts = Marshal.GetFunctionPointerForDelegate(s_counts);
        table->TypeName = Marshal.GetFunctionPointerForDelegate(s_typeName);
        if (attach((IntPtr)table) != 0) {
            throw new InvalidOperationException("the stand-in runtime refused the stream hooks " +
                                                "of the C# side");
        }
    }

    static PyStream Of(IntPtr stream) {
        return (PyStream)GCHandle.FromIntPtr(stream).Target;
    }

    static IntPtr NewStream(IntPtr file, int hold) {
        try {
            IntPtr handle = GCHandle.ToIntPtr(GCHandle.Alloc(new PyStream(file, hold != 0)));
            Interlocked.Increment(ref s_live);
            return handle;
        } catch {
            return IntPtr.Zero;
        }
    }

    static void FreeStream(IntPtr stream) {
        try {
            GCHandle handle = GCHandle.FromIntPtr(stream);
            PyStream s = (PyStream)handle.Target;
            handle.Free();
            Interlocked.Decrement(ref s_live);
            s.Release();
        } catch {
            // not a handle of ours: nothing to free
        }
    }

    static void Counts(long* entered, long* left, long* live) {
        *live = Interlocked.Read(ref s_live);
        try {
            *entered = PyStream.Entered;
            *left = PyStream.Left;
        } catch {
            // no stream could start: none ran
            *entered = 0;
            *left = 0;
        }
    }

    static int TypeName(IntPtr stream, char* units, int capacity) {
        try {
            string name = Of(stream).GetType().FullName;
            int n = Math.Min(name.Length, capacity);
            for (int i = 0; i < n; i++) {
                units[i] = name[i];
            }
            return name.Length;
        } catch {
            return -1;
        }
    }

    static int Call(IntPtr stream, int op, IntPtr buffer, long a, long b, long* result) {
        try {
            Stream s = Of(stream);
            long r = 0;
            switch (op) {
                case CanReadOp:
                    r = s.CanRead ? 1 : 0;
                    break;
                case CanSeekOp:
                    r = s.CanSeek ? 1 : 0;
                    break;
                case CanWriteOp:
                    r = s.CanWrite ? 1 : 0;
                    break;
                case LengthOp:
                    r = s.Length;
                    break;
                case PositionOp:
                    r = s.Position;
                    break;
                case CloseOp:
                    s.Close();
                    break;
                case FlushOp:
                    s.Flush();
                    break;
                case ReadOp:
                    r = ((PyStream)s).Read(buffer, (int)a);
                    break;
                case ReadByteOp:
                    r = s.ReadByte();
                    break;
                case SeekOp:
                    r = s.Seek(a, (SeekOrigin)(int)b);
                    break;
                case SetLengthOp:
                    r = b != 0 ? s.Position : a;
                    s.SetLength(r);
                    break;
                case WriteOp:
                    ((PyStream)s).Write(buffer, (int)a);
                    break;
                case WriteByteOp:
                    s.WriteByte((byte)a);
                    break;
                default:
                    throw new ArgumentException("unknown stream operation " + op);
            }
            *result = r;
            return Done;
        } catch (PythonFailedException) {
            return PythonFailed;
        } catch (Exception e) {
            try {
                string type = e.GetType().FullName;
                string message = e.Message ?? "";
                fixed (char* t = type) {
                    fixed (char* m = message) {
                        s_failure(t, type.Length, m, message.Length);
                    }
                }
            } catch {
                // the native side reports a failure without its texts
            }
            return ClrFailed;
        }
    }
}

}  // namespace Quarel.WrpGen.Interop
