// The member table behind the job file: each record (the job's Options and
// every task record) lists its members once, in file order, with their kind
// and whether they hold a secret. Reading, writing and protecting a job file
// all walk these tables, so a member is never handled in one and forgotten
// in another.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/serv/runner.hpp"

namespace serv {

enum class Kind { kText, kBool, kInt, kTextList };

// What a text member holds, for the load's checks of what an operator wrote
// by hand: a local file or folder (written in full, like D:\edi\in), or
// another name that is never meant to hold a control character (a file
// pattern, a program, a remote folder).
enum class Holds { kText, kPath, kName };

struct Field {
  std::string_view name;
  Kind kind;
  // Stored protected by the machine's data protection.
  bool secret;
  // The member in an owner (a Record* or an Options*, as void*).
  void* (*addr)(void* owner);
  Holds holds = Holds::kText;

  template <typename T>
  T& Ref(void* owner) const {
    return *static_cast<T*>(addr(owner));
  }
  template <typename T>
  const T& Ref(const void* owner) const {
    return *static_cast<const T*>(addr(const_cast<void*>(owner)));
  }
};

namespace detail {

template <typename M>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return Kind::kText;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Kind::kInt;
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "job file members are texts, booleans, integers or lists of texts");
    return Kind::kTextList;
  }
}

template <typename Owner, auto M>
void* Addr(void* owner) {
  using C = typename MemberOf<decltype(M)>::Class;
  return &(static_cast<C*>(static_cast<Owner*>(owner))->*M);
}

}  // namespace detail

// One table entry for member M of an owner whose tables are walked through
// an Owner* (Record for task records).
template <typename Owner, auto M>
constexpr Field MakeField(std::string_view name, bool secret = false, Holds holds = Holds::kText) {
  using T = typename detail::MemberOf<decltype(M)>::Type;
  return Field{name, detail::KindOf<T>(), secret, &detail::Addr<Owner, M>, holds};
}

// What every task record shares: the UID and the task-type key, and its
// member table.
class Record : public Runner {
 public:
  std::string UID;
  std::string Name;

  std::string ID() const override { return UID; }
  std::string TaskName() const override { return Name; }
  // The record's members in job-file order, "UID" and "Name" first.
  virtual std::span<const Field> Fields() const = 0;

 protected:
  explicit Record(std::string_view key) : Name(key) {}
};

template <auto M>
constexpr Field TaskField(std::string_view name, bool secret = false) {
  return MakeField<Record, M>(name, secret);
}
template <auto M>
constexpr Field TaskField(std::string_view name, Holds holds) {
  return MakeField<Record, M>(name, false, holds);
}

}  // namespace serv
