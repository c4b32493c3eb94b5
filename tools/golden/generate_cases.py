#!/usr/bin/python3
"""Synthesises golden cases: physical captures of a small room, with expected results.

Each capture is the stimulus played through a synthetic room into every array microphone: a direct
path with its fractional delay from the geometry, a floor reflection, and an exponentially decaying
diffuse tail of known decay time. Every microphone has its own known complex sensitivity, which is
also written as the case's calibration table. The reference channel is an electrical loopback of
the stimulus. Every capture starts after its own fractional playback latency and carries a little
noise; the values are quantised to integer counts like a recorded capture. The expected results come
from kelmo_reference, the independent reference implementation of the analysis.

Usage:
    generate_cases.py [--out DIR]            write every shipped case under DIR/<name>/case.json
    generate_cases.py --check DIR            regenerate and compare byte for byte with DIR
    generate_cases.py --benchmark-case PATH  write one large case for timing runs
"""

import argparse
import math
import os
import sys

# numpy picks SIMD kernels for sin, cos, exp and log by the CPU it runs on, and they differ in the
# last bits. The shipped cases must come out byte for byte the same on any machine, so generation
# keeps to the portable kernels (this must happen before numpy is first imported).
PORTABLE_NUMPY = ("SSSE3 SSE41 POPCNT SSE42 AVX F16C FMA3 AVX2 AVX512F AVX512CD AVX512_SKX "
                  "AVX512_CLX AVX512_CNL AVX512_ICL")
if "numpy" not in sys.modules:
    os.environ["NPY_DISABLE_CPU_FEATURES"] = PORTABLE_NUMPY

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelmo_reference as ref  # noqa: E402

SPEED_OF_SOUND = 343.0
FLOOR_REFLECTION = 0.6
SOURCE_GAIN_PA_AT_1M = 2.0
LOOPBACK_COUNTS = 6000.0
DIRECT_TO_TAIL_DB = 4.0
TAIL_ONSET_S = 0.003

DEFAULT_OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "golden_cases")


class CaseSpec:
    def __init__(self, name, profile, kind, fs, f0, f1, duration, silence, heights_mm, repeats,
                 latencies, t60, seed, cal_range=None, cal_step=50.0, noise_counts=1.5,
                 source=(0.35, -0.2, 1.2), serial=None, frame_counts=None):
        self.name = name
        self.profile = profile
        self.kind = kind
        self.fs = fs
        self.f0 = f0
        self.f1 = f1
        self.duration = duration
        self.silence = silence
        self.heights_mm = heights_mm
        self.repeats = repeats
        self.latencies = latencies
        self.t60 = t60
        self.seed = seed
        self.cal_range = cal_range if cal_range is not None else (0.8 * f0, 1.25 * f1)
        self.cal_step = cal_step
        self.noise_counts = noise_counts
        self.source = source
        self.serial = serial
        # Frames kept of each capture (a recording may stop a little early or late); all equal
        # to the stimulus plus the silence when not given.
        self.frame_counts = frame_counts


def shipped_specs():
    return [
        CaseSpec("sweep_3x3_two_heights", "3x3_10mic", "sweep", 8000.0, 250.0, 1600.0, 0.15, 0.25,
                 [120.0, 300.0], 2, [30.0, 32.37, 27.81, 33.62], 0.3, 11),
        CaseSpec("sweep_4x4_three_repeats", "4x4_18mic", "sweep", 8000.0, 300.0, 1300.0, 0.15,
                 0.25, [200.0], 3, [26.0, 28.73, 23.16], 0.25, 12),
        CaseSpec("pinknoise_3x3_two_heights", "3x3_10mic", "pinknoise", 8000.0, 250.0, 1600.0,
                 0.2, 0.05, [150.0, 250.0], 2, [28.0, 25.42, 30.77, 26.18], 0.3, 13),
        CaseSpec("pinknoise_4x4_two_repeats", "4x4_18mic", "PinkNoise", 8000.0, 300.0, 1300.0,
                 0.2, 0.05, [180.0], 2, [31.0, 34.29], 0.25, 14),
        CaseSpec("sweep_3x3_partial_calibration", "3x3_10mic", "Sweep", 8000.0, 250.0, 1600.0,
                 0.15, 0.25, [220.0], 2, [29.0, 26.64], 0.35, 15, cal_range=(300.0, 1000.0)),
        CaseSpec("sweep_3x3_uneven_capture_lengths", "3x3_10mic", "sweep", 8000.0, 250.0, 1600.0,
                 0.12, 0.14, [160.0], 3, [27.0, 29.46, 25.13], 0.12, 16,
                 frame_counts=[2040, 2075, 2056]),
        CaseSpec("sweep_3x3_native_rate", "3x3_10mic", "sweep", 32000.0, 500.0, 4000.0, 0.08,
                 0.12, [90.0], 1, [47.0], 0.1, 17, cal_step=100.0),
    ]


def benchmark_spec():
    latencies = [40.0, 42.31, 37.68, 44.17, 39.42, 41.86]
    return CaseSpec("benchmark_4x4_sweep", "4x4_18mic", "sweep", 24000.0, 20.0, 10000.0, 5.0, 1.0,
                    [150.0, 400.0], 3, latencies, 0.4, 99, cal_step=100.0)


# ----------------------------------------------------------------------------------------------
# Physics


def sensitivity(channel, freqs):
    """Complex sensitivity of an array channel in counts per pascal."""
    gain = 900.0 + 37.0 * ((channel * 7) % 11)
    slope = 0.04 * (((channel * 5) % 7) - 3)
    delay = 1e-5 * (1 + (channel * 3) % 5)
    freqs = np.asarray(freqs, dtype=np.float64)
    return gain * (1.0 + slope * freqs / 1000.0) * np.exp(-2j * np.pi * freqs * delay)


def room_transfer(spec, mic, freqs, n_tail, rng):
    """Transfer function from the loudspeaker to one microphone, in pascal per stimulus unit."""
    sx, sy, sz = spec.source
    mx, my, mz = mic
    d_direct = math.sqrt((sx - mx) ** 2 + (sy - my) ** 2 + (sz - mz) ** 2)
    d_floor = math.sqrt((sx - mx) ** 2 + (sy - my) ** 2 + (sz + mz) ** 2)
    h = np.exp(-2j * np.pi * freqs * d_direct / SPEED_OF_SOUND) / d_direct
    h += FLOOR_REFLECTION * np.exp(-2j * np.pi * freqs * d_floor / SPEED_OF_SOUND) / d_floor
    fs = spec.fs
    t = np.arange(n_tail, dtype=np.float64) / fs
    onset = d_direct / SPEED_OF_SOUND + TAIL_ONSET_S
    envelope = np.where(t >= onset, 10.0 ** (-3.0 * (t - onset) / spec.t60), 0.0)
    # Scale the tail so that its energy sits a fixed ratio below the direct sound.
    tail_energy = float(np.sum(envelope ** 2))
    scale = math.sqrt((1.0 / d_direct ** 2) / 10.0 ** (DIRECT_TO_TAIL_DB / 10.0) / tail_energy)
    tail = scale * envelope * rng.standard_normal(n_tail)
    h += np.fft.rfft(tail, n=2 * (len(freqs) - 1))
    return SOURCE_GAIN_PA_AT_1M * h


def quantise(values):
    return np.floor(values + 0.5).astype(np.int64)


def synthesise(spec):
    profile = ref.measurement_profile(spec.profile)
    stimulus = ref.generate_measurement_stimulus(spec.kind, spec.duration, spec.fs, spec.f0,
                                                 spec.f1, 0.0)
    positions = len(spec.heights_mm)
    captures_count = positions * spec.repeats
    assert len(spec.latencies) == captures_count
    frames = len(stimulus) + ref.round_count(spec.silence * spec.fs)
    if spec.frame_counts:
        frames = max(frames, max(spec.frame_counts))
    n = ref.next_pow2(2 * (frames + len(stimulus)))
    freqs = np.arange(n // 2 + 1, dtype=np.float64) * spec.fs / n
    stim_spec = np.fft.rfft(np.asarray(stimulus), n=n)
    channels = profile.num_array_channels
    sens = [sensitivity(c, freqs) for c in range(channels)]
    rng_room = np.random.default_rng(spec.seed)
    transfers = []
    for p, z_mm in enumerate(spec.heights_mm):
        row = []
        for c, (x, y) in enumerate(profile.mic_positions_m):
            row.append(room_transfer(spec, (x, y, z_mm / 1000.0), freqs, frames, rng_room))
        transfers.append(row)
    rng_noise = np.random.default_rng(spec.seed + 1000)
    raw = []
    for index in range(captures_count):
        p = index % positions
        latency = np.exp(-2j * np.pi * freqs * spec.latencies[index] / spec.fs)
        capture = np.zeros((frames, profile.num_input_channels))
        for c in range(channels):
            wave = np.fft.irfft(stim_spec * transfers[p][c] * sens[c] * latency, n=n)[:frames]
            capture[:, c] = wave
        loop = np.fft.irfft(stim_spec * latency, n=n)[:frames]
        capture[:, profile.ref_channel - 1] = LOOPBACK_COUNTS * loop
        noise = rng_noise.standard_normal(capture.shape) * spec.noise_counts
        noise[:, profile.ref_channel - 1] *= 0.3
        kept = spec.frame_counts[index] if spec.frame_counts else frames
        raw.append(quantise(capture + noise)[:kept])
    lo, hi = spec.cal_range
    cal_freqs = [lo + i * spec.cal_step for i in range(int(round((hi - lo) / spec.cal_step)) + 1)]
    scomplex = [[complex(v) for v in (sensitivity(c, [f])[0] for c in range(channels))]
                for f in cal_freqs]
    return profile, stimulus, raw, cal_freqs, scomplex


# ----------------------------------------------------------------------------------------------
# Case assembly


def finite_stand_in(value, counter):
    """Replace what is not finite by 0.0: typed readers take no null in these blocks."""
    if isinstance(value, float):
        if math.isfinite(value):
            return value
        counter[0] += 1
        return 0.0
    if isinstance(value, list):
        return [finite_stand_in(v, counter) for v in value]
    if isinstance(value, dict):
        return {k: finite_stand_in(v, counter) for k, v in value.items()}
    return value


def build_case(spec):
    profile, stimulus, raw, cal_freqs, scomplex = synthesise(spec)
    case = {
        "case_name": spec.name,
        "config": {
            "profile": spec.profile,
            "calibration_serial_last4": spec.serial or profile.serial_suffixes[0],
            "fs": spec.fs,
            "f0": spec.f0,
            "f1": spec.f1,
            "duration": spec.duration,
            "measurement_z_mm": list(spec.heights_mm),
            "command_offset_mm": 5.0,
            "stimulus_type": spec.kind,
            "repeats_per_pos": spec.repeats,
        },
        "stimulus": [float(v) for v in stimulus],
        "raw": [capture.tolist() for capture in raw],
        "target_frequencies_hz": [],
        "calibration_frequencies_hz": cal_freqs,
        "scomplex": [[{"real": v.real, "imag": v.imag} for v in row] for row in scomplex],
    }
    captures = [capture.astype(np.float64) for capture in raw]
    payload, lags = ref.run_pipeline_arrays(case, captures, profile)
    stand_ins = [0]
    payload = finite_stand_in(payload, stand_ins)
    case["target_frequencies_hz"] = list(payload["frequencies"])
    case["expected"] = {
        "alignment": {"lags": lags},
        "pressures": payload["pressures"],
        "reference_quality": payload["referenceQuality"],
        "room_acoustics": payload["roomAcoustics"],
        "export_payload": payload,
    }
    return case, captures, profile, stand_ins[0]


def robustness_report(spec, case, captures, profile):
    """Facts about a case that tell whether independent implementations must agree on it."""
    cfg = case["config"]
    positions, repeats = len(cfg["measurement_z_mm"]), cfg["repeats_per_pos"]
    lags = case["expected"]["alignment"]["lags"]
    true_lags = [-(lat - spec.latencies[0]) for lat in spec.latencies]
    lag_dev = max(abs(a - b) for a, b in zip(lags, true_lags))
    notes = [f"max lag deviation from the true latency difference {lag_dev:.4f} samples"]
    if ref.lower_ascii(spec.kind) == "sweep":
        aligned, _ = ref.signal_align(captures, profile.ref_channel)
        span = max(ref.round_count(spec.fs), 1)
        worst = math.inf
        for p in range(positions):
            for c in range(profile.num_array_channels):
                a = ref.averaged_response(aligned, np.asarray(case["stimulus"]), spec.fs, spec.f0,
                                          spec.f1, positions, repeats, p, c)
                mags = np.sort(np.abs(a[:span]))
                worst = min(worst, (mags[-1] - mags[-2]) / mags[-1])
        notes.append(f"smallest relative gap between the two largest response samples {worst:.2e}")
    return notes


# ----------------------------------------------------------------------------------------------
# JSON text


def _scalar(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError("a golden case cannot hold a non-finite number")
        return repr(value)
    if isinstance(value, str):
        import json
        return json.dumps(value, ensure_ascii=False)
    raise TypeError(f"cannot write {type(value).__name__}")


def _is_scalar(value):
    return not isinstance(value, (list, dict))


def to_json(value, level=0):
    pad = "  " * (level + 1)
    if isinstance(value, dict):
        if all(_is_scalar(v) for v in value.values()) and len(value) <= 2:
            return "{" + ", ".join(f"{_scalar(k)}: {_scalar(v)}" for k, v in value.items()) + "}"
        members = [f"{pad}{_scalar(k)}: {to_json(v, level + 1)}" for k, v in value.items()]
        return "{\n" + ",\n".join(members) + "\n" + "  " * level + "}"
    if isinstance(value, list):
        if all(_is_scalar(v) for v in value):
            return "[" + ",".join(_scalar(v) for v in value) + "]"
        items = [pad + to_json(v, level + 1) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + "  " * level + "]"
    return _scalar(value)


def case_text(case):
    return to_json(case) + "\n"


# ----------------------------------------------------------------------------------------------


def write_case(spec, path, verbose=True):
    case, captures, profile, stand_ins = build_case(spec)
    text = case_text(case)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)
    if verbose:
        print(f"{spec.name}: {len(text) / 1e6:.2f} MB, {stand_ins} finite stand-ins")
        for note in robustness_report(spec, case, captures, profile):
            print("  " + note)
    return text


def main(argv=None):
    parser = argparse.ArgumentParser(description="Synthesise golden cases")
    parser.add_argument("--out", default=DEFAULT_OUT, help="folder that receives <name>/case.json")
    parser.add_argument("--check", metavar="DIR",
                        help="regenerate the shipped cases and compare them with DIR")
    parser.add_argument("--benchmark-case", metavar="PATH",
                        help="write one large timing case to PATH")
    parser.add_argument("--only", help="write only the named case")
    args = parser.parse_args(argv)

    if args.benchmark_case:
        case, _, _, stand_ins = build_case(benchmark_spec())
        with open(args.benchmark_case, "w", encoding="utf-8", newline="\n") as handle:
            handle.write(case_text(case))
        print(f"wrote {args.benchmark_case} ({stand_ins} finite stand-ins)")
        return 0
    if args.check:
        mismatched = []
        for spec in shipped_specs():
            path = os.path.join(args.check, spec.name, "case.json")
            case, _, _, _ = build_case(spec)
            try:
                with open(path, "r", encoding="utf-8", newline="") as handle:
                    stored = handle.read()
            except OSError as err:
                mismatched.append(f"{spec.name}: {err}")
                continue
            fresh = case_text(case)
            if stored != fresh:
                at = next((i for i, (a, b) in enumerate(zip(stored, fresh)) if a != b),
                          min(len(stored), len(fresh)))
                line = stored.count("\n", 0, at) + 1
                mismatched.append(f"{spec.name}: regenerated case differs from {path} "
                                  f"from line {line} on")
        for line in mismatched:
            print(line, file=sys.stderr)
        return 1 if mismatched else 0
    for spec in shipped_specs():
        if args.only and spec.name != args.only:
            continue
        write_case(spec, os.path.join(args.out, spec.name, "case.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
