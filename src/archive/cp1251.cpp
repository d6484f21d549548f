/*
 * Converts text between UTF-8 and Windows-1251 and tests whether text is well-formed UTF-8. One
 * table, kHigh, drives both directions: Cp1251ToUtf8 indexes it by byte, while the way back uses a
 * reverse table built from it, with a linear search for code points from U+0500 up. Characters
 * that cannot be converted are replaced, not reported, so neither conversion fails. IsUtf8 stands
 * apart with its own decoding rules and uses neither table.
 */
#include "archive/cp1251.h"

#include <array>

namespace kvarol {
namespace {

// Code points of the bytes 0x80..0xFF; 0 marks the one byte (0x98) that
// the code page leaves unassigned.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Has no four-byte form, which is enough for its caller: table entries are 16-bit and the
// replacement is U+FFFD. For example, U+0410 gives D0 90 and U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i]; advances i. A malformed sequence
// gives 0xFFFFFFFF and consumes one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  uint32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFFFFFF;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    // Each continuation byte adds six bits: D0 96 starts as 0x10 and becomes 0x10 << 6 | 0x16 =
    // U+0416.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

std::array<uint8_t, 0x500> BuildCyrillicTable() {
  // Reverse map for U+0000..U+04FF; the few other code points of the code
  // page (typographic marks, the euro and number signs) are searched.
  std::array<uint8_t, 0x500> t{};
  for (int b = 0; b < 128; ++b) {
    const char16_t cp = kHigh[b];
    // Zero can mean "no such character" in the result because the stored bytes start at 0x80.
    // Skipping cp 0 keeps the unassigned byte from claiming U+0000.
    if (cp != 0 && cp < 0x500) t[cp] = static_cast<uint8_t>(0x80 + b);
  }
  return t;
}

const std::array<uint8_t, 0x500> kReverse = BuildCyrillicTable();

}  // namespace

char Cp1251FromCodePoint(uint32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp < 0x500) {
    const uint8_t b = kReverse[cp];
    // U+0416 finds 0xC6 here; U+0098 finds 0 and becomes '?'.
    return b ? static_cast<char>(b) : '?';
  }
  // Reached for marks such as U+20AC, found at index 8 and so byte 0x88. The error value
  // 0xFFFFFFFF equals no 16-bit entry and falls through to '?'.
  for (int b = 0; b < 128; ++b)
    if (kHigh[b] == cp) return static_cast<char>(0x80 + b);
  return '?';
}

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  // Enough for the whole result, since every output byte uses up at least one input byte.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    out.push_back(Cp1251FromCodePoint(NextCodePoint(utf8, i)));
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  // An estimate only: Cyrillic letters take two bytes, but marks such as № take three, and the
  // string then grows by itself.
  out.reserve(cp1251.size() * 2);
  for (char c : cp1251) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      const char16_t cp = kHigh[b - 0x80];
      // The byte 0x98 does not survive a round trip: U+FFFD is not in the code page and comes back
      // as '?'.
      AppendUtf8(out, cp ? cp : 0xFFFD);
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length and the range of the second byte
    // (which keeps out overlong forms, surrogates and code points past
    // U+10FFFF).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes C0 and C1 are left out because they could only encode values below U+0080, which
    // take one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate, so the second byte has to stop at 9F.
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point; F4 90 would go beyond it.
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      // The narrowed range lies within 80..BF, so for the second byte it also serves as the
      // continuation test.
      if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace kvarol
