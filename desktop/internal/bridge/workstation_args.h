// The record arguments of the workstation family's page calls, read with
// arg(args, 0, record); members match without regard to case.
#ifndef DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ARGS_H_
#define DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ARGS_H_

#include <optional>
#include <string>

#include "base/json/record.h"

namespace qm::bridge {

// Namespace and Name together pick out the workstation, the same pair workstationBusyKey joins
// into a busy key.
struct workstationRef {
  std::string Namespace{};
  std::string Name{};
  static const base::FieldSet<workstationRef>& JSONFields() {
    // Built on the first call and shared by later ones, so the returned reference stays valid. The
    // quoted names are the contract with the page: a C++ member can be renamed freely, a quoted
    // name can't.
    static const base::FieldSet<workstationRef> f{
        {"namespace", &workstationRef::Namespace},
        {"name", &workstationRef::Name},
    };
    return f;
  }
};

struct updateArgs {
  std::string Namespace{};
  std::string Name{};
  std::string File{};
  static const base::FieldSet<updateArgs>& JSONFields() {
    static const base::FieldSet<updateArgs> f{
        {"namespace", &updateArgs::Namespace},
        {"name", &updateArgs::Name},
        {"file", &updateArgs::File},
    };
    return f;
  }
};

// There is one Namespace for both Source and Name, so a copy across namespaces can't be expressed
// with this record.
struct copyArgs {
  std::string Namespace{};
  std::string Source{};
  std::string Name{};
  std::string File{};
  std::string SourceVersion{};
  // Optional, so that an unset choice stays distinct from an explicit false.
  std::optional<bool> BrowserPreview{};
  static const base::FieldSet<copyArgs>& JSONFields() {
    static const base::FieldSet<copyArgs> f{
        {"namespace", &copyArgs::Namespace},
        {"source", &copyArgs::Source},
        {"name", &copyArgs::Name},
        {"file", &copyArgs::File},
        {"sourceVersion", &copyArgs::SourceVersion},
        {"browserPreview", &copyArgs::BrowserPreview},
    };
    return f;
  }
};

struct applyArgs {
  std::string Namespace{};
  std::string Name{};
  std::string File{};
  // A plain bool, unlike BrowserPreview in copyArgs: unset and false are the same here, and both
  // mean no.
  bool ReturnUID = false;
  static const base::FieldSet<applyArgs>& JSONFields() {
    static const base::FieldSet<applyArgs> f{
        {"namespace", &applyArgs::Namespace},
        {"name", &applyArgs::Name},
        {"file", &applyArgs::File},
        {"returnUID", &applyArgs::ReturnUID},
    };
    return f;
  }
};

// Carries no namespace, unlike the workstation records above, so Name alone has to identify the
// template.
struct templateArgs {
  std::string Name{};
  std::string File{};
  static const base::FieldSet<templateArgs>& JSONFields() {
    static const base::FieldSet<templateArgs> f{
        {"name", &templateArgs::Name},
        {"file", &templateArgs::File},
    };
    return f;
  }
};

// Ext travels apart from Name and File; nothing in this record ties the three together or checks
// them.
struct downloadArgs {
  std::string Name{};
  std::string Ext{};
  std::string File{};
  static const base::FieldSet<downloadArgs>& JSONFields() {
    static const base::FieldSet<downloadArgs> f{
        {"name", &downloadArgs::Name},
        {"ext", &downloadArgs::Ext},
        {"file", &downloadArgs::File},
    };
    return f;
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ARGS_H_
