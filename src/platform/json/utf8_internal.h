#pragma once
// Strict UTF-8 for the JSON reader and writer (this folder only): the primitives of
// platform/text/utf8.h under this folder's names.

#include "platform/text/utf8.h"

namespace mdp::json::detail {

using text::appendUtf8;
using text::kReplacementUtf8;
using text::utf8SequenceLength;

}  // namespace mdp::json::detail
