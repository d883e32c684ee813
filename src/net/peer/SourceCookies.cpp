/*
 * Makes and checks source cookies. Each cookie is a SipHash-2-4 of one 64-bit word that packs the
 * source's address and port, 15 bits of a clock epoch and the flag, keyed by a 128-bit secret.
 * Make hashes with the current epoch, and Check recomputes with the current and the previous
 * epoch. The secret comes from getrandom at construction, or is given by the caller.
 */
#include "net/peer/SourceCookies.h"

#include <sys/random.h>

#include <cstring>
#include <random>

namespace
{

uint64_t Rotate(uint64_t v, int bits)
{
	// Bits must be 1 to 63, since a shift by 64 is undefined; Round only uses 13, 16, 17, 21 and
	// 32.
	return (v << bits) | (v >> (64 - bits));
}

void Round(uint64_t (&v)[4])
{
	v[0] += v[1];
	v[1] = Rotate(v[1], 13) ^ v[0];
	v[0] = Rotate(v[0], 32);
	v[2] += v[3];
	v[3] = Rotate(v[3], 16) ^ v[2];
	v[0] += v[3];
	v[3] = Rotate(v[3], 21) ^ v[0];
	v[2] += v[1];
	v[1] = Rotate(v[1], 17) ^ v[2];
	v[2] = Rotate(v[2], 32);
}

// SipHash-2-4 of one 64-bit word: a keyed hash that nobody without the key
// can predict, at the cost of a few dozen instructions.
uint64_t SipHash(const uint64_t (&key)[2], uint64_t word)
{
	uint64_t v[4] = {key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull, key[0] ^ 0x6c7967656e657261ull,
	                 key[1] ^ 0x7465646279746573ull};
	const uint64_t kLengthByte = uint64_t(8) << 56;
	v[3] ^= word;
	Round(v);
	Round(v);
	v[0] ^= word;
	v[3] ^= kLengthByte;
	Round(v);
	Round(v);
	v[0] ^= kLengthByte;
	v[2] ^= 0xff;
	for (int i = 0; i < 4; i++)
		Round(v);
	return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint64_t RandomWord()
{
	uint64_t word = 0;
	// Only a full 8-byte read is used; a short read or a failure falls back to two 32-bit draws
	// from random_device.
	if (getrandom(&word, sizeof(word), 0) == ssize_t(sizeof(word)))
		return word;
	std::random_device device;
	return uint64_t(device()) << 32 | device();
}

} // namespace

CSourceCookies::CSourceCookies() : key{RandomWord(), RandomWord()} {}

CSourceCookies::CSourceCookies(uint64_t key0, uint64_t key1) : key{key0, key1} {}

// The flag is the lowest bit; the other 31 are the hash.
uint32_t CSourceCookies::Mac(const SystemAddress &source, bool flag, uint32_t epoch) const
{
	const uint64_t kEpochBits = 15;
	// Address in bits 32 to 63, port in 16 to 31, epoch in 1 to 15 and the flag in bit 0; an epoch
	// of 40000 enters as 40000 & 32767 = 7232.
	uint64_t word = uint64_t(source.binaryAddress) << 32 | uint64_t(source.port) << 16 |
	                (uint64_t(epoch) & ((1u << kEpochBits) - 1)) << 1 | (flag ? 1 : 0);
	// The flag overwrites the hash's low bit, so Check can read it from the cookie before it
	// recomputes.
	return (uint32_t(SipHash(key, word)) & ~1u) | (flag ? 1 : 0);
}

uint32_t CSourceCookies::Make(const SystemAddress &source, bool flag, RakNetTime now) const
{
	return Mac(source, flag, now / kEpochMs);
}

int CSourceCookies::Check(const SystemAddress &source, uint32_t cookie, RakNetTime now) const
{
	bool flag = (cookie & 1) != 0;
	uint32_t epoch = now / kEpochMs;
	// A cookie made at 4096 ms (epoch 1) still passes at 12287 (epoch 2) but not at 12288 (epoch
	// 3). At epoch 0, epoch - 1 wraps and is masked like any other epoch.
	if (cookie == Mac(source, flag, epoch) || cookie == Mac(source, flag, epoch - 1))
		return flag ? 1 : 0;
	return -1;
}
