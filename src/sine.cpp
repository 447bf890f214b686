// sine.cpp - sine of a whole number: exact reduction by pi/2, then a short polynomial.
#include "sine.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

// Every step below rounds to double as it goes; extra precision in between
// (the x87 unit) would change the last bits.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double at each step");

namespace
{

// pi/2 cut into pieces of at most 22 significant bits, largest first; their sum
// is within 2^-130 of pi/2.  Times a quotient of at most 31 bits each piece gives
// an exact product.
constexpr double pio2_pieces[] = {
    0x1.921fbp+0, 0x1.5110bp-22, 0x1.1846980p-44, 0x1.31988p-69, 0x1.1701b8p-88, 0x1.cd12p-115,
};
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

// Minimax coefficients for sin and cos on [-pi/4, pi/4].
constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                 s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                 s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03,
                 c3 = 2.48015872894767294178e-05, c4 = -2.75573143513906633035e-07,
                 c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;

// sin(x + y) for |x| <= pi/4 and y a correction far below the last bit of x.
double sin_near_zero(double x, double y)
{
    double z = x * x;
    double v = z * x;
    double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

// cos(x + y) on the same range; 1 - x*x/2 is split so that its rounding error
// is added back.
double cos_near_zero(double x, double y)
{
    double z = x * x;
    double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    double hz = 0.5 * z;
    double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// a + b as a rounded sum and its exact rounding error, whatever their sizes.
void two_sum(double a, double b, double &sum, double &error)
{
    sum = a + b;
    double b_part = sum - a;
    error = (a - (sum - b_part)) + (b - b_part);
}

} // namespace

double reduced_sine(double x)
{
    double k = std::nearbyint(x * two_over_pi);
    // x and k * piece are multiples of 2^-20 and 2^-42, so the first two steps
    // are exact; the rest are gathered as a head and a tail.
    double t = (x - k * pio2_pieces[0]) - k * pio2_pieces[1];
    double head, tail;
    two_sum(t, -(k * pio2_pieces[2]), head, tail);
    tail -= (k * pio2_pieces[5] + k * pio2_pieces[4]) + k * pio2_pieces[3];
    double r, r_tail;
    two_sum(head, tail, r, r_tail);

    switch (static_cast<std::int64_t>(k) & 3) {
    case 0:
        return sin_near_zero(r, r_tail);
    case 1:
        return cos_near_zero(r, r_tail);
    case 2:
        return -sin_near_zero(r, r_tail);
    default:
        return -cos_near_zero(r, r_tail);
    }
}
