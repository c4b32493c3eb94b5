/*
 * Holds the image-line field of a point source above an absorbing surface against two references:
 * the wavenumber integral for its pressures, and finite differences of those pressures for its
 * derivatives. Both tests follow the same order: prepare_field for a wavenumber and geometry,
 * node_factors for an admittance, then field_pressures, and field_source_derivatives where the
 * source's slopes are wanted. Each step reads what the one before it filled in, so a changed
 * geometry starts again from the first and a changed admittance from the second.
 */
#include "kelmo/core/estimate/exact_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelmo/core/point_source_field.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "kelmo/core/profiles.hpp"

namespace {

using kelmo::estimate::Complex;
using kelmo::estimate::FieldAtFrequency;
using kelmo::estimate::Placement;

constexpr double kSpeed = 343.0;

struct Source {
    double distance, elevation_deg;
};

// The microphones of a profile's grid at a height, below a source at `distance` from the grid's centre and
// `elevation_deg` above the surface, in the direction 30 degrees off the grid's x axis.
struct Geometry {
    std::vector<Placement> placements;
    double source_z = 0.0;
};

Geometry geometry(const char* profile, double height, Source source) {
    const auto grid = kelmo::measurement_profile(profile).value().mic_positions_m;
    const double elevation = source.elevation_deg * std::numbers::pi / 180.0;
    const double along = source.distance * std::cos(elevation), azimuth = std::numbers::pi / 6.0;
    Geometry out;
    // The distance runs from the grid's centre at microphone height, not from the surface. For 0.6
    // m at 45 degrees over microphones at 0.05 m, the source stands 0.424 m along and 0.05 + 0.424
    // = 0.474 m up.
    out.source_z = height + source.distance * std::sin(elevation);
    for (const auto& [x, y] : grid)
        out.placements.push_back(
            {std::hypot(along * std::cos(azimuth) - x, along * std::sin(azimuth) - y), height});
    return out;
}

TEST(ImageLineField, AgreesWithTheWavenumberIntegralOverTheProductsGeometries) {
    const kelmo::PorousLayer layers[] = {
        {5000.0, 0.1}, {10000.0, 0.05}, {30000.0, 0.025}, {100000.0, 0.02}, {15000.0, 0.03, 0.05}};
    const Source sources[] = {{0.3, 16.0}, {0.3, 90.0}, {0.6, 45.0}, {1.2, 16.0}, {1.2, 90.0}};
    FieldAtFrequency field;
    std::vector<Complex> factors(kelmo::estimate::kImageLineNodes), pressures;
    double worst = 0.0;
    int checked = 0;
    for (const char* profile : {"4x4_18mic", "3x3_10mic"})
        for (double height : {0.02, 0.05, 0.2})
            for (const Source& source : sources)
                for (double f : {100.0, 400.0, 1600.0, 5000.0}) {
                    const double k = 2.0 * std::numbers::pi * f / kSpeed;
                    const Geometry g = geometry(profile, height, source);
                    // The prepared field does not depend on the admittance, so one preparation
                    // serves the three values of beta below; the node factors do, and are made
                    // anew for each.
                    kelmo::estimate::prepare_field(k, g.source_z, g.placements, false, field);
                    pressures.resize(g.placements.size());
                    // Each layer in turn, and two plain resistive and reactive surfaces.
                    const auto& layer = layers[checked % std::size(layers)];
                    for (Complex beta : {1.0 / kelmo::porous_layer_impedance(layer, f, kSpeed),
                                         Complex{0.9, 0.0}, Complex{0.3, -0.5}}) {
                        kelmo::estimate::node_factors(field, beta, factors);
                        kelmo::estimate::field_pressures(field, beta, factors, pressures, {});
                        for (std::size_t i = 0; i < g.placements.size(); ++i) {
                            const Complex exact = kelmo::point_source_pressure(
                                {g.placements[i].r, height, g.source_z}, k, beta);
                            // The error is relative to the exact pressure, so that one limit
                            // serves near and far sources alike.
                            const double error = std::abs(pressures[i] - exact) / std::abs(exact);
                            worst = std::max(worst, error);
                            EXPECT_LT(error, 1e-6)
                                << profile << " " << height << " m, source " << source.distance << " m at "
                                << source.elevation_deg << " deg, " << f << " Hz, beta " << beta;
                        }
                    }
                    // The count also picks the layer. With four frequencies to a source and five
                    // layers, each frequency meets every layer over the five sources; a height
                    // takes 20 steps, a multiple of five, so the pairing repeats at the next
                    // height.
                    ++checked;
                }
    std::printf("largest relative difference from the wavenumber integral: %.2e\n", worst);
}

}  // namespace

TEST(ImageLineField, ItsDerivativesFollowItsOwnChanges) {
    // Central differences of the pressures against the slopes the fit steps along: in the admittance, in the
    // squared horizontal distance and in the source's height.
    const double k = 2.0 * std::numbers::pi * 700.0 / kSpeed, zs = 0.4;
    // The first microphone is straight below the source, at r = 0, the edge case of the derivative
    // in the squared distance.
    const std::vector<Placement> at = {{0.0, 0.02}, {0.5, 0.05}, {1.1, 0.2}};
    const Complex beta{0.35, 0.2};
    FieldAtFrequency field;
    std::vector<Complex> factors(kelmo::estimate::kImageLineNodes);
    // Each probe builds a field and factors of its own, leaving the outer ones as prepared for the
    // analytic slopes.
    const auto pressures = [&](double source_z, const std::vector<Placement>& where, Complex b) {
        FieldAtFrequency f;
        kelmo::estimate::prepare_field(k, source_z, where, false, f);
        std::vector<Complex> p(where.size()), fac(kelmo::estimate::kImageLineNodes);
        kelmo::estimate::node_factors(f, b, fac);
        kelmo::estimate::field_pressures(f, b, fac, p, {});
        return p;
    };
    // Prepared with true because the source derivatives are read from this field; the probes need
    // pressures alone and pass false.
    kelmo::estimate::prepare_field(k, zs, at, true, field);
    kelmo::estimate::node_factors(field, beta, factors);
    std::vector<Complex> p(3), slope(3), d_rr(3), d_zs(3);
    kelmo::estimate::field_pressures(field, beta, factors, p, slope);
    kelmo::estimate::field_source_derivatives(field, beta, factors, d_rr, d_zs);
    const double h = 1e-6;
    // The step in beta is along the real axis only. It gives the whole complex slope because the
    // pressure is an analytic function of the admittance.
    const auto up_b = pressures(zs, at, beta + h), down_b = pressures(zs, at, beta - h);
    const auto up_z = pressures(zs + h, at, beta), down_z = pressures(zs - h, at, beta);
    for (std::size_t i = 0; i < at.size(); ++i) {
        auto wider = at, narrower = at;
        const double rr = at[i].r * at[i].r;
        wider[i].r = std::sqrt(rr + h);
        // A squared distance cannot go below zero, so at r = 0 the lower point stays at 0 and the
        // difference becomes one-sided: the span is then h, 1e-6, instead of 2h. Dividing by the
        // span actually taken keeps both cases right.
        narrower[i].r = std::sqrt(std::max(rr - h, 0.0));
        const double span = std::sqrt(rr + h) * std::sqrt(rr + h) - narrower[i].r * narrower[i].r;
        const Complex numeric_rr = (pressures(zs, wider, beta)[i] - pressures(zs, narrower, beta)[i]) / span;
        EXPECT_LT(std::abs(slope[i] - (up_b[i] - down_b[i]) / (2.0 * h)), 1e-6 * std::abs(slope[i])) << i;
        EXPECT_LT(std::abs(d_zs[i] - (up_z[i] - down_z[i]) / (2.0 * h)), 1e-6 * std::abs(d_zs[i])) << i;
        // The limit is ten times wider than for the other two slopes, as a one-sided difference is
        // off by an amount proportional to h, where a central one is off by its square.
        EXPECT_LT(std::abs(d_rr[i] - numeric_rr), 1e-5 * std::abs(d_rr[i])) << i;
    }
}
