// The time stamp that a signal handler writes: the civil date and the offset of a time value,
// across leap days, century years and the turn of a year.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "sys/clocks.h"

namespace zarnek {
namespace {

TEST(TimeStamp, CivilDateOfATimeValue) {
    struct Case {
        std::int64_t utc;
        long offset;
        const char* stamp;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 0, "1969-12-31T23:59:59+00:00"},
        // 1900 is no leap year (a century), 2000 is (every 400 years), 2100 is not.
        {-2203891201, 0, "1900-02-28T23:59:59+00:00"},
        {-2203891200, 0, "1900-03-01T00:00:00+00:00"},
        {951825600, 0, "2000-02-29T12:00:00+00:00"},
        {951868800, 0, "2000-03-01T00:00:00+00:00"},
        {4107542399, 0, "2100-02-28T23:59:59+00:00"},
        {4107542400, 0, "2100-03-01T00:00:00+00:00"},
        {1709251199, 0, "2024-02-29T23:59:59+00:00"},
        {2147483648, 0, "2038-01-19T03:14:08+00:00"},
        // The offset moves the date across the turn of a year and onto a leap day.
        {1798759800, 3600, "2027-01-01T00:30:00+01:00"},
        {1798763400, -19800, "2026-12-31T19:00:00-05:30"},
        {1709150400, 19800, "2024-02-29T01:30:00+05:30"},
        {-2208988801, 3600, "1900-01-01T00:59:59+01:00"},
    };
    for (const Case& c : cases) {
        std::array<char, 32> out{};
        sys::FormatTimeStamp(c.utc, c.offset, out.data());
        EXPECT_EQ(std::string(out.data()), c.stamp) << c.utc << " " << c.offset;
    }
}

}  // namespace
}  // namespace zarnek
