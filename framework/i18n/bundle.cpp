/*
 * Turns TOML catalogs into one bundle of messages per language and publishes it to the threads
 * that render texts. InitBundle gathers the sources and BuildBundle feeds each file through
 * AddCatalog, which parses it, flattens its tables into message IDs and merges them under the
 * file's language; because a later file replaces equal IDs, load order decides which text wins.
 * The finished bundle and the default language tags sit in two global slots that readers reach
 * through a per-thread copy. File systems registered for the outer stage count only if they are
 * registered before InitBundle copies the list.
 */
#include "framework/i18n/bundle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <toml++/toml.h>

#include "framework/i18n/builtin_catalogs.h"
#include "framework/i18n/state.h"
#include "framework/logger/logger.h"

namespace velk::framework::i18n {
namespace {

namespace log = velk::framework::logger;

// Go's %q for the plain file names catalogs have.
std::string Quote(std::string_view s) {
  // Escapes only the double quote and the backslash, so a"b becomes "a\"b"; control characters
  // pass through unchanged.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// "<dir>/locale.zh-Hans.toml" -> {"zh-Hans", "toml"}
std::pair<std::string_view, std::string_view> LanguageAndFormat(std::string_view path) {
  // The directory is cut off first, so dots in it cannot be taken for the language. For
  // locale.zh-Hans.toml the last dot is at 14 and the one before at 6, so the language is the 14 -
  // 6 - 1 = 7 characters from 7. With one dot, as in locale.toml, the language is empty; with
  // none, both parts are. The results are views into the caller's path and must not outlive it.
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto last = name.rfind('.');
  if (last == std::string_view::npos) return {{}, {}};
  std::string_view format = name.substr(last + 1);
  auto before = name.substr(0, last).rfind('.');
  std::string_view lang = before == std::string_view::npos ? std::string_view{} : name.substr(before + 1, last - before - 1);
  return {lang, format};
}

// Serves both to recognise a message table and to read its forms, so a key added here takes effect
// in both places.
constexpr std::array<std::pair<std::string_view, PluralForm>, kPluralForms> kFormKeys = {{
    {"zero", PluralForm::Zero},
    {"one", PluralForm::One},
    {"two", PluralForm::Two},
    {"few", PluralForm::Few},
    {"many", PluralForm::Many},
    {"other", PluralForm::Other},
}};

bool IsReservedKey(std::string_view k) {
  if (k == "id" || k == "description" || k == "hash" || k == "leftdelim" || k == "rightdelim") return true;
  return std::any_of(kFormKeys.begin(), kFormKeys.end(), [&](const auto& f) { return f.first == k; });
}

// A table holding any of the reserved keys is one message; any other table nests its
// messages under "<key>.".
Status CollectMessages(const toml::table& table, const std::string& prefix,
                       std::vector<std::pair<std::string, Message>>& out) {
  // Recursion builds the ID: for the table [errors.missing] with other = "x", "errors" holds no
  // reserved key, so its content is collected with the prefix "errors." and yields the ID
  // errors.missing. The first failure ends the whole collection, and `out` may then hold part of
  // the file, so callers must discard it.
  for (auto&& [key, node] : table) {
    std::string id = prefix + std::string(key.str());
    // A bare string is shorthand for a message that has only the Other form.
    if (const auto* s = node.as_string()) {
      Message m;
      m.forms[static_cast<size_t>(PluralForm::Other)] = s->get();
      out.emplace_back(std::move(id), std::move(m));
      continue;
    }
    const auto* t = node.as_table();
    // Numbers, arrays and other value types are refused, which fails the file.
    if (t == nullptr) return Fail("unsupported value for message " + Quote(id));
    bool is_message = false;
    for (auto&& [k, _] : *t)
      if (IsReservedKey(k.str())) is_message = true;
    // One reserved key is enough to make the table a message, and its other unreserved keys are
    // then ignored. A group of messages therefore cannot have a member called "one" or
    // "description".
    if (!is_message) {
      if (auto st = CollectMessages(*t, id + ".", out); !st) return st;
      continue;
    }
    Message m;
    for (const auto& [name, form] : kFormKeys) {
      const toml::node* v = t->get(name);
      // A missing form stays an empty optional, which differs from a form given as an empty
      // string.
      if (v == nullptr) continue;
      const auto* s = v->as_string();
      if (s == nullptr) return Fail("message " + Quote(id) + ": " + std::string(name) + " is not a string");
      m.forms[static_cast<size_t>(form)] = s->get();
    }
    out.emplace_back(std::move(id), std::move(m));
  }
  return {};
}

// A value every request reads and that changes only when catalogs or the default language are
// set. Loading a std::atomic<std::shared_ptr> takes a lock; under load the handlers that render
// texts queued on it and slept. Each thread keeps the value it last read and loads it again only
// after a change, which a counter tells.
template <class T>
class Published {
 public:
  void Store(std::shared_ptr<const T> v) {
    // The value must be stored before the counter rises. A reader that sees the new count through
    // its acquire load then also finds the new value.
    value_.store(std::move(v));
    generation_.fetch_add(1, std::memory_order_release);
  }
  std::shared_ptr<const T> Load() const {
    struct Seen {
      const Published* owner = nullptr;
      uint64_t generation = 0;
      std::shared_ptr<const T> value;
    };
    // There is one copy per thread for each type T, not for each object. The owner field keeps two
    // objects of the same T from returning each other's value; they would only displace each
    // other's copy.
    thread_local Seen seen;
    // The counter is read before the value. If a Store falls in between, the new value is kept
    // under the old count and merely loaded once more next time. Read the other way round, an old
    // value could be kept under the new count and stay until the next Store.
    const uint64_t g = generation_.load(std::memory_order_acquire);
    if (seen.owner != this || seen.generation != g) seen = {this, g, value_.load()};
    return seen.value;
  }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
  std::atomic<uint64_t> generation_{1};
};

// Both slots hold null until their first Store. A replaced value lives on until each thread that
// kept it loads again or exits.
Published<Bundle> g_bundle;
Published<std::vector<LanguageTag>> g_default_localizer;

// Guards g_outer, which is appended to by registration and copied by InitBundle.
std::mutex g_outer_mu;
std::vector<LocaleFileSystem> g_outer;

// Loads the files of one file system in name order; stops at the first failure.
Status LoadFileSystemFiles(Bundle& bundle, std::vector<LocaleFile> files) {
  // Sorting makes the result independent of the order in which the file system lists its files.
  std::sort(files.begin(), files.end(), [](const LocaleFile& a, const LocaleFile& b) { return a.name < b.name; });
  for (const auto& f : files) {
    // Files merged before the failing one stay in the bundle; the caller decides whether that
    // failure is fatal.
    if (auto st = bundle.AddCatalog(f.name, f.content); !st) {
      return Fail(Error::Wrap("load locale file " + Quote(f.name) + " failed", st.error()));
    }
    log::Default().Info("load locale file succeed", {log::String("filename", f.name)});
  }
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& p) {
  std::error_code ec;
  auto size = std::filesystem::file_size(p, ec);
  if (ec) return Fail("open " + p.string() + ": " + ec.message());
  std::string out;
  out.resize(size);
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return Fail("open " + p.string() + ": " + std::generic_category().message(errno));
  size_t n = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  // Drops the zero-filled tail when fewer bytes were read than the size promised, for instance
  // because the file shrank in between.
  out.resize(n);
  return out;
}

void LoadDirectoryFile(Bundle& bundle, const std::filesystem::path& p) {
  const std::string path = p.string();
  log::Default().Info("found language file, try load ...", {log::String("filename", path)});
  auto content = ReadFile(p);
  // The full path serves as the catalog name, since AddCatalog looks only at its last segment. A
  // failure is logged and goes no further, so one bad file does not stop the walk.
  Status st = content ? bundle.AddCatalog(path, *content) : Status(Fail(content.error()));
  if (!st) {
    log::Default().Error("load language file failed", {log::String("filename", path), log::Err(st.error())});
    return;
  }
  log::Default().Info("load language file succeed", {log::String("filename", path)});
}

// Depth first, entries of each directory in name order; symbolic links are not followed into.
void WalkDirectory(Bundle& bundle, const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // An error part way through the listing also lands here, and the entries gathered so far are
  // dropped: a directory is taken whole or not at all.
  if (ec) {
    log::Default().Info("[ignored]scan language file failed",
                        {log::String("error", "open " + dir.string() + ": " + ec.message())});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    const std::string name = e.path().filename().string();
    std::error_code sec;
    // symlink_status does not follow links, so a link back to a parent directory cannot make the
    // recursion endless. A linked catalog file still loads, as it goes on to the name check below
    // and is opened normally.
    if (e.symlink_status(sec).type() == std::filesystem::file_type::directory) {
      WalkDirectory(bundle, e.path());
      continue;
    }
    if (name.starts_with("locale.") && name.ends_with(".toml")) {
      LoadDirectoryFile(bundle, e.path());
    } else {
      log::Default().Info("[ignored]scan language file is not language]", {log::String("filename", name)});
    }
  }
}

std::string JsonStringList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += items[i];  // canonical language tags: letters, digits and '-'
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

Bundle::Bundle() {
  // English must be entry 0, because Match falls back to that index. languages_ and tags_ run in
  // parallel: an entry added to one needs its counterpart at the same index in the other.
  auto en = *ParseLanguageTag("en");
  languages_.push_back(CatalogLanguage{en, {}});
  tags_.push_back(en);
}

Status Bundle::AddCatalog(std::string_view file_name, std::string_view content) {
  auto [lang, format] = LanguageAndFormat(file_name);
  if (format != "toml") return Fail("unsupported catalog format " + Quote(format));
  auto tag = ParseLanguageTag(lang);
  if (!tag) return Fail("invalid language tag " + Quote(lang));
  // Messages are collected here first and merged only once the whole file has been accepted, so a
  // failing file leaves the bundle untouched.
  std::vector<std::pair<std::string, Message>> messages;
  try {
    toml::table table = toml::parse(content, file_name);
    if (auto st = CollectMessages(table, "", messages); !st) return st;
  } catch (const toml::parse_error& e) {
    return Fail("toml: line " + std::to_string(e.source().begin.line) + ", column " +
                std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
  }
  // Languages are compared by the text of the parsed tag, so files from different sources merge
  // into one entry.
  auto it = std::find_if(languages_.begin(), languages_.end(), [&](const CatalogLanguage& l) { return l.tag.text == tag->text; });
  if (it == languages_.end()) {
    languages_.push_back(CatalogLanguage{*tag, {}});
    tags_.push_back(*tag);
    it = languages_.end() - 1;
  }
  // The whole message is replaced, not single forms: if an earlier file gave "one" and "other" and
  // this one gives only "other", the earlier "one" is gone.
  for (auto& [id, m] : messages) it->messages.insert_or_assign(std::move(id), std::move(m));
  return {};
}

std::vector<std::string> Bundle::LanguageNames() const {
  std::vector<std::string> out;
  for (const auto& l : languages_) out.push_back(l.tag.text);
  return out;
}

const CatalogLanguage& Bundle::Match(const std::vector<LanguageTag>& desired) const {
  // The match is an index into tags_, used on languages_ as well. The returned reference is valid
  // only as long as the bundle, so callers must keep their shared pointer to it.
  auto i = MatchLanguage(desired, tags_);
  return languages_[i.value_or(0)];
}

LocaleFileSystem EmbeddedLocaleFileSystem(std::vector<EmbeddedFile> files) {
  // The closure keeps only views, so the catalog texts must outlive it; each call copies them into
  // fresh strings.
  return [files = std::move(files)]() -> Result<std::vector<LocaleFile>> {
    std::vector<LocaleFile> out;
    for (const auto& f : files) out.push_back({std::string(f.name), std::string(f.content)});
    return out;
  };
}

LocaleFileSystem BuiltinLocaleFileSystem() { return EmbeddedLocaleFileSystem(detail::BuiltinCatalogFiles()); }

void RegisterOuterLocaleFileSystem(LocaleFileSystem fs) {
  std::lock_guard lock(g_outer_mu);
  g_outer.push_back(std::move(fs));
}

Result<std::shared_ptr<const Bundle>> BuildBundle(const BundleSources& sources) {
  auto bundle = std::make_shared<Bundle>();

  // An empty std::function would throw when called, so it is turned into an ordinary failure here.
  auto inner = sources.inner ? sources.inner() : Result<std::vector<LocaleFile>>(Fail("no built-in catalogs"));
  if (!inner) return Fail(Error::Wrap("load inner locale file failed", inner.error()));
  if (auto st = LoadFileSystemFiles(*bundle, std::move(*inner)); !st) return Fail(st.error());

  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as "not a directory" instead
  // of throwing.
  if (!sources.directory.empty() && std::filesystem::is_directory(sources.directory, ec)) {
    log::Default().Info("found language file directory exists, scan files ...",
                        {log::String("directory", sources.directory.string())});
    WalkDirectory(*bundle, sources.directory);
  }

  // These load last and in registration order, so they override the built-in and directory texts,
  // and a later one overrides an earlier one. A failing one is logged and the rest still load.
  for (const auto& fs : sources.outer) {
    log::Default().Info("found language outer fs load ...",
                        {log::Int("count", static_cast<int64_t>(sources.outer.size()))});
    auto files = fs ? fs() : Result<std::vector<LocaleFile>>(Fail("no file system"));
    if (!files) {
      log::Default().Error("load outer fs failed", {log::Err(files.error())});
      continue;
    }
    if (auto st = LoadFileSystemFiles(*bundle, std::move(*files)); !st) {
      log::Default().Error("load outer entries failed", {log::Err(st.error())});
    }
  }

  log::Default().Info("now application has this languages", {log::Raw("languages", JsonStringList(bundle->LanguageNames()))});
  return std::shared_ptr<const Bundle>(std::move(bundle));
}

Status InitBundle() {
  BundleSources sources;
  sources.inner = BuiltinLocaleFileSystem();
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // Without a working directory the path stays empty, and BuildBundle skips that stage.
  if (!ec) sources.directory = cwd / "languages";
  {
    std::lock_guard lock(g_outer_mu);
    // Copied so that the lock is not held while the file systems run; one of them could otherwise
    // deadlock by registering another.
    sources.outer = g_outer;
  }
  auto bundle = BuildBundle(sources);
  // Returning before the install leaves the previous bundle and default language in force.
  if (!bundle) return Fail(bundle.error());
  InstallBundle(std::move(*bundle));
  detail::SetDefaultLocalizer({"en"});
  return {};
}

void InstallBundle(std::shared_ptr<const Bundle> bundle) { g_bundle.Store(std::move(bundle)); }

std::shared_ptr<const Bundle> CurrentBundle() { return g_bundle.Load(); }

namespace detail {

std::shared_ptr<const std::vector<LanguageTag>> ValueTags(std::string_view value) {
  // Every text of a request is rendered for the same value (and English texts are made beside
  // them): a value is parsed once per thread while it stays among the last few.
  struct Parsed {
    std::string value;
    std::shared_ptr<const std::vector<LanguageTag>> tags;
  };
  thread_local std::array<Parsed, 4> recent;
  thread_local size_t next = 0;
  // Bounded before the lookup, so that the text compared, parsed and remembered is the same.
  value = BoundedAcceptLanguage(value);
  for (const auto& p : recent)
    if (p.tags && p.value == value) return p.tags;
  auto& slot = recent[next];
  // Slots are overwritten in turn, 0, 1, 2, 3, then 0 again, and a hit does not renew a slot.
  // Callers share ownership of the tags, so overwriting a slot does not disturb those still using
  // them.
  next = (next + 1) % recent.size();
  slot.tags = std::make_shared<const std::vector<LanguageTag>>(ParseAcceptLanguage(value));
  slot.value.assign(value);
  return slot.tags;
}

std::vector<LanguageTag> LocalizerTags(const std::vector<std::string>& languages) {
  // A single value goes through the per-thread cache and is copied out. Several values are parsed
  // each time and joined in the given order, so the tags of an earlier value come first.
  if (languages.size() == 1) return *ValueTags(languages.front());
  std::vector<LanguageTag> tags;
  for (const auto& l : languages) {
    auto t = ParseAcceptLanguage(l);
    tags.insert(tags.end(), std::make_move_iterator(t.begin()), std::make_move_iterator(t.end()));
  }
  return tags;
}

std::shared_ptr<const std::vector<LanguageTag>> DefaultLocalizer() {
  auto p = g_default_localizer.Load();
  if (!p) {
    // Used until a default has been set; built once, on first need, and shared by all threads.
    static const auto english = std::make_shared<const std::vector<LanguageTag>>(LocalizerTags({"en"}));
    return english;
  }
  return p;
}

void SetDefaultLocalizer(const std::vector<std::string>& languages) {
  g_default_localizer.Store(std::make_shared<const std::vector<LanguageTag>>(LocalizerTags(languages)));
}

}  // namespace detail
}  // namespace velk::framework::i18n
