/*
 * Reads the phone book into a map keyed by the digits of each number and reduces a dialled number
 * the same way before looking it up, so different spellings meet on one key. Reading stops at the
 * first bad line, and entries from the lines before it stay in the map.
 */
#include "sim/phone_book.h"

#include <cctype>
#include <sstream>

namespace kvarol::sim {

std::string DialledDigits(const std::string& number) {
  std::string digits;
  for (const char c : number)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') digits += c;
  return digits;
}

namespace {

bool ParseCount(const std::string& text, long limit, long& value) {
  // Nine digits fit even a 32-bit long, so std::stol cannot overflow and throw.
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  value = std::stol(text);
  return value <= limit;
}

}  // namespace

bool PhoneBook::Read(std::istream& in, int sites, std::string* error) {
  std::string line;
  // Skipped lines are counted too, so an error names the line's true place in the book.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string phone, site, how, extra;
    if (!(words >> phone) || phone[0] == '#') continue;
    // Missing words stay empty: an absent site is then refused by ParseCount, and an absent
    // outcome leaves the default, Connect.
    words >> site >> how >> extra;
    auto fail = [&](const std::string& what) {
      if (error) *error = "строка " + std::to_string(number) + " телефонного справочника: " + what;
      return false;
    };
    PhoneEntry e;
    const std::string digits = DialledDigits(phone);
    if (digits.empty()) return fail("в номере \"" + phone + "\" нет цифр");
    long index = 0;
    if (!ParseCount(site, sites - 1, index))
      return fail("номер объекта \"" + site + "\" не от 0 до " + std::to_string(sites - 1));
    e.site = static_cast<int>(index);
    if (how == "busy") {
      e.outcome = DialOutcome::Busy;
    } else if (how == "no-answer") {
      e.outcome = DialOutcome::NoAnswer;
    } else if (how.rfind("drop-after=", 0) == 0) {
      long bytes = 0;
      // "drop-after=" is 11 characters long, so "drop-after=500" leaves "500".
      if (!ParseCount(how.substr(11), 1L << 30, bytes)) return fail("число байт в \"" + how + "\"");
      e.dropAfterArchive = static_cast<size_t>(bytes);
    } else if (!how.empty()) {
      return fail("неизвестный исход \"" + how + "\" (busy, no-answer, drop-after=N)");
    }
    if (!extra.empty()) return fail("лишнее \"" + extra + "\"");
    // Duplicates are judged by digits, so "555-01" and "55501" clash.
    if (!entries_.emplace(digits, e).second) return fail("номер " + phone + " уже есть");
  }
  return true;
}

const PhoneEntry* PhoneBook::Find(const std::string& dialled) const {
  const auto it = entries_.find(DialledDigits(dialled));
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace kvarol::sim
