#include "UtcTime.h"

#include <chrono>
#include <cstdio>

namespace tsp::ipdecode {

void AppendIsoUtc(std::string &out, std::int64_t microsSinceEpoch)
{
    using namespace std::chrono;
    const sys_time<microseconds> time{microseconds{microsSinceEpoch}};
    // floor, not a cast: a time before 1970 still belongs to the day it falls in.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> clock{time - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    out += text;
}

} // namespace tsp::ipdecode
