// The standard volume table, folders, selections and their normal form.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "internal/localruntimeshare/localruntimeshare.h"

namespace base {

// Lets a Selection be a field of record by handing reading and writing to its own methods. Encode
// builds the same form as a JSON value, so a change to that form has to be made there and in
// MarshalJSON. The language requires this specialisation to be declared before the first use that
// would instantiate the codec for Selection.
template <>
struct JSONCodec<qm::localruntimeshare::Selection> {
  static Expected<> Decode(const nlohmann::json& v, qm::localruntimeshare::Selection& out,
                           DecodeContext&) {
    return out.UnmarshalJSON(v);
  }
  static nlohmann::json Encode(const qm::localruntimeshare::Selection& v) {
    if (v.All) return "all";
    return v.Names;
  }
  static void Write(const qm::localruntimeshare::Selection& v, std::string& out) {
    out += v.MarshalJSON();
  }
  // A selection with no names still says something, that no standard volume is shared, so it does
  // not count as empty.
  static bool IsEmpty(const qm::localruntimeshare::Selection&) { return false; }
};

}  // namespace base

namespace qm::localruntimeshare {

namespace {

constexpr std::string_view kAll = "all";

// The record as read: "standard" absent stays nullopt so that a missing key
// and null are told from a real selection.
struct record {
  std::optional<Selection> standard{};
  std::vector<Folder> added{};

  static const base::FieldSet<record>& JSONFields() {
    static const base::FieldSet<record> fields{
        {"standard", &record::standard},
        {"added", &record::added, base::kOmitEmpty},
    };
    return fields;
  }
};

}  // namespace

const base::FieldSet<Folder>& Folder::JSONFields() {
  static const base::FieldSet<Folder> fields{
      {"hostPath", &Folder::HostPath},
      {"guestPath", &Folder::GuestPath},
      {"writable", &Folder::Writable},
  };
  return fields;
}

std::string Folder::Spec() const {
  return HostPath + ":" + GuestPath + ":" + (Writable ? "rw" : "ro");
}

nlohmann::json Folder::Mount() const {
  return {{"hostPath", HostPath}, {"guestPath", GuestPath}, {"writable", Writable}};
}

// Writable is fixed to true, and Normalize depends on it: an added folder equals a volume only
// when it is writable too.
Folder Volume::Folder() const {
  return {.HostPath = HostPath, .GuestPath = GuestPath, .Writable = true};
}

// The order of the rows matters, because Normalize lists names and Folders lists folders in this
// order. The last row is the one whose guest path differs from its host path.
std::vector<Volume> Standard() {
  return {
      {"users", "/Users", "/Users"},
      {"volumes", "/Volumes", "/Volumes"},
      {"private", "/private", "/private"},
      {"private-var-folders", "/private/var/folders", "/var/folders"},
  };
}

bool Selection::Has(std::string_view name) const {
  return All || std::find(Names.begin(), Names.end(), name) != Names.end();
}

std::string Selection::Flag() const {
  if (All) return std::string(kAll);
  if (Names.empty()) return "none";
  return fmt::format("{}", fmt::join(Names, ","));
}

std::string Selection::MarshalJSON() const {
  if (All) return base::EncodeJSON(std::string(kAll));
  std::string out;
  // An empty list has to come out as [], which UnmarshalJSON accepts.
  base::JSONCodec<std::vector<std::string>>::WriteEvenIfEmpty(Names, out);
  return out;
}

base::Expected<> Selection::UnmarshalJSON(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    if (word != kAll) {
      return base::Fail(
          fmt::format(R"(standard must be "all" or a list of names, not {})", base::Quote(word)));
    }
    All = true;
    // Equality compares Names even when All is set, so names left from an earlier value would make
    // two "all" selections differ.
    Names.clear();
    return {};
  }
  if (v.is_array()) {
    std::vector<std::string> names;
    for (const nlohmann::json& item : v) {
      // Stopping early leaves names shorter than v, which the size check below turns into the
      // error: ["users",1] gives 1 against 2. An empty array gives 0 against 0 and is accepted.
      // The selection is not modified on failure.
      if (!item.is_string()) break;
      names.push_back(item.get<std::string>());
    }
    if (names.size() == v.size()) {
      All = false;
      Names = std::move(names);
      return {};
    }
  }
  return base::Fail(R"(standard must be "all" or a list of names)");
}

bool Choice::IsDefault() const { return Standard.All && Added.empty(); }

std::string Choice::Encode() const {
  return base::EncodeJSON(record{.standard = Standard, .added = Added});
}

Choice Choice::Normalize(const std::vector<Volume>& table) const {
  // on[i] says whether table[i] is shared, first by the selection and then also by a matching
  // added folder.
  std::vector<bool> on(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) on[i] = Standard.Has(table[i].Name);
  std::vector<localruntimeshare::Folder> kept;
  for (const localruntimeshare::Folder& f : Added) {
    // The whole folder is compared, so /Users:/Users:rw switches users on while /Users:/Users:ro
    // stays an added folder.
    auto volume =
        std::find_if(table.begin(), table.end(), [&](const Volume& v) { return v.Folder() == f; });
    if (volume != table.end()) {
      on[volume - table.begin()] = true;
    } else if (std::find(kept.begin(), kept.end(), f) == kept.end()) {
      // The first of several equal folders is kept, so the order of Added survives.
      kept.push_back(f);
    }
  }
  Choice out{.Standard = {}, .Added = std::move(kept)};
  // An empty table also satisfies this and yields All.
  if (std::all_of(on.begin(), on.end(), [](bool b) { return b; })) {
    out.Standard.All = true;
  } else {
    for (std::size_t i = 0; i < table.size(); ++i) {
      // Names are copied from the table, not from Standard, which drops unknown and repeated names
      // and puts the rest in table order.
      if (on[i]) out.Standard.Names.push_back(table[i].Name);
    }
  }
  return out;
}

std::vector<Folder> Choice::Folders(const std::vector<Volume>& table) const {
  std::vector<localruntimeshare::Folder> out;
  for (const Volume& v : table) {
    if (Standard.Has(v.Name)) out.push_back(v.Folder());
  }
  // Added is appended unfiltered, so a folder equal to a volume that is on appears twice unless
  // the choice was normalised first.
  out.insert(out.end(), Added.begin(), Added.end());
  return out;
}

base::Expected<Choice> Decode(std::string_view value) {
  bool more = false;
  base::Expected<nlohmann::json> doc =
      base::ParseFirstJSON(value, &more, {.numbers = base::Numbers::kText});
  if (!doc) return base::Fail(doc.error());
  record r;
  if (auto ok = base::DecodeValue(*doc, r, {.refuse_unknown = true}); !ok) {
    return base::Fail(ok.error());
  }
  // This has to come before the return, where dereferencing an empty optional would be undefined
  // behaviour.
  if (!r.standard) return base::Fail("standard is missing");
  for (std::size_t i = 0; i < r.added.size(); ++i) {
    // A missing key leaves its path empty, so this catches both an absent path and "". The index
    // in the message counts from zero.
    if (r.added[i].HostPath.empty() || r.added[i].GuestPath.empty()) {
      return base::Fail(fmt::format("added[{}] needs hostPath and guestPath", i));
    }
  }
  return Choice{.Standard = std::move(*r.standard), .Added = std::move(r.added)};
}

}  // namespace qm::localruntimeshare
