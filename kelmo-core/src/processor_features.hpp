#pragma once
// What the processor offers beyond the x86-64 baseline the library is built for, read once. The few loops
// that use it (compiled for the wider instruction set with a target attribute) give the same bits as their
// baseline form, so a result never depends on the machine.

namespace kelmo::analysis_detail {

// AVX2: vectors of four doubles.
bool processor_has_avx2();

}  // namespace kelmo::analysis_detail
