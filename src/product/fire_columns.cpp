// What both readers of a granule fill.
#include "product/fire_columns.h"

#include <cstdint>
#include <cstdlib>

namespace emberly::product {

namespace {

template <typename T>
ColumnBuffer<T> AllocateColumn(int32_t count) {
  const auto elements = static_cast<std::size_t>(count);
  // Dividing avoids a product that could wrap: a count of -1 converts to SIZE_MAX, far above
  // SIZE_MAX / 4 for floats, and is refused.
  if (elements > SIZE_MAX / sizeof(T)) return nullptr;
  return ColumnBuffer<T>(static_cast<T *>(std::malloc(elements * sizeof(T))));
}

}  // namespace

bool AllocateColumns(int32_t count, FireColumns *read) {
  read->count = count;
  read->latitude = AllocateColumn<float>(count);
  read->longitude = AllocateColumn<float>(count);
  read->t21 = AllocateColumn<float>(count);
  read->power = AllocateColumn<float>(count);
  read->sample = AllocateColumn<int16_t>(count);
  read->confidence = AllocateColumn<uint8_t>(count);
  // Tested once, after all six attempts: on false, `count` is already set and the columns that did
  // succeed stay in `read`.
  return read->latitude && read->longitude && read->t21 && read->power && read->sample &&
         read->confidence;
}

}  // namespace emberly::product
