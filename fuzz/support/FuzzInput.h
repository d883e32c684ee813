#ifndef YOX_FUZZ_FUZZINPUT_H
#define YOX_FUZZ_FUZZINPUT_H

// A fuzz input read front to back as operands; past its end every byte
// reads 0, so that any input decodes to some sequence of operations.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"

class CFuzzInput
{
public:
	CFuzzInput(const uint8_t *data, size_t size) : data(data), size(size), at(0) {}

	bool Done() const { return at >= size; }
	uint8_t U8() { return at < size ? data[at++] : 0; }
	uint16_t U16()
	{
		uint16_t low = U8();
		return uint16_t(low | U8() << 8);
	}
	uint32_t U32()
	{
		uint32_t low = U16();
		return low | uint32_t(U16()) << 16;
	}
	// Up to count bytes, as many as are left.
	std::vector<unsigned char> Bytes(size_t count)
	{
		size_t n = count < size - at ? count : size - at;
		std::vector<unsigned char> out(data + at, data + at + n);
		at += n;
		return out;
	}

private:
	const uint8_t *data;
	size_t size;
	size_t at;
};

// A step of the clock from one input byte: 0 to 150 ms in tens, 1 to 8 s, or
// 6 s steps up to 23 minutes, so that inputs reach every deadline.
inline RakNetTime Advance(uint8_t code)
{
	if (code < 16)
		return RakNetTime(code) * 10;
	if (code < 24)
		return RakNetTime(code - 15) * 1000;
	return RakNetTime(code - 23) * 6000;
}

#endif
