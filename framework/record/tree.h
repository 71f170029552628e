#pragma once
// One tree for every input format: JSON, YAML and TOML documents become a boost::json::value that
// the binder reads. Parser exceptions stay inside these functions; faults come back as Errors
// whose texts give the position and the parser's reason.
#include <cstddef>
#include <string_view>

#include "framework/errors/error.h"

// Only named here: the units that build or read trees include <boost/json/value.hpp> themselves.
namespace boost::json {
class array;
class object;
class value;
}  // namespace boost::json
namespace boost::container::pmr {
class memory_resource;
}  // namespace boost::container::pmr

namespace velk::framework::record {

enum class Format { kJson, kYaml, kToml };

// Nesting deeper than this is refused by every parser (and keeps recursion bounded).
inline constexpr int kMaxDepth = 64;

Result<boost::json::value> ParseJson(std::string_view text);
// The tree's memory comes from `tree`, the parser's working memory from `work`. What either throws
// fails the parse (with its text) instead of leaving it. The parser takes the text in pieces;
// `given`, when set, says how much of it it has been handed so far, so that what a resource has
// counted can be weighed against the part of the text it came from.
Result<boost::json::value> ParseJson(std::string_view text, boost::container::pmr::memory_resource& tree,
                                     boost::container::pmr::memory_resource& work, std::size_t* given = nullptr);
// Scalars stay texts (bind with text_scalars so "8080" fills a number); the plain scalars "~",
// "null" and the empty one are null. Aliases are expanded, within a bound on the tree's size.
Result<boost::json::value> ParseYaml(std::string_view text);
// Tables become objects; dates and times become their TOML texts.
Result<boost::json::value> ParseToml(std::string_view text);
Result<boost::json::value> Parse(std::string_view text, Format format);

}  // namespace velk::framework::record
