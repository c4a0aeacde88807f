// A list and a map that a record always writes: [] and {} when empty, never
// null, and never left out by kOmitEmpty. For documents a page reads
// without checking for null:
//
//   struct Row {
//     base::NonNullList<std::string> Chips;   // "chips":[]
//     base::NonNullMap<std::string> Used;     // "used":{}
//     static const base::FieldSet<Row>& JSONFields();
//   };
//
// They are a std::vector and a std::map in every other respect; decoding
// reads null as empty, like the plain containers.
//
// The types are light; their codecs are in non_null_codec.h, which the .cc
// file that decodes or encodes the record includes.
#ifndef BASE_JSON_NON_NULL_H_
#define BASE_JSON_NON_NULL_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace base {

template <class T>
struct NonNullList : std::vector<T> {
  using std::vector<T>::vector;
  NonNullList() = default;
  NonNullList(std::vector<T> v) : std::vector<T>(std::move(v)) {}  // NOLINT: a vector is one
};

template <class T>
struct NonNullMap : std::map<std::string, T> {
  using std::map<std::string, T>::map;
  NonNullMap() = default;
  NonNullMap(std::map<std::string, T> m)  // NOLINT: a map is one
      : std::map<std::string, T>(std::move(m)) {}
};

}  // namespace base

#endif  // BASE_JSON_NON_NULL_H_
