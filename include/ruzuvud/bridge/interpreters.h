// What the bridge keeps per interpreter, as the module's start-up sees it.
#ifndef RUZUVUD_BRIDGE_INTERPRETERS_H
#define RUZUVUD_BRIDGE_INTERPRETERS_H

// Forgets every interpreter's kept classes and life record of an earlier
// runtime, unreleased (their objects belong to a runtime that is gone); the
// module's start-up calls it before anything is kept.
void rzv_interpreter_classes_forget();

#endif  // RUZUVUD_BRIDGE_INTERPRETERS_H
