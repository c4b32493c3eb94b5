#!/usr/bin/python3
"""Reference implementation of the KELMO acoustic analysis chain.

This module is written independently of the C++ analysis in kelmo-core and serves as the source of
the expected results shipped in golden cases. It follows the analysis rules closely (rounding with
halves away from zero, NaN handling, index order of running sums where it changes the result) and
uses numpy's FFT for the transforms.

Command line:
    kelmo_reference.py time <case.json> [--repeat N]   time the pipeline on a case
    kelmo_reference.py run <case.json> [-o out.json]    write the computed result payload
    kelmo_reference.py validate <case.json>...          check cases against their expectations
"""

import argparse
import gc
import json
import math
import sys
import time

import numpy as np

TWO_PI = 6.283185307179586
PI = 3.141592653589793
EPS52 = 2.220446049250313e-16
THIRD_OCTAVE_RATIO = 1.122462048309373
SMALLEST_NORMAL = 2.2250738585072014e-308
U64_MAX = (1 << 64) - 1

NOMINAL_CENTERS = [
    50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
    800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0,
    10000.0,
]

REFERENCE_METHOD = "reference_ir_snr_at_one_third_octave_centers"
ROOM_METHOD_FULL = "regularized_sweep_deconvolution"
ROOM_METHOD_RT_SKIPPED = "regularized_sweep_deconvolution_rt_skipped_large_capture"
ROOM_METHOD_NOT_SWEEP = "not_computed_non_sweep_stimulus"
ROOM_SIZE_LIMIT = 150_000_000
TEMPERATURE = 290.75
COORDINATE_OFFSET_M = -1e-7
GRID_STEP_HZ = 10.0
# Refuse grids with more points than this; a case file sets no bound of its own.
MAX_GRID_POINTS = 1_000_000


class AnalysisError(Exception):
    """An input that the analysis refuses, with the message the system gives."""


# ----------------------------------------------------------------------------------------------
# Small numeric helpers


def round_count(x):
    """Round half away from zero and convert to an unsigned 64-bit count with saturation."""
    x = float(x)
    if math.isnan(x) or x <= -0.5:
        return 0
    if math.isinf(x):
        return U64_MAX
    whole = math.trunc(x)
    if abs(x - whole) >= 0.5:
        whole += 1 if x > 0 else -1
    return min(max(whole, 0), U64_MAX)


def lower_ascii(text):
    return "".join(chr(ord(ch) + 32) if "A" <= ch <= "Z" else ch for ch in text)


def next_pow2(n):
    if n <= 1:
        return 1
    return 1 << (int(n) - 1).bit_length()


def running_sum(values, axis=0):
    """Sum in index order from -0.0 (one running sum), as the analysis sums before dividing."""
    values = np.asarray(values, dtype=np.float64)
    if values.shape[axis] == 0:
        shape = list(values.shape)
        del shape[axis]
        return np.full(shape, -0.0) if shape else -0.0
    return np.cumsum(values, axis=axis).take(-1, axis=axis)


def remove_mean(values):
    """Return a copy with the mean removed; the mean is the running sum over the count."""
    values = np.array(values, dtype=np.float64)
    if values.size == 0:
        return values
    return values - running_sum(values) / float(len(values))


def remove_mean_columns(matrix):
    matrix = np.asarray(matrix, dtype=np.float64)
    if matrix.shape[0] == 0:
        return matrix.copy()
    return matrix - running_sum(matrix, axis=0) / float(matrix.shape[0])


def median(values):
    values = sorted(float(v) for v in values)
    n = len(values)
    if n == 0:
        return math.nan
    if n % 2 == 1:
        return values[n // 2]
    return (values[n // 2 - 1] + values[n // 2]) * 0.5


def median_array(values):
    values = np.sort(np.asarray(values, dtype=np.float64), kind="stable")
    n = values.size
    if n == 0:
        return math.nan
    if n % 2 == 1:
        return float(values[n // 2])
    return float((values[n // 2 - 1] + values[n // 2]) * 0.5)


def finite_min(values):
    best = math.inf
    for v in values:
        if math.isfinite(v) and v < best:
            best = v
    return best


def finite_median(values):
    return median([v for v in values if math.isfinite(v)])


def finite_mean(values):
    kept = [v for v in values if math.isfinite(v)]
    if not kept:
        return math.nan
    total = -0.0
    for v in kept:
        total += v
    return total / float(len(kept))


def interp_linear(xs, ys, x):
    if len(xs) != len(ys) or len(xs) == 0:
        return math.nan
    if x < xs[0] or x > xs[-1]:
        return math.nan
    size = len(xs)
    base = 0
    while size > 1:
        half = size // 2
        mid = base + half
        if not (xs[mid] > x):
            base = mid
        size -= half
    if xs[base] == x:
        return ys[base]
    i = base + 1 if xs[base] < x else base
    if 0 < i < len(xs):
        t = (x - xs[i - 1]) / (xs[i] - xs[i - 1])
        return (1.0 - t) * ys[i - 1] + t * ys[i]
    return math.nan


def interp_linear_complex(xs, ys, x):
    if len(ys) == 0 or len(xs) != len(ys):
        return complex(math.nan, math.nan)
    re = interp_linear(xs, [v.real for v in ys], x)
    im = interp_linear(xs, [v.imag for v in ys], x)
    return complex(re, im)


def rfft_padded(x, n):
    """Forward transform of x cut or padded to n samples; bins 0 .. n/2."""
    x = np.asarray(x, dtype=np.float64)
    return np.fft.rfft(x[:n], n=n, axis=0)


def half_spectrum_to_real(half, n):
    """Real signal of length n from bins 0 .. n/2; DC and Nyquist imaginary parts are dropped."""
    return np.fft.irfft(half, n=n, axis=0)


# ----------------------------------------------------------------------------------------------
# Profiles


class Profile:
    def __init__(self, name, array_id, positions, serials, rate, ref, inputs, arrays, native, scale):
        self.name = name
        self.array_id = array_id
        self.mic_positions_m = positions
        self.serial_suffixes = serials
        self.sample_rate_hz = rate
        self.ref_channel = ref
        self.num_input_channels = inputs
        self.num_array_channels = arrays
        self.native_full_scale = native
        self.float_sample_scale = scale


def _grid(values):
    return [(x, y) for x in values for y in values]


def measurement_profile(name):
    lowered = lower_ascii(name)
    if lowered == "4x4_18mic":
        outer = 0.025 + 0.0125
        return Profile("4x4_18mic", "KELMO_4X4", _grid([outer, 0.0125, -0.0125, -outer]),
                       ["1607", "1611"], 24000.0, 17, 18, 16, 32767.0, 32767.0)
    if lowered == "3x3_10mic":
        return Profile("3x3_10mic", "KELMO_3X3", _grid([0.025, 0.0, -0.025]),
                       ["1710", "7602"], 32000.0, 10, 10, 9, 8388607.0, 2147483392.0)
    raise AnalysisError("unsupported measurement profile: " + lowered)


def coordinates(profile, heights_mm, offset_m):
    rows = []
    for z in heights_mm:
        h = z / 1000.0 + offset_m
        for (x, y) in profile.mic_positions_m:
            rows.append([x, y, h])
    return rows


def surface_vertices(rows):
    min_x, max_x, min_y, max_y = math.inf, -math.inf, math.inf, -math.inf
    for row in rows:
        x, y = row[0], row[1]
        if math.isnan(min_x) or x < min_x:
            min_x = x
        if math.isnan(max_x) or x > max_x:
            max_x = x
        if math.isnan(min_y) or y < min_y:
            min_y = y
        if math.isnan(max_y) or y > max_y:
            max_y = y
    return [[min_x, min_y, 0.0], [max_x, min_y, 0.0], [max_x, max_y, 0.0], [min_x, max_y, 0.0]]


# ----------------------------------------------------------------------------------------------
# Stimulus


def _chacha_quarter(s, a, b, c, d):
    s[a] = s[a] + s[b]
    s[d] ^= s[a]
    s[d] = (s[d] << np.uint32(16)) | (s[d] >> np.uint32(16))
    s[c] = s[c] + s[d]
    s[b] ^= s[c]
    s[b] = (s[b] << np.uint32(12)) | (s[b] >> np.uint32(20))
    s[a] = s[a] + s[b]
    s[d] ^= s[a]
    s[d] = (s[d] << np.uint32(8)) | (s[d] >> np.uint32(24))
    s[c] = s[c] + s[d]
    s[b] ^= s[c]
    s[b] = (s[b] << np.uint32(7)) | (s[b] >> np.uint32(25))


def chacha8_words(key_bytes, first_block, block_count, nonce=0):
    """Keystream words of ChaCha with 8 rounds (64-bit block counter, 64-bit nonce).

    Returns an array of shape (block_count, 16) of uint32 words, block by block.
    """
    key = np.frombuffer(bytes(key_bytes), dtype="<u4").astype(np.uint32)
    counters = np.arange(first_block, first_block + block_count, dtype=np.uint64)
    init = np.zeros((16, block_count), dtype=np.uint32)
    init[0], init[1], init[2], init[3] = 0x61707865, 0x3320646E, 0x79622D32, 0x6B206574
    for i in range(8):
        init[4 + i] = key[i]
    init[12] = (counters & np.uint64(0xFFFFFFFF)).astype(np.uint32)
    init[13] = (counters >> np.uint64(32)).astype(np.uint32)
    init[14] = nonce & 0xFFFFFFFF
    init[15] = (nonce >> 32) & 0xFFFFFFFF
    s = [init[i].copy() for i in range(16)]
    with np.errstate(over="ignore"):
        for _ in range(4):
            _chacha_quarter(s, 0, 4, 8, 12)
            _chacha_quarter(s, 1, 5, 9, 13)
            _chacha_quarter(s, 2, 6, 10, 14)
            _chacha_quarter(s, 3, 7, 11, 15)
            _chacha_quarter(s, 0, 5, 10, 15)
            _chacha_quarter(s, 1, 6, 11, 12)
            _chacha_quarter(s, 2, 7, 8, 13)
            _chacha_quarter(s, 3, 4, 9, 14)
        out = np.stack([s[i] + init[i] for i in range(16)])
    return out.T.copy()


def chacha8_keystream(key_bytes, length):
    blocks = (length + 63) // 64
    words = chacha8_words(key_bytes, 0, blocks)
    return words.astype("<u4").tobytes()[:length]


PINK_NOISE_SEED = 0


def pink_noise_draws(count, seed=PINK_NOISE_SEED):
    """The first count 64-bit draws of the pink-noise generator (8 keystream bytes each)."""
    key = seed.to_bytes(8, "little") + bytes(24)
    words = chacha8_words(key, 0, (2 * count + 15) // 16).reshape(-1)[: 2 * count]
    w0 = words[0::2].astype(np.uint64)
    w1 = words[1::2].astype(np.uint64)
    return (w1 << np.uint64(32)) | w0


def _apply_fades(x, n, fs, seconds):
    fade = min(n // 2, max(1, round_count(fs * seconds)))
    for k in range(fade):
        g = (1.0 - math.cos(float(k) * PI / float(fade))) * 0.5
        x[k] *= g
        x[n - 1 - k] *= g


def _peak_normalise(x):
    peak = 0.0
    for v in x:
        a = abs(v)
        if a > peak:
            peak = a
    if not (peak > 0.0):
        raise AnalysisError("generated stimulus is silent")
    return [v / peak for v in x]


def signal_generation(duration, fs, fmin, fmax, low_boost):
    if not (0.0 <= low_boost < 1.0):
        raise AnalysisError("low_boost_coeff must satisfy 0 <= coeff < 1")
    n = round_count(duration * fs)
    if n < 8:
        raise AnalysisError("stimulus duration is too short")
    with np.errstate(all="ignore"):
        try:
            big_l = duration / math.log(fmax / fmin)
        except (ValueError, ZeroDivisionError):
            big_l = math.nan
    k_factor = (fmin * TWO_PI) * big_l
    x = []
    for j in range(n):
        try:
            x.append(math.sin((math.exp((float(j) / fs) / big_l) - 1.0) * k_factor))
        except (ValueError, OverflowError):
            x.append(math.nan)
    if low_boost > 0.0:
        y = 0.0
        for j in range(n):
            y = y * low_boost + x[j]
            x[j] = y
    _apply_fades(x, n, fs, 0.002)
    return _peak_normalise(x)


def generate_band_limited_pink_noise(duration, fs, fmin, fmax):
    n = round_count(duration * fs)
    if n < 8:
        raise AnalysisError("pink-noise stimulus duration is too short")
    spectrum = np.zeros(n, dtype=np.complex128)
    bins = [l for l in range(1, n // 2 + 1) if not ((float(l) * fs) / float(n) < fmin
                                                     or (float(l) * fs) / float(n) > fmax)]
    draws = pink_noise_draws(len(bins))
    for l, d in zip(bins, draws):
        f = (float(l) * fs) / float(n)
        u = float(int(d) >> 11) * (2.0 ** -53)
        phase = (u + u) * PI
        amp = 1.0 / math.sqrt(f)
        spectrum[l] = complex(amp * math.cos(phase), math.sin(phase) * amp)
        if l < n - l:
            spectrum[n - l] = complex(amp * math.cos(phase), -(math.sin(phase) * amp))
    s = np.fft.ifft(spectrum).real
    s = list(remove_mean(s))
    _apply_fades(s, n, fs, 0.01)
    return _peak_normalise(s)


def generate_measurement_stimulus(kind, duration, fs, fmin, fmax, low_boost):
    lowered = lower_ascii(kind)
    if lowered == "sweep":
        return signal_generation(duration, fs, fmin, fmax, low_boost)
    if lowered == "pinknoise":
        return generate_band_limited_pink_noise(duration, fs, fmin, fmax)
    raise AnalysisError("unsupported stimulus type: " + lowered)


# ----------------------------------------------------------------------------------------------
# Alignment


def gcc_phat_frac(a, b, factor=1):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    if a.size + b.size == 0:
        return 0.0
    n = max(factor, 1) * next_pow2(a.size + b.size - 1)
    spec_a = rfft_padded(a, n)
    spec_b = rfft_padded(b, n)
    re = spec_a.real * spec_b.real + spec_a.imag * spec_b.imag
    im = spec_a.imag * spec_b.real - spec_a.real * spec_b.imag
    mag = np.hypot(re, im)
    big = mag > EPS52
    safe = np.where(big, mag, 1.0)
    re = np.where(big, re / safe, re)
    im = np.where(big, im / safe, im)
    r = half_spectrum_to_real(re + 1j * im, n)
    mags = np.abs(r)
    k = n - 1 - int(np.argmax(mags[::-1]))
    lag = k if k < n // 2 else k - n
    y_minus = mags[(k - 1) % n]
    y_zero = mags[k]
    y_plus = mags[(k + 1) % n]
    den = (y_minus - (y_zero + y_zero)) + y_plus
    delta = ((y_minus - y_plus) * 0.5) / den if abs(den) > EPS52 else 0.0
    return float(lag) + float(delta)


def shift_capture(capture, lag):
    """Delay every channel of a capture (frames x channels) by lag samples in the frequency domain."""
    frames = capture.shape[0]
    m = next_pow2(2 * frames)
    spectrum = np.fft.rfft(np.ascontiguousarray(capture.T), n=m, axis=1)
    t = ((np.arange(m // 2 + 1, dtype=np.float64) * -TWO_PI) * lag) / float(m)
    c = np.cos(t)
    s = np.sin(t)
    shifted = (c * spectrum.real - s * spectrum.imag) + 1j * (c * spectrum.imag + s * spectrum.real)
    return np.fft.irfft(shifted, n=m, axis=1)[:, :frames].T.copy()


def signal_align(captures, ref_channel):
    if not captures:
        return [], []
    i = ref_channel - 1
    aligned = [captures[0].copy()]
    lags = [0.0]
    ref = remove_mean(captures[0][:, i])
    for c in range(1, len(captures)):
        cap = captures[c]
        sig = remove_mean(cap[:, i])
        lag = gcc_phat_frac(ref, sig, 1)
        lags.append(lag)
        if cap.shape[0] == 0:
            aligned.append(cap.copy())
            continue
        aligned.append(shift_capture(cap, lag))
    return aligned, lags


# ----------------------------------------------------------------------------------------------
# Frequency grid, calibration, pressure


def target_frequency_axis(n, fs, fmin, fmax, step):
    if not (step > 0.0) or not math.isfinite(step):
        raise AnalysisError("frequency grid step must be positive")
    if not (math.isfinite(fmin) and math.isfinite(fmax)):
        raise AnalysisError("frequency range must be finite")
    if fmax >= fmin and (fmax - fmin) / step > MAX_GRID_POINTS:
        raise AnalysisError("frequency range is too wide")
    big_n = next_pow2(n)
    half = big_n // 2
    bin_freqs = (np.arange(half + 1, dtype=np.float64) * fs) / float(big_n)
    freqs, bins = [], []
    f = fmin
    limit = fmax + 1e-9
    while f <= limit:
        k = int(np.searchsorted(bin_freqs, f, side="left"))
        if k > half:
            k = half
        freqs.append(float(bin_freqs[k]))
        bins.append(k)
        f = f + step
    return freqs, bins


def interpolate_scomplex(cal_freqs, rows, targets, channels):
    if len(cal_freqs) != len(rows):
        raise AnalysisError(f"calibration frequency count {len(cal_freqs)} does not match "
                            f"Scomplex rows {len(rows)}")
    for row in rows:
        if len(row) != channels:
            raise AnalysisError("Scomplex channel count does not match active profile")
    columns = [[row[c] for row in rows] for c in range(channels)]
    return [[interp_linear_complex(cal_freqs, columns[c], t) for c in range(channels)]
            for t in targets]


def compute_pressure_spectrum(captures, positions, repeats, channels, fs, bins, sens):
    del fs  # the bins alone fix the frequencies
    if not captures:
        raise AnalysisError("aligned data is empty")
    n = next_pow2(captures[0].shape[0])
    bins = np.asarray(bins, dtype=np.int64)
    s = np.asarray(sens, dtype=np.complex128).reshape(len(bins), channels)
    s_mag2 = s.real * s.real + s.imag * s.imag
    s_conj = np.conj(s)
    result = np.zeros((positions * channels, len(bins)), dtype=np.complex128)
    for p in range(positions):
        acc = np.zeros((len(bins), channels), dtype=np.complex128)
        for r in range(repeats):
            cap = captures[p + r * positions]
            x = np.ascontiguousarray(remove_mean_columns(cap[:, :channels]).T)
            spectrum = np.fft.rfft(x[:, :n], n=n, axis=1)
            picked = spectrum[:, bins].T
            with np.errstate(invalid="ignore", divide="ignore"):
                acc += (picked * s_conj) / s_mag2
        with np.errstate(invalid="ignore", divide="ignore"):
            block = acc / float(repeats)
        result[p * channels:(p + 1) * channels, :] = block.T
    return result


# ----------------------------------------------------------------------------------------------
# Deconvolution, bands


def one_third_octave_centers(fmin, fmax, fs):
    r = THIRD_OCTAVE_RATIO
    return [fc for fc in NOMINAL_CENTERS
            if fc / r >= fmin and fc * r <= fmax and fc * r < fs * 0.95 * 0.5]


def _band_mask(n, fs, lo, hi):
    """In-band flags of all n bins by their folded frequencies, and whether every bin agrees
    with its mirror (then the half spectrum carries the whole filter)."""
    k = np.arange(n, dtype=np.float64)
    f = (k * fs) / float(n)
    folded = np.minimum(f, fs - f)
    mask = (folded >= lo) & (folded <= hi)
    pairs = (n - 1) // 2
    symmetric = pairs == 0 or np.array_equal(mask[1:pairs + 1], mask[n - 1:n - pairs - 1:-1])
    return mask, symmetric


def deconvolve_sweep_impulse_response(x, s, fs, fmin, fmax):
    x = np.asarray(x, dtype=np.float64)
    s = np.asarray(s, dtype=np.float64)
    if x.size < 8 or s.size < 8:
        return np.zeros(0)
    xc = remove_mean(x)
    sc = remove_mean(s)
    n = next_pow2(x.size + s.size - 1)
    lo = max(0.9 * fmin, 1.0)
    wide = 1.1 * fmax
    hi = 0.98 * fs * 0.5 if math.isnan(wide) else min(wide, 0.98 * fs * 0.5)
    mask, symmetric = _band_mask(n, fs, lo, hi)
    if symmetric:
        mask = mask[: n // 2 + 1]
        spec_x, spec_s = rfft_padded(xc, n), rfft_padded(sc, n)
    else:
        spec_x, spec_s = np.fft.fft(xc, n), np.fft.fft(sc, n)
    power = spec_s.real * spec_s.real + spec_s.imag * spec_s.imag
    in_band = power[mask]
    in_band = in_band[~np.isnan(in_band)]
    peak = max(float(in_band.max()), 0.0) if in_band.size else 0.0
    if not (peak > 0.0):
        return np.zeros(0)
    eps = 1e-6 * peak
    h = np.where(mask, (spec_x * np.conj(spec_s)) / (power + eps), 0.0)
    if symmetric:
        return half_spectrum_to_real(h, n)[: x.size]
    return np.fft.ifft(h).real[: x.size]


def bandpass_impulse_response(h, fs, lo, hi):
    h = np.asarray(h, dtype=np.float64)
    if h.size == 0:
        return np.zeros(0)
    n = next_pow2(h.size)
    mask, symmetric = _band_mask(n, fs, lo, hi)
    if not symmetric:
        return np.fft.ifft(np.where(mask, np.fft.fft(h, n), 0.0)).real[: h.size]
    spectrum = np.where(mask[: n // 2 + 1], rfft_padded(h, n), 0.0)
    return half_spectrum_to_real(spectrum, n)[: h.size]


# ----------------------------------------------------------------------------------------------
# Reference quality


def windowed_rms_median(x, length):
    x = np.asarray(x, dtype=np.float64)
    if length == 0 or length > x.size:
        return math.nan
    hop = length // 2 or 1
    starts = np.arange(0, x.size - length + 1, hop)
    windows = np.lib.stride_tricks.sliding_window_view(x, length)[starts]
    centred = windows - running_sum(windows, axis=1)[:, None] / float(length)
    levels = np.sqrt(running_sum(centred * centred, axis=1) / float(length))
    return median_array(levels)


def peak_index(values, limit):
    span = min(limit, len(values))
    if span <= 1:
        return 0
    mags = np.abs(np.asarray(values[:span]))
    return span - 1 - int(np.argmax(mags[::-1]))


def estimate_band_ir_snr(b, peak, fs, fc):
    if peak >= b.size:
        return math.nan
    w = min(max(3.0 / max(fc, 1.0), 0.006), 0.04)
    length = round_count(w * fs)
    if length < 16:
        length = 16
    if length % 2 == 1:
        length += 1
    end = min(b.size, max(peak - length // 2, 0) + length)
    start = max(end - length, 0)
    window = b[start:end]
    signal = math.sqrt(float(running_sum(window * window)) / float(end - start))
    guard = max(round_count(0.002 * fs), length // 2) + 1
    noise_end = peak - guard if guard <= peak else 0
    noise = math.nan if noise_end < length else windowed_rms_median(b[:noise_end], length)
    if not math.isfinite(noise):
        tail = min(b.size, peak + max(round_count(0.05 * fs), length))
        noise = windowed_rms_median(b[tail:], length)
    if signal > 0.0 and noise > 0.0:
        return 20.0 * math.log10(signal / noise)
    return math.nan


def estimate_reference_quality_snr(x, s, fs, centers, kind, fmin, fmax):
    if lower_ascii(kind) != "sweep":
        return [math.nan] * len(centers)
    h = deconvolve_sweep_impulse_response(x, s, fs, fmin, fmax)
    if h.size == 0:
        return [math.nan] * len(centers)
    peak = peak_index(h, max(round_count(fs), 1))
    out = []
    r = THIRD_OCTAVE_RATIO
    for fc in centers:
        if fc * r >= fs * 0.98 * 0.5:
            out.append(math.nan)
        else:
            out.append(estimate_band_ir_snr(bandpass_impulse_response(h, fs, fc / r, fc * r),
                                            peak, fs, fc))
    return out


def compute_reference_quality(captures, ref_channel, stimulus, fs, centers, kind, fmin, fmax,
                              positions, repeats):
    rows, pos_index, rep_index = [], [], []
    for p in range(positions):
        for r in range(repeats):
            x = captures[p + r * positions][:, ref_channel - 1]
            rows.append(estimate_reference_quality_snr(x, stimulus, fs, centers, kind, fmin, fmax))
            pos_index.append(p + 1)
            rep_index.append(r + 1)
    return {
        "method": REFERENCE_METHOD,
        "frequencies_Hz": list(centers),
        "positionIndex": pos_index,
        "repeatIndex": rep_index,
        "snr_dB": rows,
        "snrMin_dB": [finite_min(row) for row in rows],
        "snrMedian_dB": [finite_median(row) for row in rows],
    }


# ----------------------------------------------------------------------------------------------
# Room acoustics


# The median of a squared Gaussian variable (chi-square, one degree of freedom) over its mean.
SQUARED_GAUSSIAN_MEDIAN = 0.4549364231195727


def decay_band_gain(f, fs, fc):
    """Complex response at the frequencies f of the one-third-octave band of centre fc used for decay
    times: the third-order Butterworth band-pass of IEC 61260 by the bilinear transform with prewarped
    edges, that is the analog band-pass evaluated at the warped frequency 2 fs tan(pi f / fs)."""
    r = THIRD_OCTAVE_RATIO
    w_low = 2.0 * fs * math.tan(math.pi * (fc / r) / fs)
    w_high = 2.0 * fs * math.tan(math.pi * (fc * r) / fs)
    w0_squared = w_low * w_high
    width = w_high - w_low
    f = np.asarray(f, dtype=np.float64)
    inside = (f > 0.0) & (f < fs / 2.0)
    w = 2.0 * fs * np.tan(np.pi * np.where(inside, f, fs / 4.0) / fs)
    p = 1j * (w * w - w0_squared) / (w * width)  # the low-pass prototype's frequency
    gain = 1.0 / ((p + 1.0) * (p * p + p + 1.0))
    return np.where(inside, gain, 0.0), width


def decay_band_response(a, fs, fc):
    """The band of a response run backwards in time (the conjugate response), so that the filter's
    ringing falls before each sound and the decay after the direct sound is the room's alone."""
    a = np.asarray(a, dtype=np.float64)
    m = a.size
    _, width = decay_band_gain([], fs, fc)
    # The slowest pole of the band decays at about width / 4 per second; zero padding for 8 times that
    # time constant times ln(1e20) keeps the circular wrap of the kernel below 1e-20.
    pad = int(math.ceil(8.0 * 46.0 / width * fs))
    n = next_pow2(m + pad)
    freqs = np.arange(n // 2 + 1, dtype=np.float64) * fs / n
    gain, _ = decay_band_gain(freqs, fs, fc)
    return np.fft.irfft(np.fft.rfft(a, n) * np.conj(gain), n)[:m]


def decay_times(a, k_p, fs, fc, shortest, noise_len, usable):
    """EDT, T20 and T30 of one band of the averaged response a with its peak k_p, from its first
    usable samples (those that hold the whole stimulus's response), and how many of the three the
    noise rule left out."""
    nan3 = [math.nan, math.nan, math.nan]
    b = decay_band_response(a, fs, fc)[:usable]
    m = b.size
    if k_p >= m:
        return nan3, 0
    length = m - k_p
    if length < shortest:
        return nan3, 0
    tail = min(length, noise_len)
    n0 = median_array(b[m - tail:] ** 2) / SQUARED_GAUSSIAN_MEDIAN
    energy = b[k_p:] ** 2
    backward = np.cumsum(energy[::-1])[::-1]
    d = backward - (length - np.arange(length, dtype=np.float64)) * n0
    d = np.where(d <= 0.0, SMALLEST_NORMAL, d)
    d = np.maximum.accumulate(d[::-1])[::-1]
    d_max = max(0.0, float(d.max()))
    y = 10.0 * np.log10(d / d_max)
    t = np.arange(length, dtype=np.float64) / fs
    out = []
    limited = 0
    for upper, lower in ((0.0, -10.0), (-5.0, -25.0), (-5.0, -35.0)):
        if float(y.min()) > lower:
            out.append(math.nan)
            continue
        sel = (y >= lower) & (y <= upper)
        tp, yp = t[sel], y[sel]
        count = tp.size
        if count < 8:
            out.append(math.nan)
            continue
        st, sy = float(running_sum(tp)), float(running_sum(yp))
        stt, sty = float(running_sum(tp * tp)), float(running_sum(tp * yp))
        den = count * stt - st * st
        if abs(den) <= EPS52:
            out.append(math.nan)
            continue
        slope = (count * sty - st * sy) / den
        if slope >= 0.0:
            out.append(math.nan)
            continue
        # ISO 3382-1: the range must end 10 dB or more above the noise. The decay's energy per sample
        # where the curve stands at the lower limit is the curve's energy there times the decay rate.
        at_end = d_max * 10.0 ** (lower / 10.0) * (-slope) * math.log(10.0) / 10.0 / fs
        if at_end < 10.0 * n0:
            limited += 1
            out.append(math.nan)
            continue
        out.append(-60.0 / slope)
    return out, limited


def package_room_acoustics(method, kind, centers, drr, peaks, edt, t20, t30):
    def column_means(matrix):
        if not matrix:
            return []
        width = len(matrix[0])
        return [finite_mean([row[j] for row in matrix if j < len(row)]) for j in range(width)]

    return {
        "method": method,
        "stimulusType": kind,
        "directHalfWindow_ms": 2.5,
        "directTotalWindow_ms": 5.0,
        "drr_dB": drr,
        "drrMean_dB": finite_mean(drr),
        "directPeakTime_ms": peaks,
        "oneThirdOctaveRT": {
            "centerFrequencies_Hz": list(centers),
            "EDT_s": edt,
            "T20_s": t20,
            "T30_s": t30,
            "meanEDT_s": column_means(edt),
            "meanT20_s": column_means(t20),
            "meanT30_s": column_means(t30),
        },
    }


def direct_to_reverberant(a, fs):
    """DRR in dB of an averaged response and the index of its direct-sound peak."""
    m = a.size
    k_p = peak_index(a, max(round_count(fs), 1))
    half = max(round_count(0.0025 * fs), 1)
    start = max(k_p - half, 0)
    end = min(k_p + half + 1, m)
    tail = min(max(round_count(0.1 * fs), 32), m)
    noise = median_array(a[m - tail:] ** 2)
    energy = a * a
    direct = float(running_sum(energy[start:end])) - (end - start) * noise
    late = float(running_sum(energy[end:])) - (m - end) * noise
    drr = 10.0 * math.log10(direct / late) if direct > 0 and late > 0 else math.nan
    return drr, k_p


def averaged_response(captures, stimulus, fs, fmin, fmax, positions, repeats, p, c):
    responses = []
    for r in range(repeats):
        h = deconvolve_sweep_impulse_response(captures[p + r * positions][:, c], stimulus, fs,
                                              fmin, fmax)
        if h.size:
            responses.append(h)
    if not responses:
        return None
    m = min(h.size for h in responses)
    total = responses[0][:m].copy()
    for h in responses[1:]:
        total = total + h[:m]
    return total / float(len(responses))


def compute_room_acoustics(captures, stimulus, fs, fmin, fmax, positions, repeats, channels, kind):
    centers = one_third_octave_centers(fmin, fmax, fs)
    bands = len(centers)
    rows = positions * channels
    drr = [math.nan] * rows
    peaks = [math.nan] * rows
    edt = [[math.nan] * bands for _ in range(rows)]
    t20 = [[math.nan] * bands for _ in range(rows)]
    t30 = [[math.nan] * bands for _ in range(rows)]
    frames = captures[0].shape[0] if captures else 0
    size = max(frames, len(stimulus)) * bands * positions * channels
    skip_rt = size > ROOM_SIZE_LIMIT or size > U64_MAX
    if lower_ascii(kind) != "sweep":
        return package_room_acoustics(ROOM_METHOD_NOT_SWEEP, kind, centers, drr, peaks, edt, t20,
                                      t30)
    noise_len = max(round_count(0.1 * fs), 32)
    shortest = max(round_count(0.05 * fs), 64)
    if positions > 0 and channels > 0 and repeats > 0:
        for p in range(positions):
            for c in range(channels):
                i = p * channels + c
                a = averaged_response(captures, stimulus, fs, fmin, fmax, positions, repeats, p, c)
                if a is None:
                    continue
                drr[i], k_p = direct_to_reverberant(a, fs)
                peaks[i] = k_p * 1000.0 / fs
                if skip_rt:
                    continue
                usable = max(a.size + 1 - len(stimulus), 0)
                for j, fc in enumerate(centers):
                    (edt[i][j], t20[i][j], t30[i][j]), _ = decay_times(a, k_p, fs, fc, shortest,
                                                                       noise_len, usable)
    method = ROOM_METHOD_RT_SKIPPED if skip_rt else ROOM_METHOD_FULL
    return package_room_acoustics(method, kind, centers, drr, peaks, edt, t20, t30)


# ----------------------------------------------------------------------------------------------
# Golden-case pipeline


def captures_from_raw(raw, profile, positions, repeats):
    """Check the shape of the raw captures and turn them into arrays (frames x channels)."""
    if not raw:
        raise AnalysisError("golden case has no captures")
    if len(raw) < positions * repeats:
        raise AnalysisError(f"golden case has {len(raw)} captures, expected at least "
                            f"{positions * repeats}")
    needed = max(profile.ref_channel, profile.num_array_channels)
    out = []
    for index, capture in enumerate(raw):
        if len(capture) == 0:
            raise AnalysisError(f"capture {index} has no frames")
        width = len(capture[0])
        if any(len(frame) != width for frame in capture):
            raise AnalysisError(f"capture {index} has frames of unequal width")
        if width < needed:
            raise AnalysisError(f"capture {index} has {width} channels, expected at least {needed}")
        out.append(np.asarray(capture, dtype=np.float64))
    return out


def run_pipeline_arrays(case, captures, profile):
    cfg = case["config"]
    fs, f0, f1 = float(cfg["fs"]), float(cfg["f0"]), float(cfg["f1"])
    heights = [float(z) for z in cfg["measurement_z_mm"]]
    positions, repeats = len(heights), int(cfg["repeats_per_pos"])
    channels = profile.num_array_channels
    kind = cfg["stimulus_type"]
    stimulus = np.asarray(case["stimulus"], dtype=np.float64)
    aligned, lags = signal_align(captures, profile.ref_channel)
    freqs, bins = target_frequency_axis(aligned[0].shape[0], fs, f0, f1, GRID_STEP_HZ)
    rows = [[complex(float(v["real"]), float(v["imag"])) for v in row] for row in case["scomplex"]]
    try:
        sens = interpolate_scomplex([float(f) for f in case["calibration_frequencies_hz"]], rows,
                                    freqs, channels)
    except AnalysisError as err:
        raise AnalysisError(f"interpolating synthetic Scomplex: {err}") from None
    pressure = compute_pressure_spectrum(aligned, positions, repeats, channels, fs, bins, sens)
    centers = one_third_octave_centers(f0, f1, fs)
    ref_quality = compute_reference_quality(aligned, profile.ref_channel, stimulus, fs, centers,
                                            kind, f0, f1, positions, repeats)
    room = compute_room_acoustics(aligned, stimulus, fs, f0, f1, positions, repeats, channels,
                                  kind)
    coords = coordinates(profile, heights, COORDINATE_OFFSET_M)
    payload = {
        "frequencies": freqs,
        "temperature": TEMPERATURE,
        "coordinates": coords,
        "pressures": {"real": pressure.real.tolist(), "imag": pressure.imag.tolist()},
        "impedance": {"real": [1.0] * len(freqs), "imag": [0.0] * len(freqs)},
        "referenceQuality": ref_quality,
        "roomAcoustics": room,
        "surfaceVertices": surface_vertices(coords),
    }
    return payload, lags


def run_synthetic_pipeline(case):
    cfg = case["config"]
    profile = measurement_profile(cfg["profile"])
    captures = captures_from_raw(case["raw"], profile, len(cfg["measurement_z_mm"]),
                                 int(cfg["repeats_per_pos"]))
    return run_pipeline_arrays(case, captures, profile)


# ----------------------------------------------------------------------------------------------
# Validation, as the golden-case checks compare


def _fmt_error(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf"
    return f"{value:.6f}"


def _max_abs_finite(expected, computed):
    if len(expected) != len(computed):
        return math.inf
    diffs = [abs(e - c) for e, c in zip(expected, computed) if math.isfinite(e) and math.isfinite(c)]
    return max(diffs) if diffs else math.nan


def _relative_part_error(expected, computed):
    if len(expected) != len(computed):
        return math.inf
    worst = 0.0
    for er, cr in zip(expected, computed):
        if len(er) != len(cr):
            return math.inf
        for e, c in zip(er, cr):
            with np.errstate(all="ignore"):
                rel = abs(e - c) / max(abs(e), 1e-12)
            if not math.isnan(rel) and rel > worst:
                worst = rel
    return worst


def validate_payloads(case, computed, lags):
    """The nine check lines for a case, its computed payload and its computed lags."""
    lines = []
    cfg = case["config"]
    expected = case["expected"]["export_payload"]
    want = round_count(float(cfg["duration"]) * float(cfg["fs"]))
    lines.append((len(case["stimulus"]) == want,
                  f"stimulus sample count: {len(case['stimulus'])} vs {want}"))
    err = _max_abs_finite(case["expected"]["alignment"]["lags"], lags)
    lines.append((err < 0.1, f"alignment max lag error: {_fmt_error(err)} samples"))
    lines.append((len(expected["frequencies"]) == len(computed["frequencies"]),
                  "frequency count exact"))
    lines.append((len(expected["coordinates"]) == len(computed["coordinates"]),
                  "coordinate row count exact"))
    er, cr = expected["pressures"]["real"], computed["pressures"]["real"]
    shape_ok = len(er) == len(cr) and (not er or len(er[0]) == len(cr[0]))
    lines.append((shape_ok, "pressure matrix shape exact"))
    eq, cq = expected["referenceQuality"], computed["referenceQuality"]
    lines.append((len(eq["frequencies_Hz"]) == len(cq["frequencies_Hz"])
                  and len(eq["snr_dB"]) == len(cq["snr_dB"]), "referenceQuality shape exact"))
    err = max(_relative_part_error(er, cr),
              _relative_part_error(expected["pressures"]["imag"], computed["pressures"]["imag"]))
    lines.append((err < 0.01, f"pressure component relative error: {_fmt_error(err)}"))
    err = _max_abs_finite(expected["roomAcoustics"]["drr_dB"], computed["roomAcoustics"]["drr_dB"])
    lines.append((math.isnan(err) or err < 0.5, f"DRR max error: {_fmt_error(err)} dB"))
    if len(eq["snr_dB"]) != len(cq["snr_dB"]):
        err = math.inf
    else:
        err = 0.0
        for e_row, c_row in zip(eq["snr_dB"], cq["snr_dB"]):
            row_err = _max_abs_finite(e_row, c_row)
            if not math.isnan(row_err) and row_err > err:
                err = row_err
    lines.append((math.isnan(err) or err < 1.0, f"SNR max error: {_fmt_error(err)} dB"))
    return [("PASS " if ok else "FAIL ") + text for ok, text in lines]


# ----------------------------------------------------------------------------------------------
# Command line


def _load(path):
    with open(path, "r", encoding="utf-8") as handle:
        return json.load(handle)


def _finite_or_null(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, list):
        return [_finite_or_null(v) for v in value]
    if isinstance(value, dict):
        return {k: _finite_or_null(v) for k, v in value.items()}
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p_time = sub.add_parser("time", help="time the reference pipeline on a case")
    p_time.add_argument("case")
    p_time.add_argument("--repeat", type=int, default=1)
    p_run = sub.add_parser("run", help="write the computed result payload as JSON")
    p_run.add_argument("case")
    p_run.add_argument("-o", "--output")
    p_val = sub.add_parser("validate", help="check cases against their expected results")
    p_val.add_argument("cases", nargs="+")
    args = parser.parse_args(argv)

    try:
        if args.command == "time":
            case = _load(args.case)
            cfg = case["config"]
            profile = measurement_profile(cfg["profile"])
            captures = captures_from_raw(case["raw"], profile, len(cfg["measurement_z_mm"]),
                                         int(cfg["repeats_per_pos"]))
            case["raw"] = None
            gc.collect()
            gc.freeze()
            elapsed = []
            for _ in range(max(args.repeat, 1)):
                start = time.perf_counter()
                run_pipeline_arrays(case, captures, profile)
                elapsed.append(time.perf_counter() - start)
            print(f"python_reference_seconds_per_result={sum(elapsed) / len(elapsed):.6f}")
            return 0
        if args.command == "run":
            payload, _ = run_synthetic_pipeline(_load(args.case))
            text = json.dumps(_finite_or_null(payload), indent=2)
            if args.output:
                with open(args.output, "w", encoding="utf-8") as handle:
                    handle.write(text)
            else:
                print(text)
            return 0
        failed = False
        for path in args.cases:
            case = _load(path)
            payload, lags = run_synthetic_pipeline(case)
            lines = validate_payloads(case, payload, lags)
            print(case["case_name"])
            for line in lines:
                print("  " + line)
            failed |= any(line.startswith("FAIL") for line in lines)
        return 1 if failed else 0
    except (AnalysisError, OSError, ValueError, KeyError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
