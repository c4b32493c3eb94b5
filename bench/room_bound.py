#!/usr/bin/python3
"""How closely a band's absorption can be known from a result file measured in the simulated rig's default
room, computed from the world's physics alone (nothing of the program is imported or copied).

The world: a point source above a locally reacting plane, its exact field as a line of complex image sources
(Di & Gilbert 1993; Ochmann 2004) integrated by SciPy's adaptive quadrature; the floor a porous layer on a
rigid backing with Miki's impedance; the rig's default geometry (the 4x4 array at 20 and 50 mm, the
loudspeaker at (0.9, 0.6, 0.35) m: 1.13 m from the array at 16 degrees). The result file samples each
microphone's response every 10 Hz, so the room's response folds onto the direct sound every 100 ms; a window
around the direct and floor sound keeps out what arrives after it, but not the tail of the earlier periods
lying under it. That folded tail is one room's diffuse field (plane waves from directions spread over the
sphere, heard at each microphone's place, the same at both heights' captures): at microphones x_i, x_j and
frequencies f, f' it correlates as

    E[n_i(f) n_j(f')*] = g^2 fs T(f - f') sinc(|k x_i - k' x_j|),
    T(df) = sum_{n >= 1} integral w(t)^2 10^(-6 (nP + t - t_on) / RT) e^(-2 pi j df (t + t_d)) dt,

g the tail's initial RMS per sample relative to the direct sound at 1 m (0.08), fs the array's rate, w the
node's window (times from the direct sound), P the 100 ms period, t_on the tail's onset 8 ms after the
direct sound, t_d the direct sound's delay, RT 0.5 s. Beside it every microphone has an independent floor
(noise, calibrations, the model's own errors), 40 dB below the pressure. Each frequency has its own
admittance and its own complex amplitude (the loudspeaker's response is unknown); the source is given its
true place, which can only make the estimate look better than it can be.

Three computations, each per one-third-octave band and layer:
  --bound  (default) The Cramer-Rao bound: the standard deviation of the band's mean alpha from the joint
           Fisher information of all the band's frequencies with the disturbance's full covariance over
           microphones and frequencies, and the rms error of the reflection factor R at each frequency at the
           bound, whose square is the bias -E|dR|^2 that alpha = 1 - |R|^2 takes from it and that no
           averaging over the band removes. For one room (the heights' tails one field) and for tails drawn
           anew at each height (as the rig drew them before).
  --draws N  Folded tails drawn reflection by reflection in N rooms, added to the exact field, fitted per
           frequency by least squares (every microphone alike) and by the fit whitened by the disturbance's
           covariance (generalised least squares), the source known; and the 99 % interval of the band mean
           that the whitened fit's likelihood leaves (its profile over the band, the frequencies' correlation
           over the window's resolution counted): the interval an honest uncertainty must span.
  --check  The drawn tails' covariance against the formula above.

Usage: room_bound.py [--check] [--draws N] [--seed S] [--layer I] [--bands 1600,2000,...]
Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy).
"""

import argparse
import sys

import numpy as np
from numpy.polynomial.legendre import leggauss
from scipy.integrate import quad_vec
from scipy.optimize import least_squares


def speed_of_sound(temperature):
    celsius = temperature - 273.15 if temperature > 150.0 else temperature
    return 331.3 * np.sqrt(1.0 + celsius / 273.15)


C0 = speed_of_sound(290.75)
SOURCE = np.array([0.9, 0.6, 0.35])
GRID = [0.0375, 0.0125, -0.0125, -0.0375]
HEIGHTS = [0.02, 0.05]
MICS = np.array([[x, y, h] for h in HEIGHTS for x in GRID for y in GRID])
LAYERS = [(10000.0, 0.05), (30000.0, 0.025), (100000.0, 0.02)]
BANDS = [500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000]
STEP_HZ = 10.0
PERIOD_S = 1.0 / STEP_HZ
TOP_HZ = 4500.0  # the rooms test's job reports up to here

# The rig's default tail and the window the node lays in it: flat from 5 ms ahead of the direct sound, closed
# 1 ms ahead of the tail's onset (found at 8.15 to 8.3 ms), Adrienne's Blackman-Harris edges of 0.5 and
# 2.22 ms.
TAIL_GAIN = 0.08
RATE_HZ = 24000.0
DECAY_S = 0.5
ONSET_S = 0.008
SLOT_S = 0.5e-3
WINDOW = (-5.5e-3, -5.0e-3, 4.93e-3, 7.15e-3)
FLOOR_DB = -40.0


# --- the surface -------------------------------------------------------------------------------------------

def miki_zeta(f, sigma, d):
    x = f / sigma
    a, b = x ** -0.632, x ** -0.618
    k = 2 * np.pi * f / C0
    zc = 1 + 0.070 * a - 0.107j * a
    kc = k * (1 + 0.109 * b - 0.160j * b)
    return -1j * zc / np.tan(kc * d)


def alpha_of_beta(beta):
    return 1.0 - np.abs((1.0 - beta) / (1.0 + beta)) ** 2


# --- the exact field ---------------------------------------------------------------------------------------

def geometry(source=SOURCE, mics=MICS):
    r = np.hypot(mics[:, 0] - source[0], mics[:, 1] - source[1])
    h, d = mics[:, 2] + source[2], source[2] - mics[:, 2]
    return r, h, np.hypot(r, d), np.hypot(r, h)


def exact_field(freqs, beta):
    """p and dp/dbeta [F, M]: e^{-jkR1}/R1 + e^{-jkR2}/R2 - 2 beta int_0^inf e^{-beta s} e^{-jkRq}/Rq ds,
    q = s / k, Rq = sqrt(r^2 + (z + zs - jq)^2), by adaptive quadrature."""
    k = 2 * np.pi * freqs / C0
    r, h, r1, r2 = geometry()
    kk, bb = k[:, None], beta[:, None]

    def integrand(s):
        q = s / kk
        rq = np.sqrt(r * r + (h - 1j * q) ** 2)
        g = np.exp(-bb * s) * np.exp(-1j * kk * rq) / rq
        return np.concatenate([g.ravel(), (s * g).ravel()])

    total, _ = quad_vec(integrand, 0.0, np.inf, epsabs=1e-12, epsrel=1e-10, limit=2000)
    n = k.size * r.size
    i0, i1 = total[:n].reshape(k.size, -1), total[n:].reshape(k.size, -1)
    paths = np.exp(-1j * kk * r1) / r1 + np.exp(-1j * kk * r2) / r2
    return paths - 2.0 * bb * i0, -2.0 * i0 + 2.0 * bb * i1


class FixedField:
    """The same field by 96-point Gauss-Legendre in u, s = 2 u / (1 - u): many admittances at one frequency
    cheaply (checked against exact_field in main)."""

    X, W = leggauss(96)

    def __init__(self, f):
        u, w = 0.5 * (1 - self.X[::-1]), 0.5 * self.W[::-1]
        self.s = 2.0 * u / (1 - u)
        ws = 2.0 * w / (1 - u) ** 2
        k = 2 * np.pi * f / C0
        r, h, r1, r2 = geometry()
        rq = np.sqrt(r[:, None] ** 2 + (h[:, None] - 1j * self.s[None] / k) ** 2)
        self.g = np.exp(-1j * k * rq) / rq * ws[None]  # [M, N]
        self.paths = np.exp(-1j * k * r1) / r1 + np.exp(-1j * k * r2) / r2

    def pressures(self, beta):
        """[len(beta), M] for an array of admittances."""
        beta = np.atleast_1d(beta)
        return self.paths[None] - 2 * beta[:, None] * (np.exp(-np.outer(beta, self.s)) @ self.g.T)


# --- the room's folded tail under the window ---------------------------------------------------------------

def window_gain(t):
    rise0, flat0, flat1, fall1 = WINDOW

    def half(u):
        x = np.pi * np.clip(u, 0.0, 1.0)
        return 0.35875 - 0.48829 * np.cos(x) + 0.14128 * np.cos(2 * x) - 0.01168 * np.cos(3 * x)

    g = np.zeros_like(t)
    g = np.where((t > rise0) & (t < flat0), half((t - rise0) / (flat0 - rise0)), g)
    g = np.where((t >= flat0) & (t <= flat1), 1.0, g)
    return np.where((t > flat1) & (t < fall1), half((fall1 - t) / (fall1 - flat1)), g)


def direct_delay_s():
    return np.linalg.norm(SOURCE) / C0


def tail_spectral_correlation(df):
    """g^2 fs T(df) of the module's text, for an array of frequency differences."""
    t = np.linspace(WINDOW[0], WINDOW[3], 4001)
    w2 = window_gain(t) ** 2
    folds = sum(10.0 ** (-6.0 * (n * PERIOD_S + t - ONSET_S) / DECAY_S) for n in range(1, 40))
    phase = np.exp(-2j * np.pi * np.asarray(df)[..., None] * (t + direct_delay_s()))
    return TAIL_GAIN ** 2 * RATE_HZ * (w2 * folds * phase).sum(axis=-1) * (t[1] - t[0])


def tail_power():
    return float(np.real(tail_spectral_correlation(np.zeros(1)))[0])


def spatial_coherence(f, independent_heights=False):
    d = np.linalg.norm(MICS[:, None] - MICS[None], axis=-1)
    s = np.sinc(2 * f / C0 * d)
    if independent_heights:
        s = s * (MICS[:, 2][:, None] == MICS[:, 2][None])
    return s


def draw_tails(rng, freqs, independent_heights=False):
    """One room's folded tail under the window at every microphone and frequency [F, M], reflection by
    reflection; with `independent_heights`, a room of its own for each height."""
    out = np.zeros((freqs.size, MICS.shape[0]), complex)
    groups = [MICS[:, 2] == h for h in HEIGHTS] if independent_heights else [np.ones(MICS.shape[0], bool)]
    td = direct_delay_s()
    for group in groups:
        start = np.arange(ONSET_S, 1.0, SLOT_S)
        t = start + rng.uniform(0, SLOT_S, start.size)
        z, azimuth = rng.uniform(-1, 1, t.size), rng.uniform(0, 2 * np.pi, t.size)
        across = np.sqrt(1 - z * z)
        u = np.stack([across * np.cos(azimuth), across * np.sin(azimuth), z], axis=1)
        amplitude = rng.choice([-1.0, 1.0], t.size) * TAIL_GAIN * np.sqrt(SLOT_S * RATE_HZ) * 10 ** (
            -3 * (t - ONSET_S) / DECAY_S)
        at = td + t[None, :] - (MICS[group] @ u.T) / C0  # [M, R], from the emission
        folded = (at - td + PERIOD_S / 2) % PERIOD_S - PERIOD_S / 2
        weight = amplitude[None, :] * window_gain(folded)
        keep = np.any(weight != 0, axis=0)
        out[:, group] = np.einsum('mr,fmr->fm', weight[:, keep],
                                  np.exp(-2j * np.pi * freqs[:, None, None] * at[None][:, :, keep]))
    return out


def band_frequencies(centre):
    lo, hi = centre * 2 ** (-1 / 6), centre * 2 ** (1 / 6)
    f = np.arange(np.ceil(lo / STEP_HZ), np.floor(hi / STEP_HZ) + 1) * STEP_HZ
    return f[f <= TOP_HZ]


# --- the bound ---------------------------------------------------------------------------------------------

def disturbance_covariance(freqs, floor, independent_heights=False):
    """[F*M, F*M], index f * M + m, with `floor` [F] the independent variance at each microphone."""
    k = 2 * np.pi * freqs / C0
    spectral = tail_spectral_correlation(freqs[:, None] - freqs[None, :])
    kx = k[:, None, None] * MICS[None, :, :]
    dist = np.linalg.norm(kx[:, None, :, None, :] - kx[None, :, None, :, :], axis=-1)
    spatial = np.sinc(dist / np.pi)
    if independent_heights:
        spatial = spatial * (MICS[:, 2][:, None] == MICS[:, 2][None])[None, None]
    n_f, n_m = freqs.size, MICS.shape[0]
    cov = (spectral[:, :, None, None] * spatial).transpose(0, 2, 1, 3).reshape(n_f * n_m, n_f * n_m)
    return cov + np.diag(np.repeat(floor, n_m))


def band_bound(freqs, beta, independent_heights=False):
    """(sd of the band mean of alpha, rms |dR| per frequency) at the bound."""
    p, dp = exact_field(freqs, beta)
    n_f, n_m = p.shape
    floor = 10 ** (FLOOR_DB / 10) * np.mean(np.abs(p) ** 2, axis=1)
    cov = disturbance_covariance(freqs, floor, independent_heights)
    columns = []
    for j in range(n_f):
        for unknown in (p[j], dp[j]):
            block = np.zeros((n_f, n_m), complex)
            block[j] = unknown
            columns += [block.ravel(), 1j * block.ravel()]
    jac = np.stack(columns, axis=1)
    fisher = 2.0 * np.real(jac.conj().T @ np.linalg.solve(cov, jac))
    inverse = np.linalg.inv(fisher)
    rn = (1.0 - beta) / (1.0 + beta)
    drn = -2.0 / (1.0 + beta) ** 2
    # d alpha / d(Re beta, Im beta) = -2 Re(conj(R) dR/dbeta (1, j)).
    grad = np.zeros(4 * n_f)
    grad[2::4] = -2.0 * np.real(np.conj(rn) * drn) / n_f
    grad[3::4] = -2.0 * np.real(np.conj(rn) * 1j * drn) / n_f
    var_beta = np.array([inverse[4 * j + 2, 4 * j + 2] + inverse[4 * j + 3, 4 * j + 3] for j in range(n_f)])
    return float(np.sqrt(grad @ inverse @ grad)), float(np.sqrt(np.mean(np.abs(drn) ** 2 * var_beta)))


def print_bounds(layers, bands):
    print(f'Cramer-Rao bound, source known, floor {FLOOR_DB:.0f} dB: the band mean\'s standard deviation (sd), '
          'the rms error of R per frequency (|dR|) and the rms error of the band at the bound, '
          'sqrt(sd^2 + |dR|^4); the tail under the window against the pressure')
    for sigma, thickness in layers:
        print(f'{sigma / 1000:.0f} kPa s/m2, {thickness * 1000:.0f} mm:')
        print('   band  alpha  tail/p |   one room: sd   |dR|   rms  | heights apart: sd   |dR|   rms')
        for centre in bands:
            f = band_frequencies(centre)
            beta = 1.0 / miki_zeta(f, sigma, thickness)
            p, _ = exact_field(f, beta)
            level = 10 * np.log10(tail_power() / np.mean(np.abs(p) ** 2))
            row = []
            for apart in (False, True):
                sd, dr = band_bound(f, beta, apart)
                row.append(f'{sd:7.3f} {dr:6.3f} {np.hypot(sd, dr * dr):6.3f}')
            print(f'  {centre:5d}  {alpha_of_beta(beta).mean():.3f} {level:+6.1f} | {row[0]}  |       {row[1]}')
            sys.stdout.flush()


# --- the fits on drawn rooms -------------------------------------------------------------------------------

STARTS = [r * np.exp(1j * a) for r in (0.1, 0.4, 0.7, 0.9) for a in np.linspace(0, 2 * np.pi, 9)[:-1]] + [0j]
# Reflection factors over the disc for the likelihood's profile: alpha from 0 to 1 in steps of 0.025, the
# phases offset by half a step so that none is R = -1 (an infinite admittance).
PROFILE_R = np.concatenate([[0j], (np.sqrt(1 - np.linspace(0, 1, 41))[:-1][:, None] *
                                   np.exp(1j * (np.arange(72) + 0.5) * np.pi / 36)[None]).ravel()])


def weighed_cost(field, y, whitening, betas):
    m = field.pressures(betas) @ whitening.T
    yw = whitening @ y
    a = (m.conj() @ yw) / np.sum(np.abs(m) ** 2, axis=1)
    return np.sum(np.abs(yw[None] - a[:, None] * m) ** 2, axis=1)


def fit_alpha(field, y, whitening):
    """The best admittance's alpha: the best of STARTS refined by least squares over R = z / (1 + |z|)."""
    def residual(x):
        z = x[0] + 1j * x[1]
        rn = z / (1 + abs(z))
        m = whitening @ field.pressures((1 - rn) / (1 + rn))[0]
        yw = whitening @ y
        r = yw - np.vdot(m, yw) / np.vdot(m, m) * m
        return np.concatenate([r.real, r.imag])

    starts = [r / (1 - abs(r)) for r in STARTS]
    best = min(starts, key=lambda z: np.sum(residual([z.real, z.imag]) ** 2))
    z = least_squares(residual, [best.real, best.imag]).x
    rn = (z[0] + 1j * z[1]) / (1 + abs(z[0] + 1j * z[1]))
    return 1 - abs(rn) ** 2


def profile_interval(costs, alpha_grid, correlated_bins, level=3.32):
    """The band mean alpha's interval where the band's total whitened cost, over the frequencies' correlated
    bins, lies within `level` (chi^2_1 at 99 %, halved) of its least: by Lagrange, each lambda gives every
    frequency its best alpha against cost - lambda alpha."""
    costs = costs - costs.min(axis=1, keepdims=True)
    points = []
    for lam in np.concatenate([-np.logspace(-1, 3, 60)[::-1], [0.0], np.logspace(-1, 3, 60)]):
        pick = np.argmin(costs - lam * alpha_grid[None], axis=1)
        points.append((alpha_grid[pick].mean(), costs[np.arange(costs.shape[0]), pick].sum() / correlated_bins))
    inside = [a for a, total in points if total <= level]
    return min(inside), max(inside)


def run_draws(layers, bands, draws, seed):
    rng = np.random.default_rng(seed)
    # The window's resolution: its values correlate over about 1 / (its length after the direct sound).
    reach = WINDOW[3]
    correlated_bins = 1 + 2 * sum(max(0.0, 1 - n * STEP_HZ * 2 * reach) for n in range(1, 200))
    tail = tail_power()
    profile_beta = (1 - PROFILE_R) / (1 + PROFILE_R)
    profile_alpha = 1 - np.abs(PROFILE_R) ** 2
    print(f'{draws} rooms drawn (seed {seed}), the source known: the band mean\'s error by least squares (ls) and '
          'by the whitened fit (gls), mean / rms / worst, how many rooms within 0.05; the whitened likelihood\'s '
          '99 % interval of the band mean: its median half-width and how often it holds the truth')
    for sigma, thickness in layers:
        errors = {(b, how): [] for b in bands for how in ('ls', 'gls')}
        halves, covered = {b: [] for b in bands}, {b: 0 for b in bands}
        for _ in range(draws):
            for centre in bands:
                f = band_frequencies(centre)
                beta = 1.0 / miki_zeta(f, sigma, thickness)
                truth = alpha_of_beta(beta).mean()
                n = draw_tails(rng, f)
                estimates = {'ls': [], 'gls': []}
                costs = []
                for j, fj in enumerate(f):
                    field = FixedField(fj)
                    p = field.pressures(beta[j])[0]
                    power = np.mean(np.abs(p) ** 2)
                    floor = 10 ** (FLOOR_DB / 10) * power
                    y = p + n[j] + np.sqrt(floor / 2) * (rng.normal(size=p.size) + 1j * rng.normal(size=p.size))
                    cov = tail * spatial_coherence(fj) + floor * np.eye(p.size)
                    whitening = np.linalg.inv(np.linalg.cholesky(cov))
                    estimates['ls'].append(fit_alpha(field, y, np.eye(p.size)))
                    estimates['gls'].append(fit_alpha(field, y, whitening))
                    costs.append(weighed_cost(field, y, whitening, profile_beta))
                for how in estimates:
                    errors[(centre, how)].append(np.mean(estimates[how]) - truth)
                lo, hi = profile_interval(np.array(costs), profile_alpha, correlated_bins)
                halves[centre].append(0.5 * (hi - lo))
                covered[centre] += lo <= truth <= hi
        print(f'{sigma / 1000:.0f} kPa s/m2, {thickness * 1000:.0f} mm:')
        for centre in bands:
            cells = []
            for how in ('ls', 'gls'):
                e = np.array(errors[(centre, how)])
                cells.append(f'{how} {e.mean():+.3f} / {np.sqrt(np.mean(e ** 2)):.3f} / {e[np.argmax(np.abs(e))]:+.3f}'
                             f' ({np.sum(np.abs(e) <= 0.05)}/{e.size})')
            print(f'  {centre:5d}: {cells[0]}  {cells[1]}  99 % interval +-{np.median(halves[centre]):.3f}, '
                  f'holds the truth {covered[centre]}/{draws}')
            sys.stdout.flush()


def check_covariance(draws=200, seed=7):
    rng = np.random.default_rng(seed)
    freqs = np.array([2000.0, 2010.0, 2050.0, 2100.0])
    k = 2 * np.pi * freqs / C0
    samples = np.array([draw_tails(rng, freqs) for _ in range(draws)])  # [D, F, M]
    scale = tail_power()
    print(f'drawn tails against the formula, {draws} rooms (statistics about +-{2 / np.sqrt(draws):.2f}):')
    for a, b in [(0, 0), (0, 1), (0, 2), (0, 3)]:
        for i, j in [(0, 0), (0, 1), (0, 16), (0, 15)]:
            drawn = np.mean(samples[:, a, i] * np.conj(samples[:, b, j])) / scale
            d = np.linalg.norm(k[a] * MICS[i] - k[b] * MICS[j])
            model = tail_spectral_correlation(np.array([freqs[a] - freqs[b]]))[0] * np.sinc(d / np.pi) / scale
            apart = np.linalg.norm(MICS[i] - MICS[j]) * 1e3
            print(f'  {freqs[a]:.0f}/{freqs[b]:.0f} Hz, {apart:5.1f} mm apart: drawn {drawn.real:+.3f}{drawn.imag:+.3f}j'
                  f'  formula {model.real:+.3f}{model.imag:+.3f}j')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--check', action='store_true')
    parser.add_argument('--draws', type=int, default=0)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--layer', type=int, default=-1)
    parser.add_argument('--bands', default='')
    args = parser.parse_args()
    layers = LAYERS if args.layer < 0 else [LAYERS[args.layer]]
    bands = [int(b) for b in args.bands.split(',')] if args.bands else BANDS
    f = np.array([300.0, 1600.0, 4000.0])
    beta = 1 / miki_zeta(f, *LAYERS[1])
    exact, _ = exact_field(f, beta)
    worst = max(np.max(np.abs(FixedField(fj).pressures(bj)[0] - exact[j])) / np.max(np.abs(exact[j]))
                for j, (fj, bj) in enumerate(zip(f, beta)))
    print(f'the fixed quadrature against the adaptive one: {worst:.1e} of the pressure')
    if args.check:
        check_covariance()
    elif args.draws > 0:
        run_draws(layers, [b for b in bands if b >= 1000], args.draws, args.seed)
    else:
        print_bounds(layers, bands)


if __name__ == '__main__':
    main()
