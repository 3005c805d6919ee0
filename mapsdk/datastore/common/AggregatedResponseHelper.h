#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tesk::quellan::datastore {

/// Joins two or more asynchronous answers: each answer goes into its slot
/// through a setter, in any order and from any thread, and once every slot
/// holds a value the final callback runs once, with the answers moved out in
/// template order. It does not judge the answers; the callback does.
///
/// A setter before the join replaces an earlier answer of its slot; once the
/// callback has run, setters change nothing. The callback runs on the thread
/// of the last answer while the helper's mutex is held, so it must not call
/// back into the same helper. Wrap answers of equal types into UniqueType
/// with distinct tags.
///
/// Created shared; each request's completion holds a reference, so the
/// helper lives until all have answered.
///
/// A join serves one caller and shares no work with other callers: a
/// cancel of that caller reaches its own requests, each of which still
/// answers its slot (cancelled), so the callback runs once all the same.
template <typename... Responses>
class AggregatedResponseHelper : public std::enable_shared_from_this<AggregatedResponseHelper<Responses...>> {
  static_assert(sizeof...(Responses) >= 2, "a join needs two answers or more");

 public:
  using Callback = std::function<void(Responses...)>;

  explicit AggregatedResponseHelper(Callback callback) : callback_(std::move(callback)) {}

  /// Stores the answer of slot `Index`.
  template <std::size_t Index>
  void Set(std::tuple_element_t<Index, std::tuple<Responses...>> response) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (joined_) {
      return;
    }
    std::get<Index>(slots_) = std::move(response);
    if (!AllSet(std::index_sequence_for<Responses...>{})) {
      return;
    }
    joined_ = true;
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    CallWithAll(callback, std::index_sequence_for<Responses...>{});
  }

  /// Stores the answer of the slot whose type is `Response`.
  template <typename Response>
  void Set(Response response) {
    static_assert(IndexOf<Response>() < sizeof...(Responses), "no slot, or more than one, has this type");
    Set<IndexOf<Response>()>(std::move(response));
  }

  /// The two-answer forms.
  void SetFirst(std::tuple_element_t<0, std::tuple<Responses...>> response) { Set<0>(std::move(response)); }
  void SetSecond(std::tuple_element_t<1, std::tuple<Responses...>> response) { Set<1>(std::move(response)); }

 private:
  template <typename Response>
  static constexpr std::size_t IndexOf() {
    constexpr bool kMatches[] = {std::is_same_v<Response, Responses>...};
    std::size_t index = sizeof...(Responses);
    std::size_t found = 0;
    for (std::size_t i = 0; i < sizeof...(Responses); ++i) {
      if (kMatches[i]) {
        index = i;
        ++found;
      }
    }
    return found == 1 ? index : sizeof...(Responses);
  }

  template <std::size_t... I>
  bool AllSet(std::index_sequence<I...>) const {
    return (std::get<I>(slots_).has_value() && ...);
  }

  template <std::size_t... I>
  void CallWithAll(Callback& callback, std::index_sequence<I...>) {
    auto answers = std::make_tuple(std::move(*std::get<I>(slots_))...);
    (std::get<I>(slots_).reset(), ...);
    if (callback) {
      callback(std::move(std::get<I>(answers))...);
    }
  }

  std::mutex mutex_;
  std::tuple<std::optional<Responses>...> slots_;
  Callback callback_;
  bool joined_ = false;
};

}  // namespace tesk::quellan::datastore
