#ifndef YOX_NET_SUPERFASTHASH_H
#define YOX_NET_SUPERFASTHASH_H

#include <cstdint>

// Paul Hsieh's hash, seeded with the length; the tail's bytes count as signed.
uint32_t SuperFastHash(const char *data, int length);

#endif
