// Desktop browser user-agent strings, and pickers that draw one at random (not for security).
//
//   request.headers.set("User-Agent", get_random_ua());
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvel::infrastructure::web {

inline constexpr std::array<std::string_view, 5> CHROME_UAS = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36",
};

inline constexpr std::array<std::string_view, 3> FIREFOX_UAS = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:133.0) Gecko/20100101 Firefox/133.0",
    "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0",
};

// CHROME_UAS followed by FIREFOX_UAS.
inline constexpr std::array<std::string_view, 8> ALL_UAS = {
    CHROME_UAS[0], CHROME_UAS[1],  CHROME_UAS[2],  CHROME_UAS[3],
    CHROME_UAS[4], FIREFOX_UAS[0], FIREFOX_UAS[1], FIREFOX_UAS[2],
};

// One of ALL_UAS, each equally likely.
std::string get_random_ua();
// One of CHROME_UAS, each equally likely.
std::string get_random_chrome_ua();

}  // namespace korvel::infrastructure::web
