// The generic behaviour of the generated types: an object keeps the values
// it was given (by a constructor whose parameter names a property, or by a
// setter) under the CLR property's name, and a getter answers the value kept
// or its type's default.  The casts of a generated class test the real CLR
// types.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using Quarel.WrpGen.Interop;

namespace Quarel.WrpGen.Generated {

public sealed class Bag {
    readonly Dictionary<string, object> m_values = new Dictionary<string, object>();

    public object Get(string name) {
        object value;
        lock (m_values) {
            return m_values.TryGetValue(name, out value) ? value : null;
        }
    }

    public void Set(string name, object value) {
        lock (m_values) {
            m_values[name] = value;
        }
    }

    // The kept values as the objects' texts show them: "K=V, ..." by name.
    string Shown() {
        List<string> names;
        lock (m_values) {
            names = new List<string>(m_values.Keys);
        }
        names.Sort(StringComparer.Ordinal);
        StringBuilder text = new StringBuilder();
        foreach (string name in names) {
            if (text.Length > 0) {
                text.Append(", ");
            }
            text.Append(name).Append('=').Append(Shown(Get(name)));
        }
        return text.ToString();
    }

    static string Shown(object value) {
        if (value == null) {
            return "null";
        }
        if (value is bool) {
            return (bool)value ? "True" : "False";
        }
        if (value is double || value is float) {
            double d = Convert.ToDouble(value);
            if (double.IsNaN(d)) {
                return "NaN";
            }
            if (double.IsInfinity(d)) {
                return d > 0 ? "Infinity" : "-Infinity";
            }
            return d.ToString("R", CultureInfo.InvariantCulture);
        }
        return Convert.ToString(value, CultureInfo.InvariantCulture);
    }

    // A value's text: its type's name, then what it keeps
    // ("Quarel.Ruzuvud.Point {X=3, Y=4}").
    public static string Text(string typeName, Bag bag) {
        string kept = bag == null ? "" : bag.Shown();
        return kept.Length == 0 ? typeName : typeName + " {" + kept + "}";
    }

    // Two values are equal when they keep equal values under the same names;
    // a value equal to its type's default reads as one never kept, so it
    // counts as not kept (a value made without arguments equals one made of
    // zeros, as it reads the same).
    public static bool Same(Bag a, Bag b) {
        return Covers(a, b) && Covers(b, a);
    }

    public static int Hash(Bag bag) {
        int hash = 17;
        foreach (KeyValuePair<string, object> kv in Kept(bag)) {
            // the order of the entries does not count
            hash ^= StringComparer.Ordinal.GetHashCode(kv.Key) * 31 + kv.Value.GetHashCode();
        }
        return hash;
    }

    static bool IsDefault(object value) {
        return value == null ||
               (value.GetType().IsValueType && value.Equals(Activator.CreateInstance(value.GetType())));
    }

    // The entries of `bag` that are not their type's default, copied, so
    // that no two bags are ever locked at once.
    static List<KeyValuePair<string, object>> Kept(Bag bag) {
        var kept = new List<KeyValuePair<string, object>>();
        if (bag != null) {
            lock (bag.m_values) {
                foreach (KeyValuePair<string, object> kv in bag.m_values) {
                    if (!IsDefault(kv.Value)) {
                        kept.Add(kv);
                    }
                }
            }
        }
        return kept;
    }

    static bool Covers(Bag a, Bag b) {
        foreach (KeyValuePair<string, object> kv in Kept(a)) {
            if (b == null || !object.Equals(kv.Value, b.Get(kv.Key))) {
                return false;
            }
        }
        return true;
    }

    public Bag Clone() {
        Bag copy = new Bag();
        lock (m_values) {
            foreach (KeyValuePair<string, object> kv in m_values) {
                copy.m_values[kv.Key] = kv.Value;
            }
        }
        return copy;
    }
}

// Every generated CLR type: its kept values, and a copy of itself (a value
// type's copy keeps values of its own; a reference object is itself).
public interface IGenObject {
    Bag Values { get; }
    object Copied();
}

}  // namespace Quarel.WrpGen.Generated

namespace Quarel.WrpGen.Interop {

using Quarel.WrpGen.Generated;

public static class Values {
    public static object Copy(object target) {
        IGenObject gen = target as IGenObject;
        if (gen != null) {
            return gen.Copied();
        }
        // a boxed value of another type: a new box of the same value
        return System.Runtime.CompilerServices.RuntimeHelpers.GetObjectValue(target);
    }

    static Bag BagOf(IntPtr handle) {
        IGenObject gen = Handles.Target(handle) as IGenObject;
        if (gen == null) {
            throw new InvalidCastException("the object is not of a generated type");
        }
        return gen.Values;
    }

    // A new object of a generated type with the constructor's arguments kept
    // under the names given (null: a parameter that names no property).
    public static IntPtr Made(IGenObject target, string[] names, params object[] args) {
        for (int i = 0; i < names.Length; ++i) {
            if (names[i] != null) {
                target.Values.Set(names[i], args[i]);
            }
        }
        return Handles.New(target);
    }

    public static void Set(IntPtr handle, string name, object value) {
        BagOf(handle).Set(name, value);
    }

    public static double Double(IntPtr handle, string name) {
        object value = BagOf(handle).Get(name);
        return value == null ? 0.0 : Convert.ToDouble(value);
    }

    public static float Single(IntPtr handle, string name) {
        object value = BagOf(handle).Get(name);
        return value == null ? 0.0f : Convert.ToSingle(value);
    }

    public static int Int32(IntPtr handle, string name) {
        object value = BagOf(handle).Get(name);
        return value == null ? 0 : Convert.ToInt32(value);
    }

    public static long Int64(IntPtr handle, string name) {
        object value = BagOf(handle).Get(name);
        return value == null ? 0L : Convert.ToInt64(value);
    }

    public static byte Bool(IntPtr handle, string name) {
        object value = BagOf(handle).Get(name);
        return value != null && Convert.ToBoolean(value) ? (byte)1 : (byte)0;
    }
}

// The casts of a generated class: status 1 with the handle of a copy in
// *output, or 0 when the object is not of the type.
public static class Casts {
    // A System.Type is wrapped by the mirrorlib sibling, which so far runs
    // on the stand-in alone: it is refused here before any handle is made
    // for it, which nothing could then release.
    public static int TypeOf(Type type, IntPtr output) {
        Errors.NotNull(output, "out pointer");
        throw new NotSupportedException("the type " + type.FullName +
                                        " needs the mirrorlib sibling's System.Type, which runs on the stand-in only");
    }

    static int Cast(Type type, object source, IntPtr output) {
        Errors.NotNull(output, "out pointer");
        if (source == null) {
            Marshal.WriteIntPtr(output, IntPtr.Zero);
            return 1;
        }
        if (!type.IsInstanceOfType(source)) {
            return 0;
        }
        Marshal.WriteIntPtr(output, Handles.New(Values.Copy(source)));
        return 1;
    }

    public static int CastRecord(Type type, IntPtr record, IntPtr output) {
        return Cast(type, Records.Object(record), output);
    }

    public static int CastHandle(Type type, IntPtr handle, IntPtr output) {
        return Cast(type, handle == IntPtr.Zero ? null : Handles.Target(handle), output);
    }

    public static int Reinterpret(Type type, IntPtr handle, IntPtr output) {
        object source = handle == IntPtr.Zero ? null : Handles.Target(handle);
        if (Cast(type, source, output) == 0) {
            throw new InvalidCastException("'" + source.GetType().FullName +
                                           "' cannot be reinterpreted as '" + type.FullName + "'");
        }
        return 1;
    }

    public static int AssignableRecord(Type type, IntPtr record) {
        object source = Records.Object(record);
        return source != null && type.IsInstanceOfType(source) ? 1 : 0;
    }

    public static int AssignableHandle(Type type, IntPtr handle) {
        return handle != IntPtr.Zero && type.IsInstanceOfType(Handles.Target(handle)) ? 1 : 0;
    }
}

}  // namespace Quarel.WrpGen.Interop
