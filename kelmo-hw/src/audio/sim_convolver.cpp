/*
 * Filters a signal through several impulse responses, splitting the work so that output appears
 * with its input sample. For each sample, process sums the response's first block directly over
 * history_ and adds a value prepared in later_. later_parts fills later_ at the start of each
 * block from the spectra of finished input blocks, and input_block_done adds the newest spectrum
 * to the ring at the end. State carries over between calls, so input may arrive in pieces of any
 * length.
 */
#include "audio/sim_convolver.hpp"

#include <algorithm>

namespace kelmo::hw {

SimConvolver::SimConvolver(const std::vector<std::vector<double>>& responses, std::size_t block)
    : block_(block) {
    std::size_t longest = 1;
    for (const auto& h : responses) longest = std::max(longest, h.size());
    // Rounds up: 1000 samples in blocks of 256 give 4 partitions. Shorter responses are padded
    // with zeros.
    partitions_ = (longest + block_ - 1) / block_;
    const std::size_t n = 2 * block_, bins = block_ + 1;
    forward_ = real_fft_plan(n, false);
    inverse_ = real_fft_plan(n, true);
    RealVector padded(n);
    for (const auto& h : responses) {
        direct_.emplace_back(h.begin(), h.begin() + static_cast<long>(std::min(block_, h.size())));
        ComplexVector& spectra = spectra_.emplace_back(partitions_ * bins);
        for (std::size_t p = 1; p < partitions_; ++p) {
            std::fill(padded.begin(), padded.end(), 0.0);
            for (std::size_t t = 0; t < block_ && p * block_ + t < h.size(); ++t)
                padded[t] = h[p * block_ + t];
            forward_->forward(padded.data(), &spectra[p * bins]);
        }
    }
    inputs_.assign(partitions_ * bins, Complex{});
    history_.assign(n, 0.0);
    frame_.assign(n, 0.0);
    out_.assign(n, 0.0);
    sum_.assign(bins, Complex{});
    later_.assign(responses.size(), std::vector<double>(block_, 0.0));
}

void SimConvolver::later_parts() {
    // Input block m - p meets response block p.
    const std::size_t n = 2 * block_, bins = block_ + 1;
    // With a single partition later_ keeps its initial zeros.
    if (partitions_ < 2) return;
    for (std::size_t r = 0; r < later_.size(); ++r) {
        std::fill(sum_.begin(), sum_.end(), Complex{});
        const Complex* h = spectra_[r].data();
        for (std::size_t p = 1; p < partitions_; ++p) {
            const Complex* x = &inputs_[((front_ + p - 1) % partitions_) * bins];
            const Complex* hp = h + p * bins;
            for (std::size_t b = 0; b < bins; ++b) sum_[b] += x[b] * hp[b];
        }
        inverse_->inverse(sum_.data(), out_.data());
        // The first half is spoilt by circular wrap-around, so only the second is kept; dividing
        // by n undoes the transform pair's scaling.
        for (std::size_t t = 0; t < block_; ++t) later_[r][t] = out_[block_ + t] / static_cast<double>(n);
    }
}

void SimConvolver::input_block_done() {
    // The whole input block, with the one before it, becomes the ring's newest spectrum.
    if (partitions_ >= 2) {
        std::copy(history_.begin(), history_.end(), frame_.begin());
        // Steps backwards, so the newest spectrum overwrites the oldest: with 4 partitions front_
        // goes 0, 3, 2, 1.
        front_ = (front_ + partitions_ - 1) % partitions_;
        forward_->forward(frame_.data(), &inputs_[front_ * (block_ + 1)]);
    }
    std::copy(history_.begin() + static_cast<long>(block_), history_.end(), history_.begin());
    std::fill(history_.begin() + static_cast<long>(block_), history_.end(), 0.0);
    position_ = 0;
}

void SimConvolver::process(std::span<const double> input, std::span<const std::span<double>> out) {
    for (std::size_t j = 0; j < input.size(); ++j) {
        // Must come before the block's first output, which already reads later_.
        if (position_ == 0) later_parts();
        const std::size_t newest = block_ + position_;
        history_[newest] = input[j];
        for (std::size_t r = 0; r < direct_.size(); ++r) {
            const std::vector<double>& h = direct_[r];
            double sum = later_[r][position_];
            // newest is at least block_ and t stays below it, so the index cannot go negative.
            for (std::size_t t = 0; t < h.size(); ++t) sum += h[t] * history_[newest - t];
            out[r][j] += sum;
        }
        if (++position_ == block_) input_block_done();
    }
}

// Needs a convolver with exactly one response, since it supplies one output span.
double SimConvolver::process(double input) {
    double out = 0.0;
    const std::span<double> one(&out, 1);
    process(std::span<const double>(&input, 1), std::span<const std::span<double>>(&one, 1));
    return out;
}

}  // namespace kelmo::hw
