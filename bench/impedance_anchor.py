#!/usr/bin/python3
"""The surface impedance estimate of one analysis job, written with NumPy and SciPy: the anchor the
estimate's benchmark (impedance_bench.cpp) holds kelmo-core's estimate against.

The same model and the same method: the exact field of a point source above a locally reacting plane as a
line of image sources, integrated by 64-point Gauss-Legendre in u with q = (L / k) u / (1 - u); a first source
from a grid and a compass search on the two-path stand-in; the source and the admittances of 32 frequencies
together by Levenberg-Marquardt (SciPy's MINPACK) with the amplitudes projected out; then each frequency's
admittance from the best of 61 starts over the passive half-plane, refined by Levenberg-Marquardt, all
frequencies at once.

Usage: impedance_anchor.py JOB_BODY.json  -- prints the CPU seconds of the fit and its one-third-octave bands.
"""

import json
import sys
import time

import numpy as np
from numpy.polynomial.legendre import leggauss
from scipy.optimize import least_squares

NODES = 64
GAUSS_X, GAUSS_W = leggauss(NODES)
GAUSS_U, GAUSS_W = 0.5 * (1.0 - GAUSS_X[::-1]), 0.5 * GAUSS_W[::-1]
LARGEST_ADMITTANCE = 20.0


def speed_of_sound(temperature):
    celsius = temperature - 273.15 if temperature > 150.0 else temperature
    return 331.3 * np.sqrt(1.0 + celsius / 273.15)


def read_job(text):
    body = json.loads(text)
    freqs = np.array(body["frequencies"], dtype=float)
    mics = np.array([[axis[0] for axis in m] for m in body["coordinates"]], dtype=float)
    p = np.array([np.array(row[0]) + 1j * np.array(row[1]) for row in body["pressures"]])  # [mic, freq]
    vertices = np.array(body["surfaceVertices"], dtype=float)
    return freqs, mics, p.T.copy(), vertices, float(body.get("temperature", 20.0))


def surface_frame(vertices, mics):
    origin = vertices.mean(axis=0)
    a = vertices - origin
    normal = np.cross(a, np.roll(a, -1, axis=0)).sum(axis=0)
    n = normal / np.linalg.norm(normal)
    if ((mics - origin) @ n).mean() < 0:
        n = -n
    edge = vertices[1] - vertices[0]
    u = edge - n * (edge @ n)
    u /= np.linalg.norm(u)
    v = np.cross(n, u)
    return origin, np.stack([u, v, n])


class Fields:
    """Each frequency's quadrature for one source: nodes [F, N], paths [F, M], weights [F, M, N]."""

    def __init__(self, k, mics, source, derivatives=False):
        dx, dy = mics[:, 0] - source[0], mics[:, 1] - source[1]
        rr, z, zs = dx * dx + dy * dy, mics[:, 2], source[2]
        h, d = z + zs, zs - z
        r1, r2 = np.sqrt(rr + d * d), np.sqrt(rr + h * h)
        scale = np.clip(k * r2.min(), 0.5, 4.0)  # [F]
        self.nodes = scale[:, None] * (GAUSS_U / (1.0 - GAUSS_U))[None, :]
        dt = scale[:, None] * (GAUSS_W / (1.0 - GAUSS_U) ** 2)[None, :]
        q = self.nodes / k[:, None]
        e1 = np.exp(-1j * k[:, None] * r1) / r1
        e2 = np.exp(-1j * k[:, None] * r2) / r2
        self.paths = e1 + e2
        lift = h[None, :, None] - 1j * q[:, None, :]
        rq = np.sqrt(rr[None, :, None] + lift * lift)
        g = np.exp(-1j * k[:, None, None] * rq) / rq
        self.weights = -2.0 * dt[:, None, :] * g
        if derivatives:
            kk = k[:, None]
            s1, s2 = -(1j * kk + 1.0 / r1) * e1, -(1j * kk + 1.0 / r2) * e2
            self.paths_drr = s1 / (2 * r1) + s2 / (2 * r2)
            self.paths_dzs = s1 * (d / r1) + s2 * (h / r2)
            slope = -(1j * k[:, None, None] + 1.0 / rq) * self.weights
            self.weights_drr = slope / (2 * rq)
            self.weights_dzs = slope * lift / rq
            self.ddx, self.ddy = 2.0 * (source[0] - mics[:, 0]), 2.0 * (source[1] - mics[:, 1])

    def model(self, beta, slope=False):
        """beta [F, S]: pressures [F, S, M] and, with slope, d/dbeta."""
        factors = np.exp(-beta[:, :, None] * self.nodes[:, None, :])
        line = np.einsum("fmn,fsn->fsm", self.weights, factors)
        m = self.paths[:, None, :] + beta[:, :, None] * line
        if not slope:
            return m
        tline = np.einsum("fmn,fsn->fsm", self.weights, factors * self.nodes[:, None, :])
        return m, line - beta[:, :, None] * tline

    def source_derivatives(self, beta):
        factors = np.exp(-beta[:, None] * self.nodes)
        d_rr = self.paths_drr + beta[:, None] * np.einsum("fmn,fn->fm", self.weights_drr, factors)
        d_zs = self.paths_dzs + beta[:, None] * np.einsum("fmn,fn->fm", self.weights_dzs, factors)
        return d_rr * self.ddx, d_rr * self.ddy, d_zs


def projected(p, m):
    """The best amplitude per model and the relative residual."""
    a = np.einsum("...m,...m->...", m.conj(), p) / np.einsum("...m,...m->...", m.conj(), m).real
    return a, p - a[..., None] * m


def passive(beta):
    beta = np.maximum(beta.real, 0.0) + 1j * beta.imag
    size = np.abs(beta)
    return np.where(size > LARGEST_ADMITTANCE, beta * LARGEST_ADMITTANCE / np.maximum(size, 1e-300), beta)


def two_path_cost(k, mics, p, energy, sources):
    """The stand-in cost of each of `sources` [S, 3] over the frequencies of k."""
    dx = mics[None, :, 0] - sources[:, None, 0]
    dy = mics[None, :, 1] - sources[:, None, 1]
    r1 = np.sqrt(dx * dx + dy * dy + (mics[None, :, 2] - sources[:, None, 2]) ** 2)
    r2 = np.sqrt(dx * dx + dy * dy + (mics[None, :, 2] + sources[:, None, 2]) ** 2)
    e1 = np.exp(-1j * k[:, None, None] * r1[None]) / r1[None]  # [F, S, M]
    e2 = np.exp(-1j * k[:, None, None] * r2[None]) / r2[None]
    g11, g22 = (np.abs(e1) ** 2).sum(-1), (np.abs(e2) ** 2).sum(-1)
    g12 = (e1.conj() * e2).sum(-1)
    q1 = np.einsum("fsm,fm->fs", e1.conj(), p)
    q2 = np.einsum("fsm,fm->fs", e2.conj(), p)
    det = g11 * g22 - np.abs(g12) ** 2
    explained = (g22 * np.abs(q1) ** 2 + g11 * np.abs(q2) ** 2 - 2 * (q1.conj() * g12 * q2).real) / det
    return (1.0 - explained / energy[:, None]).mean(axis=0)


def initial_source(k, freqs, mics, p, energy, chosen):
    low = [f for f in chosen if freqs[f] <= 1200.0] or list(chosen[:4])
    coarse = np.array(low)[np.linspace(0, len(low) - 1, min(12, len(low))).astype(int)]
    spread = np.array(chosen)[np.linspace(0, len(chosen) - 1, min(24, len(chosen))).astype(int)]
    centre = mics.mean(axis=0)
    points = []
    for rng in (0.2, 0.33, 0.55, 0.9, 1.5, 2.5):
        for el in (-5.0, 8.0, 20.0, 33.0, 47.0, 62.0, 77.0, 90.0):
            e = np.radians(el)
            for az in np.radians(np.arange(1 if el >= 90 else 16) * 360.0 / 16):
                s = centre + rng * np.array([np.cos(e) * np.cos(az), np.cos(e) * np.sin(az), np.sin(e)])
                if s[2] >= 0.01:
                    points.append(s)
    points = np.array(points)
    scores = two_path_cost(k[coarse], mics, p[coarse], energy[coarse], points)
    best, best_cost = None, np.inf
    for j in np.argsort(scores, kind="stable")[:3]:
        s = points[j]
        s = compass(k[coarse], mics, p[coarse], energy[coarse], s, 0.15 * np.linalg.norm(s - centre), 0.01)
        s = compass(k[spread], mics, p[spread], energy[spread], s, 0.02, 2e-3)
        cost = two_path_cost(k[spread], mics, p[spread], energy[spread], s[None])[0]
        if cost < best_cost:
            best, best_cost = s, cost
    return best


def compass(k, mics, p, energy, s, step, finest):
    best = two_path_cost(k, mics, p, energy, s[None])[0]
    moves = np.vstack([np.eye(3), -np.eye(3)])
    while step > finest:
        trials = s + step * moves
        trials = trials[trials[:, 2] >= 5e-3]
        costs = two_path_cost(k, mics, p, energy, trials)
        j = int(np.argmin(costs))
        if costs[j] < best:
            best, s = costs[j], trials[j]
        else:
            step /= 2.0
    return s


def refine(fields, p, energy, beta, iterations=60):
    """Levenberg-Marquardt on each frequency's (A, beta) from `beta` [F, S], all at once."""
    lam = np.full(beta.shape, 1e-3)
    m = fields.model(beta)
    a, r = projected(p[:, None, :], m)
    cost = (np.abs(r) ** 2).sum(-1) / energy[:, None]
    for _ in range(iterations):
        m, dm = fields.model(beta, slope=True)
        a, r = projected(p[:, None, :], m)
        h = a[..., None] * dm
        n11, n22 = (np.abs(m) ** 2).sum(-1), (np.abs(h) ** 2).sum(-1)
        n12 = (m.conj() * h).sum(-1)
        b1, b2 = (m.conj() * r).sum(-1), (h.conj() * r).sum(-1)
        det = n11 * (1 + lam) * n22 * (1 + lam) - np.abs(n12) ** 2
        step = (n11 * (1 + lam) * b2 - n12.conj() * b1) / det
        trial = passive(beta + step)
        _, tr = projected(p[:, None, :], fields.model(trial))
        trial_cost = (np.abs(tr) ** 2).sum(-1) / energy[:, None]
        better = trial_cost < cost
        if not better.any() and (lam > 1e6).all():
            break
        beta = np.where(better, trial, beta)
        cost = np.where(better, trial_cost, cost)
        lam = np.where(better, np.maximum(lam / 3, 1e-12), lam * 4)
    return beta, cost


START_REFLECTIONS = np.concatenate(
    [[0.0], [r * np.exp(2j * np.pi * t / 12) for r in (0.2, 0.45, 0.7, 0.88, 0.97) for t in range(12)]]
)


def fit_admittances(fields, p, energy):
    starts = (1 - START_REFLECTIONS) / (1 + START_REFLECTIONS)
    beta = np.broadcast_to(starts, (len(energy), len(starts))).copy()
    _, r = projected(p[:, None, :], fields.model(beta))
    cost = (np.abs(r) ** 2).sum(-1) / energy[:, None]
    best3 = np.argsort(cost, axis=1, kind="stable")[:, :3]
    beta, cost = refine(fields, p, energy, np.take_along_axis(beta, best3, axis=1))
    pick = np.argmin(cost, axis=1)
    return beta[np.arange(len(pick)), pick]


def fit_source(k, mics, p, energy, start, beta0):
    """The source and the admittances together, the amplitudes projected out (Kaufman's Jacobian)."""
    count = len(k)
    norm = 1.0 / np.sqrt(energy)

    def unpack(x):
        return x[:3], passive(x[3 : 3 + count] + 1j * x[3 + count :])

    def residual(x):
        s, beta = unpack(x)
        fields = Fields(k, mics, s)
        _, r = projected(p[:, None, :], fields.model(beta[:, None]))
        r = r[:, 0, :] * norm[:, None]
        return np.concatenate([r.real.ravel(), r.imag.ravel()])

    def jacobian(x):
        s, beta = unpack(x)
        fields = Fields(k, mics, s, derivatives=True)
        m, dm = fields.model(beta[:, None], slope=True)
        m, dm = m[:, 0, :], dm[:, 0, :]
        a, _ = projected(p, m)
        dx, dy, dz = fields.source_derivatives(beta)
        columns = [-a[:, None] * c * norm[:, None] for c in (dx, dy, dz, dm)]
        mm = (np.abs(m) ** 2).sum(-1)
        columns = [c - m * ((m.conj() * c).sum(-1) / mm)[:, None] for c in columns]
        jac = np.zeros((2 * count * len(mics), 3 + 2 * count))
        blocks = [(columns[0], 0), (columns[1], 1), (columns[2], 2)]
        for c, col in blocks:
            jac[:, col] = np.concatenate([c.real.ravel(), c.imag.ravel()])
        rows = np.arange(count)[:, None] * len(mics) + np.arange(len(mics))[None, :]
        for part, offset in ((columns[3], 3), (1j * columns[3], 3 + count)):
            cols = offset + np.repeat(np.arange(count), len(mics))
            jac[rows.ravel(), cols] = part.real.ravel()
            jac[count * len(mics) + rows.ravel(), cols] = part.imag.ravel()
        return jac

    x0 = np.concatenate([start, beta0.real, beta0.imag])
    fit = least_squares(residual, x0, jac=jacobian, method="lm", xtol=1e-10, ftol=1e-10)
    return fit.x[:3], fit.nfev


def estimate(text):
    freqs, mics_job, p, vertices, temperature = read_job(text)
    origin, axes = surface_frame(vertices, mics_job)
    mics = (mics_job - origin) @ axes.T
    k = 2 * np.pi * freqs / speed_of_sound(temperature)
    energy = (np.abs(p) ** 2).sum(-1)
    chosen = list(np.linspace(0, len(freqs) - 1, min(32, len(freqs))).astype(int))
    start = initial_source(k, freqs, mics, p, energy, chosen)
    beta0 = fit_admittances(Fields(k[chosen], mics, start), p[chosen], energy[chosen])
    source, evaluations = fit_source(k[chosen], mics, p[chosen], energy[chosen], start, beta0)
    beta = fit_admittances(Fields(k, mics, source), p, energy)
    alpha = 4 * beta.real / np.abs(1 + beta) ** 2
    return freqs, alpha, origin + axes.T @ source, evaluations


def third_octave_means(freqs, alpha):
    centres = [50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500,
               3150, 4000, 5000, 6300, 8000, 10000]
    out = []
    for c in centres:
        inside = (freqs >= c / 2 ** (1 / 6)) & (freqs <= c * 2 ** (1 / 6))
        if inside.any():
            out.append((c, alpha[inside].mean()))
    return out


def main():
    text = open(sys.argv[1]).read()
    begin = time.process_time()
    freqs, alpha, source, evaluations = estimate(text)
    spent = time.process_time() - begin
    print(f"anchor_cpu_s {spent:.4f}")
    print(f"anchor_source {source[0]:.5f} {source[1]:.5f} {source[2]:.5f} ({evaluations} evaluations)")
    print("anchor_bands " + " ".join(f"{c}:{a:.4f}" for c, a in third_octave_means(freqs, alpha)))


if __name__ == "__main__":
    main()
