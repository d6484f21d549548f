/*
 * Tests a site's fields one after another and returns the first problem found, or an empty
 * SiteProblem when there is none. Text fields pass through CheckText, which wants UTF-8 before it
 * looks for control characters; phone and city go through CheckDialled, which builds on it.
 * IsSitePort splits the port by its form, and the network forms go on to IsHostAndPort. The order
 * in CheckSite matters, since later tests rely on what earlier ones have settled.
 */
#include "records/site_check.h"

#include <algorithm>
#include <string_view>

#include "archive/cp1251.h"
#include "archive/dial_text.h"
#include "archive/instrument_kind.h"

namespace kvarol::records {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Takes one letter of "COM" at s[at]: the Latin one in either case or, as
// a Russian keyboard types it, its Cyrillic look-alike in UTF-8 (U+0421,
// U+041E, U+041C and their lower case), as the serial ports take them.
bool TakeComLetter(const std::string& s, size_t& at, char latin) {
  if (at < s.size() && (s[at] == latin || s[at] == latin + ('a' - 'A'))) {
    ++at;
    return true;
  }
  const char* const lookAlikes[] = {latin == 'C' ? "\xD0\xA1" : latin == 'O' ? "\xD0\x9E" : "\xD0\x9C",
                                    latin == 'C' ? "\xD1\x81" : latin == 'O' ? "\xD0\xBE" : "\xD0\xBC"};
  // Each look-alike takes two bytes in UTF-8, hence the step of 2. `at` only moves past matched
  // bytes, so it never exceeds the size and compare cannot throw; at the very end it compares an
  // empty piece and fails.
  for (const char* l : lookAlikes)
    if (s.compare(at, 2, l) == 0) {
      at += 2;
      return true;
    }
  return false;
}

bool IsComName(const std::string& s) {
  size_t at = 0;
  for (char latin : {'C', 'O', 'M'})
    if (!TakeComLetter(s, at, latin)) return false;
  // Exactly one character may follow the letters, so COM10 fails on its length and COM9 on its
  // digit. The size is tested first, which keeps s[at] inside the text.
  return s.size() == at + 1 && s[at] >= '1' && s[at] <= '8';
}

bool IsHostName(const std::string& host) {
  // 253 characters is the longest a DNS name can be in text form. An IPv4 address goes through
  // this same function, its digits and dots being allowed below.
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-' || c == '.';
  });
}

bool IsIpv6(const std::string& host) {
  if (host.find(':') == std::string::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

// "HOST:PORT" after the scheme (a closing '/' allowed, as the network
// port takes it).
bool IsHostAndPort(std::string rest) {
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // The last colon parts host and port: "[::1]:4001" gives "[::1]" and "4001". Without brackets,
  // "::1:4001" leaves the host "::1", which IsHostName refuses for its colons.
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = rest.substr(0, colon), service = rest.substr(colon + 1);
  // Digits only and at most five of them, so std::stol below cannot throw or overflow: the largest
  // value it meets is 99999.
  if (service.empty() || service.size() > 5 || !std::all_of(service.begin(), service.end(), IsAsciiDigit)) return false;
  const long port = std::stol(service);
  if (port < 1 || port > 65535) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return IsIpv6(host.substr(1, host.size() - 2));
  return IsHostName(host);
}

// The first control character of `text` (C0 or DEL), those in `allowed`
// aside; -1 when there is none.
int ControlChar(const std::string& text, std::string_view allowed) {
  for (char ch : text) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for values
    // below 0x20; the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c == 0x7F) && allowed.find(ch) == std::string_view::npos) return c;
  }
  return -1;
}

// A text field: UTF-8 and no control characters but `allowed`.
SiteProblem CheckText(const char* column, const std::string& text, const char* allowed = "") {
  if (!IsUtf8(text)) {
    SiteProblem p = SiteProblem::Of(SiteProblem::Kind::NotUtf8);
    p.column = column;
    return p;
  }
  if (const int c = ControlChar(text, allowed); c >= 0) {
    SiteProblem p = SiteProblem::Of(SiteProblem::Kind::ControlChar);
    p.column = column;
    p.number = c;
    return p;
  }
  return {};
}

// A number or city code: characters a modem dials, at most `width`.
SiteProblem CheckDialled(const char* column, const std::string& text, size_t width) {
  if (SiteProblem p = CheckText(column, text); !p.empty()) return p;
  if (!IsDialable(text)) {
    SiteProblem p = SiteProblem::Field(column, text);
    p.kind = SiteProblem::Kind::NotDialable;
    return p;
  }
  if (text.size() > width) {
    SiteProblem p = SiteProblem::Field(column, text);
    p.kind = SiteProblem::Kind::TooLong;
    p.number = static_cast<long>(width);
    return p;
  }
  return {};
}

}  // namespace

bool IsSitePort(const std::string& port) {
  if (port.empty() || IsComName(port)) return true;
  // The port is not empty here, so port[0] is a real character. A lone "/" names no device and is
  // refused.
  if (port[0] == '/') return port.size() > 1;
  if (StartsWith(port, "tcp://")) return IsHostAndPort(port.substr(6));
  if (StartsWith(port, "rfc2217://")) return IsHostAndPort(port.substr(10));
  return false;
}

SiteProblem CheckSite(const Site& s) {
  if (s.name.empty()) return SiteProblem::Of(SiteProblem::Kind::EmptyName);
  if (SiteProblem p = CheckText("name", s.name); !p.empty()) return p;
  // The kind must be found in the table before KindInfo is asked about it below.
  const auto kinds = MenuKinds();
  if (std::find(kinds.begin(), kinds.end(), s.kind) == kinds.end()) {
    SiteProblem p = SiteProblem::Of(SiteProblem::Kind::BadKind);
    p.instrumentKind = s.kind;
    return p;
  }
  if (s.modem && !KindInfo(s.kind).modemAllowed) {
    SiteProblem p = SiteProblem::Of(SiteProblem::Kind::NotOverModem);
    p.instrumentKind = s.kind;
    return p;
  }
  if (SiteProblem p = CheckText("port", s.port); !p.empty()) return p;
  if (!IsSitePort(s.port)) {
    SiteProblem p = SiteProblem::Field("port", s.port);
    p.kind = SiteProblem::Kind::BadPort;
    return p;
  }
  if (SiteProblem p = CheckDialled("phone", s.phone, kPhoneNumberWidth); !p.empty()) return p;
  if (SiteProblem p = CheckDialled("city", s.city, kCityCodeWidth); !p.empty()) return p;
  // A phone of nothing but spaces counts as missing. A leased line needs no number, so it is
  // exempt.
  if (s.modem && !s.leased && s.phone.find_first_not_of(' ') == std::string::npos)
    return SiteProblem::Of(SiteProblem::Kind::NoPhone);
  if (s.access && (*s.access < 0 || *s.access > 10)) return SiteProblem::Field("access", std::to_string(*s.access));
  if (s.idCode && (*s.idCode < 0 || *s.idCode > 255)) return SiteProblem::Field("id_code", std::to_string(*s.idCode));
  // Writing the schedule out and parsing it again applies the parser's limits to a Schedule filled
  // in directly: one of every 800 hours becomes "every 800", which is over 744 and refused.
  if (!ParseSchedule(FormatSchedule(s.schedule))) return SiteProblem::Field("schedule", FormatSchedule(s.schedule));
  if (SiteProblem p = CheckText("notes", s.notes, "\t\n\r"); !p.empty()) return p;
  return {};
}

}  // namespace kvarol::records
