// Whether the own reader goes on with a file, or declines it.
#include "product/own_reader/verdict.h"

namespace emberly::product::own_reader {

Verdict Decline(const char *rule) { return Verdict{rule}; }

}  // namespace emberly::product::own_reader
