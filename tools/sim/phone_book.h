// The phone book of kvarol-sim's modem pool: which site a number reaches
// and how the call goes. One line a number:
//
//   NUMBER SITE [busy|no-answer|drop-after=BYTES]
//
// SITE is the site's index (from 0). Empty lines and lines starting with
// "#" are skipped. A number is compared by its digits (and * #) only, so
// that "T 555-01" dials "55501".
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <optional>
#include <string>

#include "sim/hayes_modem.h"

namespace kvarol::sim {

struct PhoneEntry {
  int site = 0;
  DialOutcome outcome = DialOutcome::Connect;  // Connect, Busy or NoAnswer
  std::optional<size_t> dropAfterArchive;
};

// The digits, "*" and "#" of a number as dialled.
std::string DialledDigits(const std::string& number);

class PhoneBook {
 public:
  // Reads the book for `sites` sites; false with the line and what is
  // wrong with it in `error`.
  bool Read(std::istream& in, int sites, std::string* error);
  // nullptr for a number not in the book.
  const PhoneEntry* Find(const std::string& dialled) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, PhoneEntry> entries_;  // by digits
};

}  // namespace kvarol::sim
