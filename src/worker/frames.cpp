// How the tool and its workers put what they say to each other into bytes.
#include "worker/frames.h"

#include <cstring>

namespace emberly::worker {

namespace {

// Packs a range, a message or a frame header into 8 bytes: a signed 32-bit number, then an
// unsigned one. PutPair and TakePair alone fix that layout, so both directions agree.
void PutPair(int32_t a, uint32_t b, char *out) {
  // Copied bytewise, since `out` need not be aligned for an integer.
  std::memcpy(out, &a, 4);
  std::memcpy(out + 4, &b, 4);
}

void TakePair(const char *in, int32_t *a, uint32_t *b) {
  std::memcpy(a, in, 4);
  std::memcpy(b, in + 4, 4);
}

}  // namespace

void PutAssignment(const Assignment &range, char *out) {
  PutPair(range.first, static_cast<uint32_t>(range.end), out);
}

Assignment TakeAssignment(const char *in) {
  Assignment range;
  uint32_t end = 0;
  TakePair(in, &range.first, &end);
  // Undoes the cast in PutAssignment: -1 travels as 4294967295 and returns as -1.
  range.end = static_cast<int32_t>(end);
  return range;
}

void PutMessage(const Message &message, char *out) {
  PutPair(message.file, static_cast<uint32_t>(message.event), out);
}

Message TakeMessage(const char *in) {
  Message message{};
  uint32_t event = 0;
  TakePair(in, &message.file, &event);
  message.event = static_cast<int32_t>(event);
  return message;
}

void PutFrameHeader(const FrameHeader &header, char *out) {
  PutPair(header.file, header.length, out);
}

FrameHeader TakeFrameHeader(const char *in) {
  FrameHeader header{};
  // The length is unsigned already and needs no cast.
  TakePair(in, &header.file, &header.length);
  return header;
}

}  // namespace emberly::worker
