#ifndef YOX_NET_HIGHFIRST_H
#define YOX_NET_HIGHFIRST_H

// Eight bytes as one number whose highest byte is the first: the order in
// which the wire's bits go, so that a field of up to 56 bits, or eight bytes
// of a run at a bit offset, moves in one load or store.

#include <cstdint>
#include <cstring>

inline uint64_t LoadHighFirst(const unsigned char *p)
{
	uint64_t value = 0;
	std::memcpy(&value, p, sizeof(value));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	value = __builtin_bswap64(value);
#endif
	return value;
}

inline void StoreHighFirst(unsigned char *p, uint64_t value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	value = __builtin_bswap64(value);
#endif
	std::memcpy(p, &value, sizeof(value));
}

#endif
