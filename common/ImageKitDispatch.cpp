#include "common/ImageKitRows.h"

namespace imagekit {

const RowKernels& Kernels() { return PortableKernels(); }

}  // namespace imagekit
