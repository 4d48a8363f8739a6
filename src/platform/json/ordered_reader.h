#pragma once
// Message reading specialised at compile time for one binding, for a feed whose messages
// nearly always hold every declared member once, in the declared order, without blanks:
//
//   Status s = json::readMessage<kTickRecord>(message, tick);
//
// The result is, on every input, exactly what json::readMessage(message, kTickRecord, tick)
// (reader.h) gives: the same status and error text, the same record contents, and a
// syntax error leaves the record untouched. Only the speed differs.
//
// It first tries the ordered form: '{' first, then for each declared field in order '"name":'
// (after a ',' but for the first) and a value of the field's kind, then '}' with at most
// whitespace after it. A text value there is plain ASCII without escapes, a double a number
// without an exponent of at most 19 digits that converts exactly (below 2^53 before a
// power of ten up to 10^22; the correctly rounded conversion gives the same double), an
// int64 an integer of at most 18 digits. Nothing is stored before the whole message has
// been checked. Anything else (another order, a missing, extra, repeated or unknown member,
// blanks, null, a value of another kind or form, a record with nested records) leaves the
// record as it was and reads the message with the reader of reader.h.
//
// kBinding must be a namespace-scope constexpr binding (json::record<R>(...)).

#include <string_view>
#include <type_traits>

#include "platform/base/result.h"
#include "platform/json/binding.h"
#include "platform/json/ordered_internal.h"
#include "platform/json/ordered_masked_internal.h"
#include "platform/json/reader.h"

namespace mdp::json {
namespace detail {

// True when `input` is the ordered form of kBinding's message with at most whitespace
// after it and every value one this path takes; then `out` holds the message's values,
// as the general reader would have filled them. False for anything else, valid or not,
// with `out` untouched. Where the processor allows it, a short message is read all at
// once (ordered_masked_internal.h); what that declines, and every other message, member
// after member (ordered_internal.h).
template <const auto& kBinding, class R>
bool readOrdered(std::string_view input, R& out) {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
  if (!orderedBounds(input, begin, end))
    return false;
  return readOrderedMasked<kBinding>(begin, end, out) ||
         readOrderedChain<kBinding>(begin, end, out);
}

}  // namespace detail

template <const auto& kBinding, class R>
Status readMessage(std::string_view input, R& out) {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(kBinding)>, Record<R>>,
                "the binding must be the record type's own");
  if (detail::readOrdered<kBinding>(input, out))
    return {};
  return read(input, ReadMode::kMessage, kBinding.schema(), &out);
}

// The same for a caller that resets its record before each message: the result is that of
// reset(out) and then readMessage(input, kBinding, out), on every input. The ordered form
// sets every bound field, so only the general reader needs the reset, and only it gets
// it; `reset` must therefore change nothing but bound fields.
template <const auto& kBinding, class R, class Reset>
Status readMessage(std::string_view input, R& out, Reset&& reset) {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(kBinding)>, Record<R>>,
                "the binding must be the record type's own");
  if (detail::readOrdered<kBinding>(input, out))
    return {};
  reset(out);
  return read(input, ReadMode::kMessage, kBinding.schema(), &out);
}

}  // namespace mdp::json
