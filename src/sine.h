// sine.h - a double-precision sine with exact argument reduction for whole numbers.
#pragma once

// sin(x) for a whole number x with |x| <= 2^31, the range of a character sum.
// Reduces x modulo pi/2 exactly, so it keeps full precision where a sine
// built on the x87 fsin instruction loses it, and gives the same bits
// wherever it is built.
double reduced_sine(double x);
