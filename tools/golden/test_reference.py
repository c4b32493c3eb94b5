#!/usr/bin/python3
"""Self-checks of the reference analysis: published vectors, worked examples, analytic cases."""

import copy
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_cases as gen  # noqa: E402  (first: it fixes numpy's kernels before numpy loads)
import kelmo_reference as ref  # noqa: E402
import numpy as np  # noqa: E402

# ChaCha with 8 rounds, all-zero key and nonce: the first two keystream blocks.
CHACHA8_ZERO_KEY = bytes.fromhex(
    "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
    "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"
    "d2aefa0deaa5c151bf0adb6c01f2a5adc0fd581259f9a2aadcf20f8fd566a26b"
    "5032ec38bbc5da98ee0c6f568b872a65a08abf251deb21bb4b56e5d8821e68aa")


class PinkNoiseGenerator(unittest.TestCase):
    def test_chacha8_matches_the_published_zero_key_vector(self):
        self.assertEqual(ref.chacha8_keystream(bytes(32), 128), CHACHA8_ZERO_KEY)

    def test_a_draw_is_the_next_eight_keystream_bytes_little_endian(self):
        draws = ref.pink_noise_draws(16)
        expected = [int.from_bytes(CHACHA8_ZERO_KEY[8 * i:8 * i + 8], "little") for i in range(16)]
        self.assertEqual([int(d) for d in draws], expected)

    def test_pink_noise_is_reproducible_and_falls_as_one_over_f(self):
        a = ref.generate_band_limited_pink_noise(1.0, 8000.0, 100.0, 3000.0)
        b = ref.generate_band_limited_pink_noise(1.0, 8000.0, 100.0, 3000.0)
        self.assertEqual(a, b)
        self.assertEqual(max(abs(v) for v in a), 1.0)
        power = np.abs(np.fft.rfft(a)) ** 2
        low, high = power[200:400].mean(), power[1600:3200].mean()
        # One octave band is 8 times higher in the second range: power per bin falls 1/f.
        self.assertAlmostEqual(10 * math.log10(low / high), 10 * math.log10(8.0), delta=0.5)


class WorkedExamples(unittest.TestCase):
    def test_frequency_grid_examples(self):
        cases = [
            ((8, 8000.0, 100.0, 5000.0, 1000.0), ([1000.0, 2000.0, 3000.0, 4000.0, 4000.0],
                                                  [1, 2, 3, 4, 4])),
            ((1000, 1000.0, 100.0, 120.0, 10.0), ([100.5859375, 110.3515625, 120.1171875],
                                                  [103, 113, 123])),
            ((1000, 1000.0, 130.0, 120.0, 10.0), ([], [])),
        ]
        for args, expected in cases:
            self.assertEqual(ref.target_frequency_axis(*args), expected, args)

    def test_a_non_positive_step_or_unbounded_range_is_refused(self):
        for args in [(8, 8000.0, 100.0, 200.0, 0.0), (8, 8000.0, 100.0, math.inf, 10.0),
                     (8, 8000.0, 0.0, 1e12, 10.0)]:
            with self.assertRaises(ref.AnalysisError):
                ref.target_frequency_axis(*args)

    def test_band_centres_examples(self):
        cases = [((20, 10000, 24000), ref.NOMINAL_CENTERS[:23]),
                 ((20, 12000, 24000), ref.NOMINAL_CENTERS),
                 ((100, 4000, 8000), ref.NOMINAL_CENTERS[4:19]),
                 ((50, 20000, 20000), ref.NOMINAL_CENTERS[1:23]),
                 ((44.5, 56.2, 48000), [50.0]),
                 ((math.nan, 1000, 8000), [])]
        for args, expected in cases:
            self.assertEqual(ref.one_third_octave_centers(*args), expected, args)

    def test_rounding_halves_away_from_zero_with_saturation(self):
        cases = [(2.5, 3), (7.5, 8), (7.4, 7), (0.49999999999999994, 0), (-0.5, 0), (-3.0, 0),
                 (math.nan, 0), (math.inf, ref.U64_MAX), (1e30, ref.U64_MAX)]
        for value, expected in cases:
            self.assertEqual(ref.round_count(value), expected, value)

    def test_small_tables(self):
        self.assertTrue(math.isnan(ref.median([])))
        self.assertEqual(ref.median([3.0, 1.0, 2.0]), 2.0)
        self.assertEqual(ref.median([4.0, 1.0, 3.0, 2.0]), 2.5)
        self.assertEqual(ref.finite_min([3.0, math.nan, 1.0, 2.0, 4.0]), 1.0)
        self.assertEqual(ref.finite_median([3.0, math.nan, 1.0, 2.0, 4.0]), 2.5)
        self.assertEqual(ref.finite_min([math.nan]), math.inf)
        self.assertEqual(ref.interp_linear([0.0, 10.0], [1.0, 3.0], 5.0), 2.0)
        self.assertEqual(ref.interp_linear([0.0, 10.0], [1.0, 3.0], 10.0), 3.0)
        self.assertTrue(math.isnan(ref.interp_linear([0.0, 10.0], [1.0, 3.0], 10.1)))
        self.assertEqual(ref.next_pow2(0), 1)
        self.assertEqual(ref.next_pow2(5), 8)
        self.assertEqual(list(ref.remove_mean([1.0, 2.0, 3.0])), [-1.0, 0.0, 1.0])
        self.assertEqual(ref.windowed_rms_median(np.arange(10.0), 4), math.sqrt(1.25))
        self.assertTrue(math.isnan(ref.windowed_rms_median(np.arange(10.0), 11)))

    def test_calibration_interpolation_and_pressure(self):
        sens = ref.interpolate_scomplex([100.0, 200.0], [[1 + 2j], [3 + 6j]], [100.0, 150.0, 250.0],
                                        1)
        self.assertEqual(sens[:2], [[1 + 2j], [2 + 4j]])
        self.assertTrue(math.isnan(sens[2][0].real) and math.isnan(sens[2][0].imag))
        capture = [np.array([[1.0], [-1.0], [1.0], [-1.0]])]
        pressure = ref.compute_pressure_spectrum(capture, 1, 1, 1, 4.0, [2], [[2j]])
        self.assertEqual(pressure.tolist(), [[-2j]])
        with self.assertRaisesRegex(ref.AnalysisError, "count 3 does not match Scomplex rows 2"):
            ref.interpolate_scomplex([1.0, 2.0, 3.0], [[1j], [1j]], [], 1)

    def test_a_tone_at_an_exact_bin_through_a_known_sensitivity_gives_its_pressure(self):
        n, fs, k = 1024, 1024.0, 100
        t = np.arange(n)
        counts = 300.0 * np.cos(2 * np.pi * k * t / n + 0.3)  # 0.5 Pa through 600 counts/Pa
        sensitivity = 600.0 * np.exp(0.3j)
        pressure = ref.compute_pressure_spectrum([counts[:, None]], 1, 1, 1, fs, [k],
                                                 [[sensitivity]])
        self.assertAlmostEqual(pressure[0, 0].real, 0.5 * n / 2, places=6)
        self.assertAlmostEqual(pressure[0, 0].imag, 0.0, places=6)


class Alignment(unittest.TestCase):
    def setUp(self):
        self.signal = np.random.default_rng(3).standard_normal(200)

    def test_a_three_sample_delay_gives_lag_three_and_minus_three_swapped(self):
        a, b = np.zeros(256), np.zeros(256)
        a[3:203], b[0:200] = self.signal, self.signal
        self.assertEqual(round(ref.gcc_phat_frac(a, b)), 3)
        self.assertEqual(round(ref.gcc_phat_frac(b, a)), -3)
        self.assertEqual(round(ref.gcc_phat_frac(a, b, 4)), 3)
        self.assertAlmostEqual(ref.gcc_phat_frac(a, a), 0.0, places=9)

    def test_a_half_sample_delay_is_recovered(self):
        n = 1024
        freqs = np.fft.rfftfreq(n)
        spectrum = np.fft.rfft(self.signal, n)
        late = np.fft.irfft(spectrum * np.exp(-2j * np.pi * freqs * 7.5), n)
        early = np.fft.irfft(spectrum * np.exp(-2j * np.pi * freqs * 2.0), n)
        self.assertAlmostEqual(ref.gcc_phat_frac(late, early), 5.5, delta=0.05)

    def test_signal_align_advances_a_delayed_capture(self):
        base = np.zeros((300, 2))
        base[10:210, 1] = self.signal
        base[10:210, 0] = 0.5 * self.signal
        delayed = np.zeros((300, 2))
        delayed[14:214] = base[10:210]
        aligned, lags = ref.signal_align([base, delayed], 2)
        self.assertEqual(lags[0], 0.0)
        self.assertAlmostEqual(lags[1], -4.0, delta=0.01)
        np.testing.assert_allclose(aligned[1][:290], base[:290], atol=0.02)
        self.assertIs(type(aligned[0]), np.ndarray)


class RoomAcoustics(unittest.TestCase):
    @staticmethod
    def decaying_tone(fs, t60, fc, noise_rms=0.0):
        t = np.arange(int(fs)) / fs
        a = np.exp(-3.0 * math.log(10.0) * t / t60) * np.cos(2 * np.pi * fc * t)
        return a + noise_rms * np.random.default_rng(7).standard_normal(a.size)

    def test_a_decaying_tone_with_known_t60_gives_t20_and_t30_within_three_percent(self):
        fs, t60, fc = 8000.0, 0.5, 1000.0
        a = self.decaying_tone(fs, t60, fc)
        (edt, t20, t30), limited = ref.decay_times(a, 0, fs, fc, 400, 800, a.size)
        self.assertEqual(limited, 0)
        for value in (edt, t20, t30):
            self.assertAlmostEqual(value / t60, 1.0, delta=0.03)

    def test_the_decay_band_is_the_iec_butterworth_band(self):
        fs, fc = 8000.0, 125.0
        r = ref.THIRD_OCTAVE_RATIO
        gain, _ = ref.decay_band_gain([fc / r, fc * r, fc / 2, fc * 2], fs, fc)
        # The bilinear transform puts the prewarped edges exactly at -3 dB.
        self.assertAlmostEqual(abs(gain[0]), math.sqrt(0.5), places=12)
        self.assertAlmostEqual(abs(gain[1]), math.sqrt(0.5), places=12)
        for far in gain[2:]:
            self.assertLess(20 * math.log10(abs(far)), -40.0)
        centre = fs / math.pi * math.atan(math.sqrt(math.tan(math.pi * fc / r / fs)
                                                    * math.tan(math.pi * fc * r / fs)))
        self.assertAlmostEqual(abs(ref.decay_band_gain([centre], fs, fc)[0][0]), 1.0, places=12)

    def test_the_band_runs_backwards_so_nothing_of_a_sound_comes_after_it(self):
        a = np.zeros(4000)
        a[3000] = 1.0
        b = ref.decay_band_response(a, 8000.0, 125.0)
        self.assertLess(np.abs(b[3001:]).max(), 1e-15)
        self.assertGreater(np.abs(b[:3000]).max(), 1e-3)

    def test_a_range_that_ends_less_than_ten_db_above_the_noise_is_left_out(self):
        # Noise 40 dB below the tone's start in its band: EDT and T20 end 30 and 15 dB above it, T30 5 dB.
        fs, t60, fc = 8000.0, 0.5, 1000.0
        band_fraction = 242.0 / 4000.0  # the band's noise bandwidth over the whole band
        noise_rms = math.sqrt(0.5 * 1e-4 / band_fraction)
        a = self.decaying_tone(fs, t60, fc, noise_rms)
        (edt, t20, t30), limited = ref.decay_times(a, 0, fs, fc, 400, 800, a.size)
        self.assertEqual(limited, 1)
        self.assertTrue(math.isnan(t30))
        self.assertAlmostEqual(edt / t60, 1.0, delta=0.05)
        self.assertAlmostEqual(t20 / t60, 1.0, delta=0.1)

    def test_only_the_samples_that_hold_the_whole_stimulus_response_are_analysed(self):
        fs, t60, fc = 8000.0, 0.5, 1000.0
        a = self.decaying_tone(fs, t60, fc)
        # 300 usable samples after the peak are fewer than the shortest decay of 400.
        values, _ = ref.decay_times(a, 0, fs, fc, 400, 800, 300)
        self.assertTrue(all(math.isnan(v) for v in values))

    def test_a_known_direct_and_late_energy_split_gives_the_known_drr(self):
        fs = 8000.0
        a = np.zeros(4000)
        a[100] = 2.0
        a[200:1000] = 0.05  # late energy 800 * 0.0025 = 2.0; the last 100 ms are silent
        drr, peak = ref.direct_to_reverberant(a, fs)
        self.assertEqual(peak, 100)
        self.assertAlmostEqual(drr, 10 * math.log10(4.0 / 2.0), places=9)

    def test_a_short_decay_after_the_peak_gives_no_decay_times(self):
        a = np.zeros(1000)
        a[700] = 1.0
        values, _ = ref.decay_times(a, 700, 8000.0, 1000.0, 400, 800, a.size)
        self.assertTrue(all(math.isnan(v) for v in values))

    def test_pink_noise_room_record_keeps_its_shape(self):
        captures = [np.zeros((100, 3))]
        room = ref.compute_room_acoustics(captures, [0.0] * 100, 8000.0, 100.0, 3000.0, 1, 1, 2,
                                          "pinknoise")
        self.assertEqual(room["method"], ref.ROOM_METHOD_NOT_SWEEP)
        self.assertEqual(len(room["drr_dB"]), 2)
        self.assertEqual(len(room["oneThirdOctaveRT"]["EDT_s"][0]), 14)


class GoldenCases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        spec = gen.shipped_specs()[1]
        cls.case, _, _, _ = gen.build_case(spec)
        cls.payload, cls.lags = ref.run_synthetic_pipeline(cls.case)

    def test_a_generated_case_passes_every_check(self):
        lines = ref.validate_payloads(self.case, self.payload, self.lags)
        self.assertEqual(len(lines), 9)
        self.assertTrue(all(line.startswith("PASS ") for line in lines), lines)

    def test_a_perturbed_case_fails_with_the_right_line(self):
        case = copy.deepcopy(self.case)
        case["expected"]["export_payload"]["pressures"]["real"][0][3] *= 1.02
        case["expected"]["alignment"]["lags"].pop()
        lines = ref.validate_payloads(case, self.payload, self.lags)
        self.assertEqual(lines[1], "FAIL alignment max lag error: inf samples")
        self.assertTrue(lines[6].startswith("FAIL pressure component relative error: 0.01"),
                        lines[6])

    def test_the_case_text_is_strict_json_without_non_finite_numbers(self):
        import json
        text = gen.case_text(self.case)
        json.loads(text, parse_constant=lambda name: self.fail(f"{name} in case text"))
        with self.assertRaises(ValueError):
            gen.case_text({"x": [math.nan]})

    def test_lags_follow_the_playback_latencies(self):
        spec = gen.shipped_specs()[1]
        true_lags = [-(lat - spec.latencies[0]) for lat in spec.latencies]
        for got, want in zip(self.lags, true_lags):
            self.assertAlmostEqual(got, want, delta=0.15)


if __name__ == "__main__":
    unittest.main()
