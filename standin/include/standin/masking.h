// What the generated stand-in's masking results hold: the number of layers
// that quarel_standin_gen.script_layers() set for their element entry points.
#ifndef STANDIN_MASKING_H
#define STANDIN_MASKING_H

#include <cstdint>

#include "standin/clr.h"

namespace standin::gen {

STANDIN_API int32_t scripted_layers();

}  // namespace standin::gen

#endif  // STANDIN_MASKING_H
