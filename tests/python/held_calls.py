"""Processes and threads held in their calls, for the tests that hold a
save there or watch a process wait: the numbers of the calls, the threads
strace holds in them, and what a process's threads wait in, as /proc shows
it."""
import os
import time

# x86-64's numbers of the calls a save is held at, and of those a process
# is seen waiting in
CALLS = {"clock_nanosleep": 230, "faccessat": 269, "faccessat2": 439, "fallocate": 285, "fsync": 74, "futex": 202,
         "linkat": 265, "openat": 257, "read": 0, "readlinkat": 267, "renameat": 264, "renameat2": 316,
         "unlinkat": 263, "write": 1}
CLOCK_NANOSLEEP = CALLS["clock_nanosleep"]
FUTEX = CALLS["futex"]
OPENAT = CALLS["openat"]
READ = CALLS["read"]


def ended(process):
    """Ends the process `process` if it still runs, and lets go of its
    pipes."""
    if process.poll() is None:
        process.kill()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()
    process.wait()


def opening(pid, flags):
    """Whether the main thread of the process `pid` waits in an openat of a
    file with the access mode of `flags`."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        return call[0] == str(OPENAT) and int(call[3], 16) & os.O_ACCMODE == flags & os.O_ACCMODE
    except (OSError, IndexError, ValueError):
        return False


def children(pid):
    """The children of the process `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/status" % entry) as f:
                if "\nPPid:\t%d\n" % pid in f.read():
                    out.append(int(entry))
        except (OSError, ValueError):
            pass
    return out


def making_unnamed(pid):
    """Whether the main thread of the process `pid` is held (by strace) in
    an openat that makes a file without a name (O_TMPFILE)."""
    try:
        with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        return state == "t" and call[0] == str(OPENAT) and int(call[3], 16) & os.O_TMPFILE == os.O_TMPFILE
    except (OSError, IndexError, ValueError):
        return False


def sleeping_in(pid, number):
    """Whether the main thread of the process `pid` waits in the call
    `number`."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            return f.read().split()[0] == str(number)
    except (OSError, IndexError):
        return False


class Busy(object):
    """The process `pid` from now on: the time, and the seconds its main
    thread had run and waited for a processor (/proc/PID/schedstat)."""

    def __init__(self, pid):
        self.pid = pid
        self.at, self.busy = time.monotonic(), self.busy_of(pid)

    @staticmethod
    def busy_of(pid):
        with open("/proc/%d/schedstat" % pid) as f:
            ran, waited = f.read().split()[:2]
        return (int(ran) + int(waited)) / 1e9

    @staticmethod
    def own_wait():
        with open("/proc/thread-self/schedstat") as f:
            return int(f.read().split()[1]) / 1e9

    def blocked_until_the_end(self, limit):
        """The seconds from then to the process's end (seen before it is
        reaped) that its main thread neither ran nor waited for a processor:
        the end is seen a look later, less what this thread waited for a
        processor since the look before.  None: no end within `limit`
        seconds."""
        deadline = self.at + limit
        waited = self.own_wait()
        while True:
            found = os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            seen, now_waited = time.monotonic(), self.own_wait()
            if found is not None:
                return (seen - (now_waited - waited) - self.at -
                        (self.busy_of(self.pid) - self.busy))
            if seen > deadline:
                return None
            waited = now_waited
            time.sleep(0.005)


class Late(AssertionError):
    """A change that came after the hold it was made in had ended, or a
    hold that ended before it was seen."""


class Hold(object):
    """A thread of the process `pid` held in one of the calls `numbers`:
    thread is its id and how often it had been switched from then, which a
    thread that has run since has grown."""

    def __init__(self, pid, numbers, thread):
        self.pid, self.numbers, self.thread, self.checked = pid, numbers, thread, False

    def lasted(self):
        """Raises Late unless the thread is still in the hold (checked once:
        the first look answers for what came before it)."""
        if not self.checked:
            if self.thread not in held_threads(self.pid, self.numbers):
                raise Late("the hold ended before the change was made")
            self.checked = True


def held_in(pid, numbers, what, since=None, ended=lambda: False, limit=30):
    """Waits until a thread of the process `pid` is held in one of the calls
    `numbers`: in the call twice, 30 ms apart, without having run between,
    not just stopped at its entry on the way to a hold at its exit; a hold
    after the hold `since` where given.  Answers the hold (Hold).  Raises
    Late where `ended()` comes first (the hold came and went unseen, on a
    loaded machine), and AssertionError past `limit` seconds (a guard)."""
    deadline = time.monotonic() + limit
    while True:
        if ended():
            raise Late("the save never came to %s" % what)
        if time.monotonic() > deadline:
            raise AssertionError("the save never came to %s" % what)
        first = held_threads(pid, numbers) - {since and since.thread}
        if first:
            time.sleep(0.03)
            still = held_threads(pid, numbers) & first
            if still:
                return Hold(pid, numbers, still.pop())
        time.sleep(0.002)


def stopped_in_calls(pid):
    """(id, /proc syscall fields) of each thread of the process `pid`
    stopped (by strace) in a call."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                fields = f.read().split()
        except OSError:
            continue
        if state == "t" and fields and fields[0].isdigit():
            yield tid, fields


def in_call(pid, number, args=None):
    """Whether a thread of the process `pid` is stopped (by strace) in the
    call number `number` (x86-64's), with the arguments `args` where given
    (a dict of argument index, from 0, to a tuple of the values it may
    have)."""
    return any(len(fields) >= 7 and int(fields[0]) == number and
               all(int(fields[1 + i], 16) in values for i, values in (args or {}).items())
               for _, fields in stopped_in_calls(pid))


def until(found, limit=30):
    """Waits until `found()` holds."""
    deadline = time.monotonic() + limit
    while not found():
        if time.monotonic() > deadline:
            raise AssertionError("never came to pass: %r" % found)
        time.sleep(0.002)


def until_in_call(pid, number, args=None):
    """Waits until in_call(pid, number, args) holds."""
    until(lambda: in_call(pid, number, args))


def threads_sleeping_in(pid, tids, number):
    """The threads of `tids` (ids) of the process `pid` that wait in the
    call `number`."""
    found = set()
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                if f.read().split()[0] == str(number):
                    found.add(tid)
        except (OSError, IndexError):
            pass
    return found


def stopped_whole(pid):
    """(whether the process `pid` has more than one thread and each is
    stopped, by strace or by a signal; the number of the call its main
    thread is in, and the call's first argument), or None where /proc does
    not show them."""
    try:
        states = []
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        number, first = int(call[0]), int(call[1], 16)
    except (OSError, IndexError, ValueError):
        return None
    return len(states) > 1 and all(state in ("t", "T") for state in states), number, first


def held_threads(pid, numbers):
    """The threads of the process `pid` stopped (by strace) in one of the
    calls `numbers`: (id, switches), switches the times it has been switched
    from, which grow when it runs."""
    found = set()
    for tid, fields in stopped_in_calls(pid):
        if int(fields[0]) not in numbers:
            continue
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                switches = tuple(line for line in f if "ctxt_switches:" in line)
        except OSError:
            continue
        found.add((tid, switches))
    return found


def waits_for_a_reader(pid):
    """Whether the main thread of the process `pid` waits in an open of a
    pipe for writing until a reader comes (where the kernel names what a
    thread waits in)."""
    try:
        with open("/proc/%d/task/%d/wchan" % (pid, pid)) as f:
            where = f.read().strip()
    except OSError:
        return False
    return blocked_in(pid, OPENAT) and where in ("wait_for_partner", "0")


def blocked_in(pid, number):
    """Whether the main thread of the process `pid`, which saves, waits in
    the call `number` (an openat) opening a file for writing; the real
    runtime's other threads open files of their own."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        return call[0] == str(number) and int(call[3], 16) & os.O_ACCMODE == os.O_WRONLY
    except (OSError, IndexError, ValueError):
        return False
