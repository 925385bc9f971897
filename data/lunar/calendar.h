#pragma once

// The Chinese lunisolar calendar for 1900-2100, from new moons and the 24 solar terms in UTC+8:
// the month holding the winter solstice is the eleventh, and in a year of 13 months the first
// month without a principal term is the leap month.

#include <cstdint>
#include <map>
#include <string>

namespace zavo::lunar {

// Julian day number of a Gregorian date, and back.
int64_t jdn_of(int year, int month, int day);
void date_of(int64_t jdn, int& year, int& month, int& day);

// Apparent geocentric longitude of the sun in degrees [0, 360) at a Julian Ephemeris Day.
double solar_longitude(double jde);
// The Julian Ephemeris Day of new moon number k (k = 0 near 2000-01-06).
double new_moon(int64_t k);
// TT minus UT in seconds around a Julian Ephemeris Day.
double delta_t(double jde);

// "干支年-农历月-农历日-星期-生肖-节气" for every date from first to last (Julian day numbers),
// keyed by "YYYYMMDD".
std::map<std::string, std::string> records(int64_t first, int64_t last);

}  // namespace zavo::lunar
