#pragma once
// The spectrum of the stimulus a measurement played, rebuilt from its result file. The file's pressures are
// the stimulus's spectrum times the room's response; dividing it out leaves the response, which the node
// folds into time to keep the room out.

#include <complex>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::service {

// The stimulus kelmo-core's generator makes for what the file's metadata names (its type, duration and
// band, at its profile's rate), transformed at `frequencies`. Fails, in a user's words, when the file does
// not say enough to rebuild it.
Result<std::vector<std::complex<double>>> played_stimulus_spectrum(const json::Value& result_file,
                                                                   const std::vector<double>& frequencies);

// The transform sum over t of x[t] e^{-2 pi i f t / rate} of a signal at each of `frequencies`: one FFT when
// they all sit on the bins of one power-of-two length (a result file's always do), else the sums one by one.
std::vector<std::complex<double>> signal_spectrum(const std::vector<double>& signal, double sample_rate_hz,
                                                  const std::vector<double>& frequencies);

}  // namespace kelmo::service
