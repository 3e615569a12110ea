/*
 * Computes two analytic test volumes, one sample per grid point, with no input but the side length
 * n. One adds up the intensities of overlapping ellipsoids, the other evaluates a closed formula
 * at each point. Both place their samples with gridCoordinate and pass the finished values through
 * toSample, so they share one grid, one 12-bit scale and one memory order.
 */
#include "tools/phantoms.h"

#include <algorithm>
#include <cmath>

namespace {

const double pi = 3.14159265358979323846;

// Grid coordinate of sample i of n on [-1, 1].
double gridCoordinate(int i, int n)
{
    // Both ends are included: n = 5 gives -1, -0.5, 0, 0.5, 1. A single sample sits in the centre,
    // which also avoids dividing by zero.
    return n > 1 ? -1.0 + 2.0 * i / (n - 1) : 0.0;
}

uint16_t toSample(double v)
{
    // Clamping comes first, as sums can fall just below zero: 1 - 0.8 - 0.2 leaves about -5.6e-17.
    // Rounding absorbs similar residue, so 1 - 0.8 becomes 819.
    const double s = std::round(std::clamp(v, 0.0, 1.0) * 4095.0);
    return static_cast<uint16_t>(s);
}

struct Ellipsoid {
    double intensity;
    double a, b, c;       // half-axes
    double x0, y0, z0;    // centre
    double phi, theta, psi; // Euler angles in degrees (z, x, z)
};

// The published ten-ellipsoid table of the 3D phantom, with the modified intensities.
const Ellipsoid kEllipsoids[] = {
    { 1.0, 0.6900, 0.920, 0.810, 0.00, 0.0000, 0.00, 0, 0, 0},
    {-0.8, 0.6624, 0.874, 0.780, 0.00, -0.0184, 0.00, 0, 0, 0},
    {-0.2, 0.1100, 0.310, 0.220, 0.22, 0.0000, 0.00, -18, 0, 10},
    {-0.2, 0.1600, 0.410, 0.280, -0.22, 0.0000, 0.00, 18, 0, 10},
    { 0.1, 0.2100, 0.250, 0.410, 0.00, 0.3500, -0.15, 0, 0, 0},
    { 0.1, 0.0460, 0.046, 0.050, 0.00, 0.1000, 0.25, 0, 0, 0},
    { 0.1, 0.0460, 0.046, 0.050, 0.00, -0.1000, 0.25, 0, 0, 0},
    { 0.1, 0.0460, 0.023, 0.050, -0.08, -0.6050, 0.00, 0, 0, 0},
    { 0.1, 0.0230, 0.023, 0.020, 0.00, -0.6060, 0.00, 0, 0, 0},
    { 0.1, 0.0230, 0.046, 0.020, 0.06, -0.6050, 0.00, 0, 0, 0},
};

} // namespace

std::vector<uint16_t> sheppLogan3D(int n)
{
    // Widening n first keeps the product out of int. Sums stay in double because intensities may
    // be negative; they are clamped only once all ellipsoids are in.
    std::vector<double> sum(size_t(n) * n * n, 0.0);
    for (const Ellipsoid &e : kEllipsoids) {
        const double phi = e.phi * pi / 180, theta = e.theta * pi / 180, psi = e.psi * pi / 180;
        const double cphi = std::cos(phi), sphi = std::sin(phi);
        const double cth = std::cos(theta), sth = std::sin(theta);
        const double cpsi = std::cos(psi), spsi = std::sin(psi);
        // Rotation of the sample point into the ellipsoid's frame (z-x-z Euler angles).
        const double r[3][3] = {
            {cphi * cpsi - cth * sphi * spsi, sphi * cpsi + cth * cphi * spsi, spsi * sth},
            {-cphi * spsi - cth * sphi * cpsi, -sphi * spsi + cth * cphi * cpsi, cpsi * sth},
            {sth * sphi, -sth * cphi, cth},
        };
        for (int k = 0; k < n; ++k) {
            const double z = gridCoordinate(k, n);
            for (int j = 0; j < n; ++j) {
                const double y = gridCoordinate(j, n);
                for (int i = 0; i < n; ++i) {
                    const double x = gridCoordinate(i, n);
                    // The centre is subtracted after the rotation, so x0, y0, z0 count along the
                    // ellipsoid's own axes. With theta = 0 the other angles simply add: -18 and 10
                    // turn by -8 degrees.
                    const double px = r[0][0] * x + r[0][1] * y + r[0][2] * z - e.x0;
                    const double py = r[1][0] * x + r[1][1] * y + r[1][2] * z - e.y0;
                    const double pz = r[2][0] * x + r[2][1] * y + r[2][2] * z - e.z0;
                    const double q = px * px / (e.a * e.a) + py * py / (e.b * e.b) + pz * pz / (e.c * e.c);
                    if (q <= 1.0)
                        sum[(size_t(k) * n + j) * n + i] += e.intensity;
                }
            }
        }
    }
    std::vector<uint16_t> samples(sum.size());
    std::transform(sum.begin(), sum.end(), samples.begin(), toSample);
    return samples;
}

std::vector<uint16_t> marschnerLobb(int n)
{
    const double fM = 6.0, alpha = 0.25;
    std::vector<uint16_t> samples(size_t(n) * n * n);
    for (int k = 0; k < n; ++k) {
        const double z = gridCoordinate(k, n);
        for (int j = 0; j < n; ++j) {
            const double y = gridCoordinate(j, n);
            for (int i = 0; i < n; ++i) {
                const double x = gridCoordinate(i, n);
                const double r = std::sqrt(x * x + y * y);
                const double rho = std::cos(2 * pi * fM * std::cos(pi * r / 2));
                // The divisor maps the extremes to 0 and 1. At the centre rho = 1 and the sine is
                // 0, giving 1.5 / 2.5 = 0.6, stored as 2457.
                const double f = (1 - std::sin(pi * z / 2) + alpha * (1 + rho)) / (2 * (1 + alpha));
                samples[(size_t(k) * n + j) * n + i] = toSample(f);
            }
        }
    }
    return samples;
}
