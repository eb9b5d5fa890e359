// MathFunctions: the numeric functions of Math.
//
// abs, ceil, floor, sqrt, sin, cos, tan and atan2 are the IEEE operations in
// extended precision (long double) rounded to double; atan, asin, acos, log
// and exp are built from them; round(x) is floor(x + 0.5); pow follows the
// case order below (so NaN to the power +Infinity is +Infinity and 1 to the
// power Infinity is NaN). min and max see NaN first and prefer -0 (min) and
// +0 (max); _min and _max are the two-argument forms that return the second
// argument for equal values.
#pragma once

namespace korvex {

class MathFunctions {
public:
    static double abs(double x);
    static double acos(double x);
    static double asin(double x);
    static double atan(double x);
    static double atan2(double y, double x);
    static double ceil(double x);
    static double cos(double x);
    static double exp(double x);
    static double floor(double x);
    static double log(double x);
    static double pow(double x, double y);
    static double round(double x);
    static double sin(double x);
    static double sqrt(double x);
    static double tan(double x);
    // One step of min / max over a running result (NaN stays NaN).
    static double min(double a, double b);
    static double max(double a, double b);
    static double fastMin(double a, double b);
    static double fastMax(double a, double b);
};

} // namespace korvex
