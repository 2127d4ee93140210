#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tarvelo::test {

// Sets the process's time zone for one test and puts the old one back. A POSIX rule
// ("CST-8", "EST5EDT,M3.2.0,M11.1.0") needs no zone files.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace tarvelo::test
