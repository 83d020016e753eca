// How the tool and its workers put what they say to each other into bytes:
// the ranges the tool gives, the messages a worker sends, and the header
// ahead of each piece of a file's lines (protocol.h says what they mean).
// Both sides write and read them with these functions alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/protocol.h"

namespace emberly::worker {

constexpr std::size_t kAssignmentSize = 8;
constexpr std::size_t kMessageSize = 8;
constexpr std::size_t kFrameHeaderSize = 8;

// In this machine's byte order: both ends are the same program.
void PutAssignment(const Assignment &range, char *out);
Assignment TakeAssignment(const char *in);

void PutMessage(const Message &message, char *out);
Message TakeMessage(const char *in);

void PutFrameHeader(const FrameHeader &header, char *out);
FrameHeader TakeFrameHeader(const char *in);

}  // namespace emberly::worker
