/*
 * Turns JSON, YAML or TOML text into one kind of tree, a boost::json::value, measures what such a
 * tree holds, and writes it back as JSON. Parse picks a parser by format. JSON goes straight
 * through Boost's stream parser, while YAML and TOML are first loaded by their own library and
 * then copied node by node by a recursive converter. kMaxDepth bounds nesting on all three paths.
 * The parsers turn library errors and the converters' own faults into a failed Result whose text
 * starts with the format's name.
 */
#include "framework/record/tree.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "framework/record/held.h"
#include "framework/record/write.h"
#include "framework/utils/text.h"

namespace velk::framework::record {

namespace {

// Expanded aliases can multiply a small YAML text; a configuration never comes near this.
constexpr std::size_t kMaxYamlNodes = 200000;

std::pair<std::size_t, std::size_t> LineColumn(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// ---- YAML ----

struct YamlFault {
  // Holds the reason without a format prefix, because the TOML converter throws this type too and
  // each parser adds its own. It does not derive from std::exception, so a handler for that type
  // does not catch it.
  std::string text;
};

// Use a new converter for each document: the node count grows over the whole conversion and is not
// reset.
class YamlConverter {
 public:
  boost::json::value Convert(const YAML::Node& n, int depth) {
    if (depth > kMaxDepth) throw YamlFault{"nesting too deep"};
    // Counts visits rather than distinct nodes, so a node reached through two aliases is counted,
    // and copied, twice.
    if (++nodes_ > kMaxYamlNodes) throw YamlFault{"document too large"};
    switch (n.Type()) {
      case YAML::NodeType::Map: {
        boost::json::object o;
        for (const auto& kv : n) {
          std::string key;
          if (kv.first.IsScalar()) {
            // A null key leaves `key` empty, so it shares the entry "" with an explicitly empty
            // key. When two entries give the same key text, the later one replaces the earlier.
            key = kv.first.Scalar();
          } else if (!kv.first.IsNull()) {
            throw YamlFault{"a mapping key must be a scalar"};
          }
          o.insert_or_assign(key, Convert(kv.second, depth + 1));
        }
        return o;
      }
      case YAML::NodeType::Sequence: {
        boost::json::array a;
        for (const auto& e : n) a.push_back(Convert(e, depth + 1));
        return a;
      }
      case YAML::NodeType::Scalar: {
        const std::string& s = n.Scalar();
        // Only plain scalars can spell null; a quoted "null" is a text.
        if (n.Tag() == "?" && (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")) return nullptr;
        // Numbers and booleans stay texts here: 8080 becomes "8080". Binding such a tree into
        // number or boolean members therefore needs BindOptions::text_scalars.
        return boost::json::string(s);
      }
      // An empty document ends up here as well and gives a null root, which BindInto binds as an
      // empty object.
      default:
        return nullptr;
    }
  }

 private:
  std::size_t nodes_ = 0;
};

// ---- TOML ----

boost::json::value FromToml(const toml::node& n, int depth);

// Gives TOML dates and times, which have no JSON counterpart, the text form that the library's
// stream operator prints.
template <class T>
std::string Streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Unlike the YAML path, this keeps integers, floats and booleans typed, so they bind without
// text_scalars. Only depth is bounded, since TOML has no aliases that could multiply nodes.
boost::json::value FromToml(const toml::node& n, int depth) {
  if (depth > kMaxDepth) throw YamlFault{"nesting too deep"};
  if (const toml::table* t = n.as_table()) {
    boost::json::object o;
    for (const auto& [k, v] : *t) o.insert_or_assign(k.str(), FromToml(v, depth + 1));
    return o;
  }
  if (const toml::array* a = n.as_array()) {
    boost::json::array out;
    for (const toml::node& e : *a) out.push_back(FromToml(e, depth + 1));
    return out;
  }
  if (const auto* s = n.as_string()) return boost::json::string(s->get());
  if (const auto* i = n.as_integer()) return i->get();
  if (const auto* d = n.as_floating_point()) return d->get();
  if (const auto* b = n.as_boolean()) return b->get();
  if (const auto* d = n.as_date()) return boost::json::string(Streamed(d->get()));
  if (const auto* t = n.as_time()) return boost::json::string(Streamed(t->get()));
  if (const auto* dt = n.as_date_time()) return boost::json::string(Streamed(dt->get()));
  return nullptr;
}

}  // namespace

namespace {

// The text is handed to the parser in pieces of this size, so that a caller counting the parse's
// memory knows what part of the text it came from.
constexpr std::size_t kPiece = 64 * 1024;

// `tree` supplies the memory of the returned value and `work` the parser's temporary memory.
// `given` may be null.
Result<boost::json::value> ParseJsonWith(std::string_view text, boost::json::storage_ptr tree,
                                         boost::json::storage_ptr work, std::size_t* given) {
  boost::json::parse_options opt;
  opt.max_depth = kMaxDepth;
  // The parser's own stack fits here for any document within the depth bound.
  unsigned char scratch[4096];
  boost::json::stream_parser p(std::move(work), opt, scratch, sizeof(scratch));
  p.reset(std::move(tree));
  boost::system::error_code ec;
  std::size_t at = 0;
  while (at < text.size() && !ec) {
    const std::size_t piece = std::min(kPiece, text.size() - at);
    // Set before the write, so it is already current when the parser allocates or throws. A text
    // of 150000 bytes reports 65536, 131072 and then 150000.
    if (given) *given = at + piece;
    at += p.write(text.data() + at, piece, ec);
  }
  // Only finish can tell that a document is incomplete, an empty text included. It is skipped
  // after an earlier error so that the first error is the one reported.
  if (!ec) p.finish(ec);
  if (ec) {
    // Where the parser stopped: in the piece at hand, or at the end for what only the end tells.
    auto [line, column] = LineColumn(text, at);
    return Fail(fmt::format("json: line {}, column {}: {}", line, column, ec.message()));
  }
  return p.release();
}

}  // namespace

Result<boost::json::value> ParseJson(std::string_view text) {
  try {
    return ParseJsonWith(text, {}, {}, nullptr);
  } catch (const std::exception& e) {
    // Syntax errors arrive through the error code; this handler is for what is thrown, such as
    // std::bad_alloc.
    return Fail(fmt::format("json: {}", e.what()));
  }
}

// The resources are passed on as non-owning pointers, so `tree` must outlive the returned value.
// `work` is needed only during the call.
Result<boost::json::value> ParseJson(std::string_view text, boost::container::pmr::memory_resource& tree,
                                     boost::container::pmr::memory_resource& work, std::size_t* given) {
  try {
    return ParseJsonWith(text, &tree, &work, given);
  } catch (const std::exception& e) {
    return Fail(fmt::format("json: {}", e.what()));
  }
}

Result<boost::json::value> ParseYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return YamlConverter().Convert(root, 0);
  } catch (const YamlFault& f) {
    return Fail("yaml: " + f.text);
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return Fail("yaml: " + e.msg);
    return Fail(fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  } catch (const std::exception& e) {
    return Fail(fmt::format("yaml: {}", e.what()));
  }
}

Result<boost::json::value> ParseToml(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    return FromToml(t, 0);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    // The parser quotes the character it stopped at; that may be a piece of a secret.
    std::string_view why = e.description();
    // Cuts the message before the quoted character: "expected '=', saw 'x'" becomes "expected
    // '='". `why` points into the exception's own text, so it is used only inside this handler.
    if (auto saw = why.find(", saw '"); saw != std::string_view::npos) why = why.substr(0, saw);
    return Fail(fmt::format("toml: line {}, column {}: {}", b.line, b.column, why));
  } catch (const YamlFault& f) {
    return Fail("toml: " + f.text);
  } catch (const std::exception& e) {
    return Fail(fmt::format("toml: {}", e.what()));
  }
}

Result<boost::json::value> Parse(std::string_view text, Format format) {
  switch (format) {
    case Format::kJson:
      return ParseJson(text);
    case Format::kYaml:
      return ParseYaml(text);
    case Format::kToml:
      return ParseToml(text);
  }
  return Fail("unknown format");
}

namespace detail {
bool IsJsonNull(const boost::json::value& v) { return v.is_null(); }

// Leaves out sizeof(v) itself, because the owner has already counted it: an array through its
// capacity, an object through its pairs, a record through its own size.
std::size_t TreeHeldBytes(const boost::json::value& v) {
  // Each container keeps its size and capacity in a table ahead of its elements.
  constexpr std::size_t kTable = 16;
  switch (v.kind()) {
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      // An empty string's capacity is that of the in-place buffer, so only a larger one means heap
      // memory. A capacity of 100 counts 16 + 100 + 1 = 117 bytes, the last one for the
      // terminator.
      return s.capacity() > boost::json::string().capacity() ? kTable + s.capacity() + 1 : 0;
    }
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      std::size_t n = a.capacity() ? kTable + a.capacity() * sizeof(boost::json::value) : 0;
      for (const auto& e : a) n += TreeHeldBytes(e);
      return n;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      std::size_t n = o.capacity() ? kTable + o.capacity() * sizeof(boost::json::key_value_pair) : 0;
      // The pair's own bytes are in the capacity term above; this adds the key's characters with
      // their terminator and whatever the value holds further down.
      for (const auto& kv : o) n += kv.key().size() + 1 + TreeHeldBytes(kv.value());
      return n;
    }
    default:
      return 0;
  }
}
}  // namespace detail

// Appends without clearing `out`, so a caller can write a tree into the middle of a larger text.
// It recurses once per nesting level, so stack use follows the depth of the tree.
void AppendJsonValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::bool_:
      out.append(v.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64:
      utils::AppendJsonInt(out, v.get_int64());
      return;
    case boost::json::kind::uint64:
      utils::AppendJsonUint(out, v.get_uint64());
      return;
    case boost::json::kind::double_:
      utils::AppendJsonDouble(out, v.get_double());
      return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      utils::AppendJsonString(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        // The comma goes before every element but the first, so an empty array gives [] and two
        // elements give [1,2] with no trailing comma.
        if (!first) out.push_back(',');
        first = false;
        AppendJsonValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        utils::AppendJsonString(out, std::string_view(kv.key().data(), kv.key().size()));
        out.push_back(':');
        AppendJsonValue(out, kv.value());
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace velk::framework::record
