#include "kelmo/core/point_source_field.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Complex = std::complex<double>;

TEST(PointSourceField, MatchesTheLineOfImageSourcesEvaluatedApart) {
    // Each value is the image line integral of Di & Gilbert (JASA 93, 1993) integrated adaptively in
    // double precision by another program, which agreed with its own wavenumber integral to 1e-14.
    struct Case {
        double k;
        kelmo::FieldGeometry at;
        Complex beta, pressure;
    };
    const Case cases[] = {
        {1.8318324510727657, {0.3, 0.02, 0.1}, {0.02, 0.1}, {5.25508591118572, -3.9454929461002}},
        {9.159162255363828, {0.5, 0.03, 0.3}, {0.3, 0.2}, {1.7831643291106, 1.41205007690103}},
        {36.63664902145531, {1.0, 0.05, 0.35}, {0.8, -0.1}, {0.899943848469385, -0.17160287691778}},
        {91.59162255363829, {1.15, 0.2, 0.33}, {0.05, 0.8}, {0.863400094297453, 1.34024973866084}},
        {18.318324510727656, {0.0, 0.05, 0.6}, {1.0, 0.0}, {-1.40371555747517, 1.05349577656892}},
        // Nearly reactive: the surface wave dominates what the plane sends back.
        {57.70272220879212, {0.7, 0.1, 0.25}, {0.004, 0.05}, {-1.0247372062072, -0.635096259705664}},
    };
    for (const auto& c : cases) {
        const Complex p = kelmo::point_source_pressure(c.at, c.k, c.beta);
        EXPECT_LT(std::abs(p - c.pressure), 1e-12 * std::abs(c.pressure)) << c.k << " " << c.at.r;
    }
}

TEST(PointSourceField, ARigidPlaneGivesTheMirrorImageAndTheFieldIsReciprocal) {
    const kelmo::FieldGeometry at{0.8, 0.05, 0.4};
    const double k = 20.0;
    const double r1 = std::hypot(0.8, 0.35), r2 = std::hypot(0.8, 0.45);
    const Complex rigid = std::polar(1.0 / r1, -k * r1) + std::polar(1.0 / r2, -k * r2);
    EXPECT_LT(std::abs(kelmo::point_source_pressure(at, k, 0.0) - rigid), 1e-15);
    // A nearly rigid plane lies next to it.
    EXPECT_LT(std::abs(kelmo::point_source_pressure(at, k, {1e-7, 1e-7}) - rigid), 1e-6);
    // Source and receiver swapped hear the same.
    for (Complex beta : {Complex{0.4, 0.3}, Complex{1.2, -0.6}, Complex{0.01, 0.2}}) {
        const Complex forth = kelmo::point_source_pressure(at, k, beta);
        const Complex back = kelmo::point_source_pressure({at.r, at.zs, at.z}, k, beta);
        EXPECT_LT(std::abs(forth - back), 1e-11 * std::abs(forth)) << beta;
    }
}

TEST(PointSourceField, FarFromTheSourceAPlaneWaveReflectsByItsAngle) {
    // At kR2 in the thousands the image path carries the plane-wave factor of its own angle of incidence.
    const kelmo::FieldGeometry at{3.0, 1.0, 3.0};
    const double k = 1000.0;
    const double r2 = std::hypot(3.0, 4.0), cos_theta = 4.0 / r2;
    for (Complex beta : {Complex{0.5, 0.2}, Complex{1.0, 0.0}, Complex{0.2, -0.4}}) {
        const Complex factor = (cos_theta - beta) / (cos_theta + beta);
        const Complex reflected = kelmo::point_source_reflected_pressure(at, k, beta);
        EXPECT_LT(std::abs(reflected * r2 * std::polar(1.0, k * r2) - factor), 2e-3) << beta;
    }
}

}  // namespace
