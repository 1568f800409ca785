// The kernel choice of a Kestrow test program held to FORCED_KERNEL whatever
// the processor offers, with no start-up check and no fallback. Linked in
// front of the library, these definitions replace the library's dispatch,
// whose object is then never taken from the archive; should other code come
// to need that object, it would bring a second activeKernel and the link
// fails rather than quietly dispatching.
#include "vector_kernels.h"

extern const VectorKernel FORCED_KERNEL;

VectorKernel activeKernel = FORCED_KERNEL;

void selectVectorKernel(KernelLevel) { activeKernel = FORCED_KERNEL; }
