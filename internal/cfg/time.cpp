#include <time.h>

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "util/calendar.h"

namespace cfg {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local clock's distance from UTC at that instant: the local calendar
// time read back as if it were UTC (C runtimes without tm_gmtoff too).
int localOffset(std::int64_t unixSec) {
  time_t t = static_cast<time_t>(unixSec);
  struct tm tmv {};
  if (!util::LocalTime(t, &tmv)) return 0;
  time_t asUtc = util::FromUtc(&tmv);
  if (asUtc == static_cast<time_t>(-1)) return 0;
  return static_cast<int>(asUtc - t);
}

unsigned daysIn(std::int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  Time t;
  t.unixSec = floorDiv(ns, 1000000000);
  t.nanos = static_cast<std::int32_t>(ns - t.unixSec * 1000000000);
  t.offsetSec = localOffset(t.unixSec);
  return t;
}

Time Time::Now() { return FromSystem(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point Time::ToSystem() const {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (unixSec <= -kMaxSec) return std::chrono::system_clock::time_point::min();
  if (unixSec >= kMaxSec) return std::chrono::system_clock::time_point::max();
  auto d = nanoseconds(unixSec * 1000000000 + nanos);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

std::string Time::RFC3339() const {
  std::int64_t local = unixSec + offsetSec;
  std::int64_t days = floorDiv(local, 86400);
  std::int64_t secs = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, secs / 3600, secs / 60 % 60,
                                secs % 60);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offsetSec == 0) {
    out += "Z";
  } else {
    int off = offsetSec < 0 ? -offsetSec : offsetSec;
    out += fmt::format("{}{:02d}:{:02d}", offsetSec < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

util::Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&]() { return util::Error(fmt::format("parsing time \"{}\" as RFC 3339: invalid time", s)); };
  size_t i = 0;
  auto num = [&](size_t n, std::int64_t& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; k++) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      i++;
      return true;
    }
    return false;
  };
  std::int64_t y, mo, d, h, mi, se;
  if (!num(4, y) || !lit('-') || !num(2, mo) || !lit('-') || !num(2, d)) return bad();
  if (!(lit('T') || lit('t'))) return bad();
  if (!num(2, h) || !lit(':') || !num(2, mi) || !lit(':') || !num(2, se)) return bad();
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, static_cast<unsigned>(mo)) || h > 23 || mi > 59 || se > 59)
    return bad();
  std::int32_t nanos = 0;
  if (lit('.')) {
    size_t start = i;
    std::int64_t frac = 0;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) {
        frac = frac * 10 + (s[i] - '0');
        digits++;
      }
      i++;
    }
    if (i == start) return bad();
    while (digits < 9) {
      frac *= 10;
      digits++;
    }
    nanos = static_cast<std::int32_t>(frac);
  }
  int offset = 0;
  if (lit('Z') || lit('z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    bool neg = s[i] == '-';
    i++;
    std::int64_t oh, om;
    if (!num(2, oh) || !lit(':') || !num(2, om) || oh > 23 || om > 59) return bad();
    offset = static_cast<int>(oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  Time t;
  t.unixSec = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
              se - offset;
  t.nanos = nanos;
  t.offsetSec = offset;
  return t;
}

}  // namespace cfg
