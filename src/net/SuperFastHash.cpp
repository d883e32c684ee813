/*
 * Hashes a byte string to 32 bits. The length seeds the hash, each 4-byte block mixes in two
 * little-endian 16-bit halves, and a tail of 1 to 3 bytes gets its own mixing with any odd byte
 * sign-extended. A final series of shift-and-add or shift-and-xor steps spreads the bits, and null
 * data or a non-positive length gives 0.
 */
#include "net/SuperFastHash.h"

namespace
{

uint32_t Read16(const unsigned char *p)
{
	// Reads bytes explicitly in little-endian order, so the result does not depend on host byte
	// order or alignment.
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// Tail bytes count as signed; the sign extension is done here so the shifts
// that follow stay in unsigned arithmetic.
uint32_t SignedByte(unsigned char b)
{
	return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)));
}

} // namespace

uint32_t SuperFastHash(const char *data, int length)
{
	if (data == nullptr || length <= 0)
		return 0;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
	uint32_t hash = static_cast<uint32_t>(length);
	// rem is length modulo 4, the 0 to 3 tail bytes left after the whole blocks.
	int rem = length & 3;

	for (int blocks = length >> 2; blocks > 0; --blocks, p += 4)
	{
		hash += Read16(p);
		uint32_t tmp = (Read16(p + 2) << 11) ^ hash;
		hash = (hash << 16) ^ tmp;
		hash += hash >> 11;
	}

	switch (rem)
	{
	case 3:
		hash += Read16(p);
		hash ^= hash << 16;
		hash ^= SignedByte(p[2]) << 18;
		hash += hash >> 11;
		break;
	case 2:
		hash += Read16(p);
		hash ^= hash << 11;
		hash += hash >> 17;
		break;
	case 1:
		hash += SignedByte(p[0]);
		hash ^= hash << 10;
		hash += hash >> 1;
		break;
	default:
		break;
	}

	// Final avalanche.
	hash ^= hash << 3;
	hash += hash >> 5;
	hash ^= hash << 4;
	hash += hash >> 17;
	hash ^= hash << 25;
	hash += hash >> 6;
	return hash;
}
