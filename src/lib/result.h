#pragma once
// Every fallible operation answers either its value or one error text. A failure the caller must
// tell apart from the others (a database that is busy, a refused request) carries its kind too.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessaloom {

// Other for every failure that needs no telling apart.
enum class FailureKind { Other, Busy, Locked, Constraint, RateLimited, AccountChanged };

struct Failure {
  std::string text;
  FailureKind kind = FailureKind::Other;
};

inline Failure fail(std::string text, FailureKind kind = FailureKind::Other) { return Failure{std::move(text), kind}; }

// E is Failure or another record with a `text` member that says more about the failure.
template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  // The constraint keeps Result itself (and E) out of this overload.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, E> &&
           !std::is_same_v<std::decay_t<U>, Result>) Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)
  Result(E failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  const E& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace tessaloom
