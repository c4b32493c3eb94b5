#pragma once
// Convolution of one signal with several impulse responses at once, sample by sample and without delay: the
// first block of each response applied directly, the rest by overlap-save on blocks of the same length, each
// output block's share of them computed from the input blocks before it.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "kelmo/core/fft_utils.hpp"

namespace kelmo::hw {

class SimConvolver {
  public:
    // `block` is a power of two; every response is cut into blocks of that length.
    SimConvolver(const std::vector<std::vector<double>>& responses, std::size_t block);

    std::size_t outputs() const { return direct_.size(); }
    // Feeds `input` and adds response r's output for each of its samples to out[r][sample].
    void process(std::span<const double> input, std::span<const std::span<double>> out);
    // One sample in, the first response's output out.
    double process(double input);

  private:
    void later_parts();
    void input_block_done();

    std::size_t block_ = 0, partitions_ = 0;
    std::vector<std::vector<double>> direct_;  // per response: its first block
    std::shared_ptr<const RealFftPlan> forward_, inverse_;
    std::vector<ComplexVector> spectra_;  // per response, per later block: its spectrum
    ComplexVector inputs_;                // a ring of the input blocks' spectra, the newest at front_
    std::size_t front_ = 0;
    RealVector history_, frame_, out_;  // history_: the last input block and the current one
    ComplexVector sum_;
    std::vector<std::vector<double>>
        later_;  // per response: the current output block's part from later blocks
    std::size_t position_ = 0;
};

}  // namespace kelmo::hw
