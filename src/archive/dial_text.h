// The telephone number and city code as the program keeps them: their
// widths in the settings record (the line dialog's fields, the sites'
// limits) and the characters a modem dials. Below the modem layer so that
// the sites' check (records) and the dial rule (modem) read the same rule.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvarol {

inline constexpr size_t kPhoneNumberWidth = 20;
inline constexpr size_t kCityCodeWidth = 6;

// Whether every character of `text` is one a modem dials or takes as a
// dialling instruction: digits, "*", "#", ",", "W", "P", "T", "@", "!" and
// blanks. Anything else (a carriage return above all, which would end the
// dial command and start another) must never reach the modem.
bool IsDialable(std::string_view text);

}  // namespace kvarol
