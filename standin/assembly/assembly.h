// The stand-in wrapper assembly "WrpInterop.Quarel.Ruzuvud" (the file
// WrpInterop.Quarel.Ruzuvud.dll).  Each source file registers its CLR
// classes with a static standin::ClassRegistration; the runtime loads the
// file on the first delegate request for the assembly.
#ifndef STANDIN_ASSEMBLY_H
#define STANDIN_ASSEMBLY_H

#include "standin/clr.h"

namespace standin::assembly {

constexpr const char k_name[] = "WrpInterop.Quarel.Ruzuvud";

}  // namespace standin::assembly

#endif  // STANDIN_ASSEMBLY_H
