"""Imports the module (with COREHOST_TRACE=1 the host's trace lines appear
on standard output) and prints its version."""
import sys

import quarel.ruzuvud as r

sys.stdout.write("quarel.ruzuvud %s\n" % r.VERSION)
sys.stdout.flush()
