// Conversion between UTF-8 (the texts in the source) and the Windows-1251
// code page of the report files and the settings record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvarol {

// Every character the code page has (Cyrillic incl. Ё/ё, №, typographic
// marks) maps to its byte; any other character, and any malformed UTF-8
// sequence, becomes '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// The unassigned byte 0x98 becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing beyond U+10FFFF (what a JSON writer and a Qt string accept).
bool IsUtf8(std::string_view text);

// Byte of one Unicode code point, '?' when the code page lacks it.
char Cp1251FromCodePoint(uint32_t cp);

}  // namespace kvarol
