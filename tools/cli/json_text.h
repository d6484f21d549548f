// Every JSON the tool writes goes through JsonText: a text from the store
// or a file that is no UTF-8 (a site named by an older program, a table
// in another code page) comes out with U+FFFD in place of the bad bytes
// instead of stopping the tool with an exception.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kvarol::cli {

// `j` as text; indent -1: on one line.
template <class Json>
std::string JsonText(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kvarol::cli
