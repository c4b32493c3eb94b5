/*
 * Asks the processor for AVX2 on the first call and keeps the answer.
 */
#include "processor_features.hpp"

namespace kelmo::analysis_detail {

bool processor_has_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

}  // namespace kelmo::analysis_detail
