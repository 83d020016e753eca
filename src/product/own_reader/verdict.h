// Whether the own reader goes on with a file, or declines it by a named rule
// and leaves it to the SD interface.
#pragma once

namespace emberly::product::own_reader {

struct [[nodiscard]] Verdict {
  const char *rule = nullptr;  // the rule that declined the file; null: go on
  bool declined() const { return rule != nullptr; }
};

constexpr Verdict kGoOn{};

// Every refusal of the own reader passes here, with the rule it follows in
// words, so that a decline can always be traced to its rule (and a
// breakpoint here catches all of them).
Verdict Decline(const char *rule);

}  // namespace emberly::product::own_reader
