/*
 * Rewrites named parameters in one left-to-right pass, appending a value for each placeholder it
 * emits, so both stay in step. A name used twice is bound twice.
 */
#include <cctype>

#include <fmt/format.h>

#include "framework/database/ext_context.h"

namespace velk::framework::database {

namespace {
bool NameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c >= 0x80; }
}  // namespace

Result<NamedQuery> CompileNamed(std::string_view query, const NamedArgs& args) {
  NamedQuery out;
  out.query.reserve(query.size());
  for (size_t i = 0; i < query.size(); ++i) {
    char c = query[i];
    if (c != ':') {
      out.query += c;
      continue;
    }
    // Quoted text gets no special treatment: a literal '12:30' has to be written '12::30'.
    if (i + 1 < query.size() && query[i + 1] == ':') {
      out.query += ':';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < query.size() && NameChar(static_cast<unsigned char>(query[j]))) ++j;
    if (j == i + 1) {
      out.query += ':';
      continue;
    }
    std::string_view name = query.substr(i + 1, j - i - 1);
    auto it = args.find(name);
    if (it == args.end()) return Fail(fmt::format("could not find name {} in the named arguments", name));
    out.query += '?';
    out.args.push_back(it->second);
    // The loop's ++i then lands on the first character after the name.
    i = j - 1;
  }
  return out;
}

}  // namespace velk::framework::database
