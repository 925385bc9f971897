/*
 * Computes lunar calendar records from astronomical series. Solar terms are found by solving the
 * sun's longitude for multiples of 15 degrees, and new moons come from a mean lunation plus
 * periodic corrections; both are moments in Terrestrial Time that beijing_day turns into whole
 * UTC+8 days. From then on records compares day numbers only: it cuts the run of new moons at the
 * winter solstices, numbers the months in between, and walks the requested days through them. An
 * error of seconds in a moment matters only near midnight in UTC+8, where it can shift a month or
 * a term by a day.
 */
#include "data/lunar/calendar.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace zavo::lunar {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// fmod keeps the sign of its argument, so a negative remainder is lifted by one turn: -30 becomes
// 330.
double norm360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// The largest periodic terms of the VSOP87 theory of the Earth (heliocentric ecliptic longitude
// and latitude of date), amplitude in 1e-8 radians, phase in radians, frequency in radians per
// millennium; enough for about one arcsecond.
struct Term {
    double a, b, c;
};
constexpr Term kL0[] = {
    {175347046, 0, 0},           {3341656, 4.6692568, 6283.07585},
    {34894, 4.6261, 12566.1517}, {3497, 2.7441, 5753.3849},
    {3418, 2.8289, 3.5231},      {3136, 3.6277, 77713.7715},
    {2676, 4.4181, 7860.4194},   {2343, 6.1352, 3930.2097},
    {1324, 0.7425, 11506.7698},  {1273, 2.0371, 529.691},
    {1199, 1.1096, 1577.3435},   {990, 5.233, 5884.927},
    {902, 2.045, 26.298},        {857, 3.508, 398.149},
    {780, 1.179, 5223.694},      {753, 2.533, 5507.553},
    {505, 4.583, 18849.228},     {492, 4.205, 775.523},
    {357, 2.92, 0.067},          {317, 5.849, 11790.629},
    {284, 1.899, 796.298},       {271, 0.315, 10977.079},
    {243, 0.345, 5486.778},      {206, 4.806, 2544.314},
    {205, 1.869, 5573.143},      {202, 2.458, 6069.777},
    {156, 0.833, 213.299},       {132, 3.411, 2942.463},
    {126, 1.083, 20.775},        {115, 0.645, 0.98},
    {103, 0.636, 4694.003},      {102, 0.976, 15720.839},
    {102, 4.267, 7.114},         {99, 6.21, 2146.17},
    {98, 0.68, 155.42},          {86, 5.98, 161000.69},
    {85, 1.3, 6275.96},          {85, 3.67, 71430.7},
    {80, 1.81, 17260.15},        {79, 3.04, 12036.46},
    {75, 1.76, 5088.63},         {74, 3.5, 3154.69},
    {74, 4.68, 801.82},          {70, 0.83, 9437.76},
    {62, 3.98, 8827.39},         {61, 1.82, 7084.9},
    {57, 2.78, 6286.6},          {56, 4.39, 14143.5},
    {56, 3.47, 6279.55},         {52, 0.19, 12139.55},
    {52, 1.33, 1748.02},         {51, 0.28, 5856.48},
    {49, 0.49, 1194.45},         {41, 5.37, 8429.24},
    {41, 2.4, 19651.05},         {39, 6.17, 10447.39},
    {37, 6.04, 10213.29},        {37, 2.57, 1059.38},
    {36, 1.71, 2352.87},         {36, 1.78, 6812.77},
    {33, 0.59, 17789.85},        {30, 0.44, 83996.85},
    {30, 2.74, 1349.87},         {25, 3.16, 4690.48},
};
// The table kLn is multiplied by tau to the power n in solar_longitude. The constant first entry
// here is therefore the mean motion: 6283.31966747 radians, about 1000 turns, per millennium.
constexpr Term kL1[] = {
    {628331966747, 0, 0},       {206059, 2.678235, 6283.07585},
    {4303, 2.6351, 12566.1517}, {425, 1.59, 3.523},
    {119, 5.796, 26.298},       {109, 2.966, 1577.344},
    {93, 2.59, 18849.23},       {72, 1.14, 529.69},
    {68, 1.87, 398.15},         {67, 4.41, 5507.55},
    {59, 2.89, 5223.69},        {56, 2.17, 155.42},
    {45, 0.4, 796.3},           {36, 0.47, 775.52},
    {29, 2.65, 7.11},           {21, 5.34, 0.98},
    {19, 1.85, 5486.78},        {19, 4.97, 213.3},
    {17, 2.99, 6275.96},        {16, 0.03, 2544.31},
    {16, 1.43, 2146.17},        {15, 1.21, 10977.08},
    {12, 2.83, 1748.02},        {12, 3.26, 5088.63},
    {12, 5.27, 1194.45},        {12, 2.08, 4694.0},
    {11, 0.77, 553.57},         {10, 1.3, 6286.6},
    {10, 4.24, 1349.87},        {9, 2.7, 242.73},
    {9, 5.64, 951.72},          {8, 5.3, 2352.87},
    {6, 2.65, 9437.76},         {6, 4.67, 4690.48},
};
constexpr Term kL2[] = {
    {52919, 0, 0},     {8720, 1.0721, 6283.0758}, {309, 0.867, 12566.152}, {27, 0.05, 3.52},
    {16, 5.19, 26.3},  {16, 3.68, 155.42},        {10, 0.76, 18849.23},    {9, 2.06, 77713.77},
    {7, 0.83, 775.52}, {5, 4.66, 1577.34},        {4, 1.03, 7.11},         {4, 3.44, 5573.14},
    {3, 5.14, 796.3},  {3, 6.05, 5507.55},        {3, 1.19, 242.73},       {3, 6.12, 529.69},
    {3, 0.31, 398.15}, {3, 2.28, 553.57},         {2, 4.38, 5223.69},      {2, 3.75, 0.98},
};
constexpr Term kL3[] = {{289, 5.844, 6283.076}, {35, 0, 0},      {17, 5.49, 12566.15},
                        {3, 5.2, 155.42},       {1, 4.72, 3.52}, {1, 5.3, 18849.23},
                        {1, 5.97, 242.73}};
constexpr Term kL4[] = {{114, 3.142, 0}, {8, 4.13, 6283.08}, {1, 3.84, 12566.15}};
constexpr Term kL5[] = {{1, 3.14, 0}};
constexpr Term kB0[] = {{280, 3.199, 84334.662},
                        {102, 5.422, 5507.553},
                        {80, 3.88, 5223.69},
                        {44, 3.7, 2352.87},
                        {32, 4.0, 1577.34}};

template <size_t N>
double series(const Term (&t)[N], double tau) {
    double s = 0;
    for (const Term& x : t) s += x.a * std::cos(x.b + x.c * tau);
    return s;
}

// Lunar phase arguments of the new moon, with the planetary corrections.
double new_moon_corrections(double k, double t) {
    // Shrinks the terms that depend on the sun's anomaly m, as the eccentricity of the Earth's
    // orbit slowly falls; terms in 2 * m take it squared.
    const double e = 1 - 0.002516 * t - 0.0000074 * t * t;
    const double m = (2.5534 + 29.1053567 * k - 0.0000014 * t * t - 0.00000011 * t * t * t) * kDeg;
    const double mp = (201.5643 + 385.81693528 * k + 0.0107582 * t * t + 0.00001238 * t * t * t -
                       0.000000058 * t * t * t * t) *
                      kDeg;
    const double f = (160.7108 + 390.67050284 * k - 0.0016118 * t * t - 0.00000227 * t * t * t +
                      0.000000011 * t * t * t * t) *
                     kDeg;
    const double om =
        (124.7746 - 1.56375588 * k + 0.0020672 * t * t + 0.00000215 * t * t * t) * kDeg;
    // The sum is in days. Its largest term alone, 0.4072, is almost ten hours, so without these
    // corrections many months would begin on the wrong day.
    double c = -0.4072 * std::sin(mp) + 0.17241 * e * std::sin(m) + 0.01608 * std::sin(2 * mp) +
               0.01039 * std::sin(2 * f) + 0.00739 * e * std::sin(mp - m) -
               0.00514 * e * std::sin(mp + m) + 0.00208 * e * e * std::sin(2 * m) -
               0.00111 * std::sin(mp - 2 * f) - 0.00057 * std::sin(mp + 2 * f) +
               0.00056 * e * std::sin(2 * mp + m) - 0.00042 * std::sin(3 * mp) +
               0.00042 * e * std::sin(m + 2 * f) + 0.00038 * e * std::sin(m - 2 * f) -
               0.00024 * e * std::sin(2 * mp - m) - 0.00017 * std::sin(om) -
               0.00007 * std::sin(mp + 2 * m) + 0.00004 * std::sin(2 * mp - 2 * f) +
               0.00004 * std::sin(3 * m) + 0.00003 * std::sin(mp + m - 2 * f) +
               0.00003 * std::sin(2 * mp + 2 * f) - 0.00003 * std::sin(mp + m + 2 * f) +
               0.00003 * std::sin(mp - m + 2 * f) - 0.00002 * std::sin(mp - m - 2 * f) -
               0.00002 * std::sin(3 * mp + m) + 0.00002 * std::sin(4 * mp);
    // The planetary arguments stay in degrees until the loop below converts them; a[i] and w[i]
    // belong together by position.
    const double a[14] = {299.77 + 0.107408 * k - 0.009173 * t * t,
                          251.88 + 0.016321 * k,
                          251.83 + 26.651886 * k,
                          349.42 + 36.412478 * k,
                          84.66 + 18.206239 * k,
                          141.74 + 53.303771 * k,
                          207.14 + 2.453732 * k,
                          154.84 + 7.30686 * k,
                          34.52 + 27.261239 * k,
                          207.19 + 0.121824 * k,
                          291.34 + 1.844379 * k,
                          161.72 + 24.198154 * k,
                          239.56 + 25.513099 * k,
                          331.55 + 3.592518 * k};
    const double w[14] = {0.000325, 0.000165, 0.000164, 0.000126, 0.00011,  0.000062, 0.00006,
                          0.000056, 0.000047, 0.000042, 0.00004,  0.000037, 0.000035, 0.000023};
    for (int i = 0; i < 14; ++i) c += w[i] * std::sin(a[i] * kDeg);
    return c;
}

// The local (UTC+8) day of a moment given in Terrestrial Time.
int64_t beijing_day(double jde) {
    // delta_t is in seconds, Julian days in days. A Julian day begins at noon, so 0.5 moves the
    // boundary to midnight and 8/24 moves it to UTC+8. For example, 2451550.26 UT (18:14 on
    // 2000-01-06) gives 2451551.09, hence day 2451551, which is January 7.
    const double jd_ut = jde - delta_t(jde) / 86400.0;
    return static_cast<int64_t>(std::floor(jd_ut + 0.5 + 8.0 / 24.0));
}

// When the sun's apparent longitude reaches the angle, near the guess.
double term_time(double angle, double guess) {
    double jde = guess;
    for (int i = 0; i < 50; ++i) {
        double d = angle - solar_longitude(jde);
        // Wraps the difference into [-180, 180) so that the step takes the short way round. For
        // angle 0 and longitude 359.5, -359.5 becomes 0.5 and the moment moves forward by about
        // half a day instead of back by a year.
        d = std::fmod(d + 540.0, 360.0) - 180.0;
        jde += d * 365.2422 / 360.0;
        if (std::fabs(d) < 1e-9) break;
    }
    return jde;
}

// Index i stands for the longitude i * 15 degrees, starting at the March equinox. Even indices are
// thus the principal terms, and 18 (270 degrees) is the winter solstice; records relies on both.
constexpr const char* kTermNames[24] = {
    "春分", "清明", "谷雨", "立夏", "小满", "芒种", "夏至", "小暑", "大暑", "立秋", "处暑", "白露",
    "秋分", "寒露", "霜降", "立冬", "小雪", "大雪", "冬至", "小寒", "大寒", "立春", "雨水", "惊蛰"};
// Stems and branches are indexed by the same cycle number, modulo 10 and modulo 12, which gives
// the 60 year names; kZodiac runs parallel to kBranches.
constexpr const char* kStems[10] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr const char* kBranches[12] = {"子", "丑", "寅", "卯", "辰", "巳",
                                       "午", "未", "申", "酉", "戌", "亥"};
constexpr const char* kZodiac[12] = {"鼠", "牛", "虎", "兔", "龙", "蛇",
                                     "马", "羊", "猴", "鸡", "狗", "猪"};
constexpr const char* kMonths[13] = {"",     "正月", "二月", "三月", "四月",   "五月",  "六月",
                                     "七月", "八月", "九月", "十月", "十一月", "十二月"};
constexpr const char* kWeek[7] = {"星期日", "星期一", "星期二", "星期三",
                                  "星期四", "星期五", "星期六"};

// Takes 1 to 30, the longest a lunar month gets. The tens change form: 10 is "初十", 11 is "十一", 20
// is "二十" and 21 is "二十一".
std::string day_name(int d) {
    static constexpr const char* kDigits[11] = {"",   "一", "二", "三", "四", "五",
                                                "六", "七", "八", "九", "十"};
    if (d <= 10) return std::string("初") + kDigits[d];
    if (d < 20) return std::string("十") + kDigits[d - 10];
    if (d == 20) return "二十";
    if (d < 30) return std::string("二十") + kDigits[d - 20];
    return "三十";
}

// A month runs until the start of the next entry in the list. A leap month repeats the number of
// the month before it, so number alone does not identify a month within a year.
struct Month {
    int64_t start = 0;  // first day
    int number = 0;     // 1..12
    bool leap = false;
    int year = 0;  // lunar year
};

}  // namespace

// Counts years from March, so that the leap day falls at the end: a is 1 for January and February,
// which then belong to the year before. 2000-01-01 gives a = 1, yy = 6799, mm = 10 and the result
// 2451545.
int64_t jdn_of(int y, int m, int d) {
    const int a = (14 - m) / 12;
    const int64_t yy = y + 4800 - a;
    const int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

// Inverts jdn_of by peeling off centuries (b), years (d) and March-based months (m), with
// remainders in whole days. The products are formed before the division by 4; dividing first would
// lose the leap days. Day 2451545 gives b = 67, d = 99, e = 306, m = 10, and so 2000-01-01.
void date_of(int64_t jdn, int& year, int& month, int& day) {
    const int64_t a = jdn + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    month = static_cast<int>(m + 3 - 12 * (m / 10));
    year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

// Each branch is a polynomial fitted to its own span of years, with t counted from that span's
// reference year, so coefficients cannot be moved between branches. The last two meet at 2050,
// where both give about 93.0 seconds.
double delta_t(double jde) {
    const double y = 2000.0 + (jde - 2451545.0) / 365.25;
    double t;
    if (y < 1920) {
        t = y - 1900;
        return -2.79 + 1.494119 * t - 0.0598939 * t * t + 0.0061966 * t * t * t -
               0.000197 * t * t * t * t;
    }
    if (y < 1941) {
        t = y - 1920;
        return 21.20 + 0.84493 * t - 0.0761 * t * t + 0.0020936 * t * t * t;
    }
    if (y < 1961) {
        t = y - 1950;
        return 29.07 + 0.407 * t - t * t / 233 + t * t * t / 2547;
    }
    if (y < 1986) {
        t = y - 1975;
        return 45.45 + 1.067 * t - t * t / 260 - t * t * t / 718;
    }
    if (y < 2005) {
        t = y - 2000;
        return 63.86 + 0.3345 * t - 0.060374 * t * t + 0.0017275 * t * t * t +
               0.000651814 * t * t * t * t + 0.00002373599 * t * t * t * t * t;
    }
    if (y < 2050) {
        t = y - 2000;
        return 62.92 + 0.32217 * t + 0.005589 * t * t;
    }
    const double u = (y - 1820) / 100;
    return -20 + 32 * u * u - 0.5628 * (2150 - y);
}

double solar_longitude(double jde) {
    // Julian millennia from J2000, the unit of the series tables; the nutation terms below use
    // centuries, hence the factor 10.
    const double tau = (jde - 2451545.0) / 365250.0;
    const double l =
        (series(kL0, tau) + series(kL1, tau) * tau + series(kL2, tau) * tau * tau +
         series(kL3, tau) * tau * tau * tau + series(kL4, tau) * tau * tau * tau * tau +
         series(kL5, tau) * tau * tau * tau * tau * tau) /
        1e8;
    (void)series(kB0, tau);  // the latitude changes the longitude by far less than an arcsecond
    const double t = tau * 10;
    // The tables give the Earth as seen from the sun; half a turn more is the direction of the sun
    // as seen from the Earth.
    double theta = l / kDeg + 180.0;
    // to the FK5 system
    theta -= 0.09033 / 3600.0;
    // nutation in longitude and aberration
    const double om = (125.04452 - 1934.136261 * t) * kDeg;
    const double ls = (280.4665 + 36000.7698 * t) * kDeg;
    const double lm = (218.3165 + 481267.8813 * t) * kDeg;
    const double dpsi = -17.20 * std::sin(om) - 1.32 * std::sin(2 * ls) - 0.23 * std::sin(2 * lm) +
                        0.21 * std::sin(2 * om);
    // Both corrections are in arcseconds. The theta they adjust may have gone through many turns,
    // which norm360 removes at the end.
    theta += dpsi / 3600.0 - 20.4898 / 3600.0;
    return norm360(theta);
}

// The polynomial is the mean new moon, with t in centuries at 1236.85 lunations each; the
// corrections then move it to the true one. k may be negative, for moons before 2000. The result
// is in Terrestrial Time.
double new_moon(int64_t k) {
    const double kk = static_cast<double>(k);
    const double t = kk / 1236.85;
    const double jde = 2451550.09766 + 29.530588861 * kk + 0.00015437 * t * t -
                       0.00000015 * t * t * t + 0.00000000073 * t * t * t * t;
    return jde + new_moon_corrections(kk, t);
}

// Gives one record per day, such as "己卯-十一月-二十五-星期六-兔-" for 2000-01-01, and an empty map if last
// lies before first.
std::map<std::string, std::string> records(int64_t first, int64_t last) {
    int fy, fm, fd, ly, lm, ld;
    date_of(first, fy, fm, fd);
    date_of(last, ly, lm, ld);
    // Solar terms from two years before to one after, by day.
    std::map<int64_t, int> terms;     // day -> index into kTermNames
    std::map<int, int64_t> solstice;  // year -> day of the winter solstice
    // The month loop below starts at fy - 1 and needs the solstice of the year before, hence fy -
    // 2; at the other end it needs the solstice of ly + 1.
    for (int y = fy - 2; y <= ly + 1; ++y) {
        // The March equinox of year y to within days, which is close enough for term_time. Terms
        // 19 to 23 counted from it fall in the first months of y + 1.
        const double equinox = 2451623.80984 + 365.242374 * (y - 2000);
        for (int i = 0; i < 24; ++i) {
            const double jde = term_time(i * 15.0, equinox + i * 15.0 * 365.2422 / 360.0);
            const int64_t day = beijing_day(jde);
            terms[day] = i;
            if (i == 18) solstice[y] = day;
        }
    }
    // Covers all the solstices above with a spare moon or more at both ends, at 12.3685 moons a
    // year.
    std::vector<int64_t> moons;
    for (int64_t k = static_cast<int64_t>(std::floor((fy - 2 - 2000) * 12.3685)) - 1;
         k <= static_cast<int64_t>(std::ceil((ly + 2 - 2000) * 12.3685)) + 1; ++k)
        moons.push_back(beijing_day(new_moon(k)));

    // Finds the last new moon on or before the day, so a moon on the solstice day itself opens the
    // eleventh month.
    auto month_holding = [&](int64_t day) {
        size_t i = 0;
        while (i + 1 < moons.size() && moons[i + 1] <= day) ++i;
        return i;
    };
    // The month is half open: a term on the day of the next new moon counts for the next month. It
    // reads moons[j + 1], which exists because j stays below b.
    auto has_principal = [&](size_t j) {
        for (auto it = terms.lower_bound(moons[j]); it != terms.end() && it->first < moons[j + 1];
             ++it)
            if (it->second % 2 == 0) return true;
        return false;
    };
    std::vector<Month> months;
    for (int y = fy - 1; y <= ly + 1; ++y) {
        // Each round covers the months from one eleventh month up to, but not including, the next.
        // The b of one round is the a of the following one, so the list has no gap or repeat.
        const size_t a = month_holding(solstice[y - 1]);
        const size_t b = month_holding(solstice[y]);
        // Twelve months need no leap month even if one of them lacks a principal term; with
        // thirteen, leap_done limits it to the first such month.
        const bool leap_year = b - a == 13;
        bool leap_done = false;
        int number = 11;
        int year = y - 1;
        for (size_t j = a; j < b; ++j) {
            Month m;
            m.start = moons[j];
            if (j == a) {
                m.number = 11;
            } else if (leap_year && !leap_done && !has_principal(j)) {
                m.number = number;
                m.leap = true;
                leap_done = true;
            } else {
                // Goes 11, 12, 1, 2 and so on. A leap month leaves number alone, so in 2023 the
                // second month is followed by leap 2 and then 3.
                number = number % 12 + 1;
                m.number = number;
            }
            // Months 11 and 12 at the head of the round still belong to the lunar year y - 1.
            if (m.number == 1 && !m.leap) year = y;
            m.year = year;
            months.push_back(m);
        }
    }
    std::map<std::string, std::string> out;
    // Days and months both ascend, so the index only moves forward and is kept between days.
    size_t mi = 0;
    for (int64_t day = first; day <= last; ++day) {
        while (mi + 1 < months.size() && months[mi + 1].start <= day) ++mi;
        const Month& m = months[mi];
        int y, mo, d;
        date_of(day, y, mo, d);
        char key[16];
        std::snprintf(key, sizeof key, "%04d%02d%02d", y, mo, d);
        // The lunar year counts here, not the Gregorian one, so January days mostly carry the
        // previous year's name. 1984 gives 0 (甲子, 鼠) and 2024 gives 40 (甲辰, 龙); the added 60 keeps
        // the index from being negative.
        const int cycle = ((m.year - 4) % 60 + 60) % 60;
        std::string rec = std::string(kStems[cycle % 10]) + kBranches[cycle % 12];
        rec += "-";
        rec += m.leap ? std::string("闰") + kMonths[m.number] : std::string(kMonths[m.number]);
        rec += "-" + day_name(static_cast<int>(day - m.start + 1));
        // Day 2451545 gives remainder 6, a Saturday, which fits 2000-01-01.
        rec += std::string("-") + kWeek[(day + 1) % 7];
        rec += std::string("-") + kZodiac[cycle % 12];
        rec += "-";
        // On most days there is no term and the record ends with the hyphen, so the number of
        // fields stays the same.
        auto t = terms.find(day);
        if (t != terms.end()) rec += kTermNames[t->second];
        out.emplace(key, std::move(rec));
    }
    return out;
}

}  // namespace zavo::lunar
