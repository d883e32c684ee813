// The transport layer's own framing over arbitrary bytes: a remote procedure
// call frame, a datagram that reaches the game port before ENet reads it, and
// the first messages of the handshake.
//
// Input: [selector][bytes]. Selector (mod 4):
// 0  the bytes as a call frame: one that parses names and carries bytes
//    inside the message, and encoding what it names gives the same frame;
// 1  the bytes as a datagram: a ping is exactly 21 bytes with the magic, a
//    refusal 5 bytes with its magic; nothing else is taken for either;
// 2  the bytes as the first reliable message of a connection (hello or
//    accept): a hello's password is the rest of the message, and a hello
//    built from a password gives that password back;
// 3  [u8 name length][name][bits, 4 bytes][payload]: encoding any name and
//    bit count gives a frame that parses back to them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/Framing.h"
#include "net/MessageIdentifiers.h"

namespace
{

void Fail(const char *what)
{
	std::fprintf(stderr, "framing: %s\n", what);
	std::abort();
}

bool Inside(const unsigned char *p, size_t n, const unsigned char *data, size_t length)
{
	return p >= data && n <= length && size_t(p - data) <= length - n;
}

void CheckRpcFrame(const unsigned char *data, size_t length)
{
	Framing::RpcFrame frame;
	if (!Framing::ParseRpc(data, length, frame))
		return;
	const unsigned char *name = reinterpret_cast<const unsigned char *>(frame.name);
	size_t payloadBytes = (size_t(frame.bits) + 7) / 8;
	if (frame.nameLength == 0 || frame.nameLength > Framing::kMaxRpcName || !Inside(name, frame.nameLength, data, length) ||
	    !Inside(frame.payload, payloadBytes, data, length) || frame.payload + payloadBytes != data + length)
		Fail("a parsed frame reaches outside its message");
	// Names with a zero byte cannot be sent by name.
	if (std::memchr(frame.name, 0, frame.nameLength))
		return;
	std::vector<unsigned char> again;
	std::string copy(frame.name, frame.nameLength);
	if (!Framing::EncodeRpc(copy.c_str(), frame.payload, frame.bits, again) || again.size() != length)
		Fail("a parsed frame does not encode to its size");
	// The encoder clears the padding bits; everything else is the same.
	std::vector<unsigned char> expected(data, data + length);
	if (frame.bits % 8)
		expected.back() &= uint8_t(0xFF << (8 - frame.bits % 8));
	if (again != expected)
		Fail("a parsed frame does not encode to itself");
}

void CheckDatagram(const unsigned char *data, size_t length)
{
	Framing::DatagramKind kind = Framing::ClassifyDatagram(data, length);
	bool ping = length == Framing::kPingSize && (data[0] == ID_PING || data[0] == ID_PING_OPEN_CONNECTIONS) &&
	            std::memcmp(data + 5, Framing::kPingMagic, sizeof(Framing::kPingMagic)) == 0;
	bool refusal = length == Framing::kRefusalSize && std::memcmp(data, Framing::kRefusalMagic, 4) == 0;
	if ((kind == Framing::kDatagramPing) != ping)
		Fail("ping taken wrongly");
	if ((kind == Framing::kDatagramRefusal) != refusal)
		Fail("refusal taken wrongly");
	// What begins like a ping never reaches ENet.
	bool pingLike = length >= 1 && (data[0] == ID_PING || data[0] == ID_PING_OPEN_CONNECTIONS);
	if (pingLike && kind != Framing::kDatagramPing && kind != Framing::kDatagramIgnored)
		Fail("a ping-like datagram went to ENet");
}

void CheckHandshake(const unsigned char *data, size_t length)
{
	Framing::HelloFrame hello;
	if (Framing::ParseHello(data, length, hello))
	{
		if (data[0] != Framing::kHelloTag || hello.password != data + 1 || hello.passwordLength != length - 1)
			Fail("hello parsed wrongly");
		if (Framing::IsAccept(data, length))
			Fail("a hello is an accept too");
	}
	// The same bytes as a password.
	std::vector<unsigned char> built;
	Framing::EncodeHello(reinterpret_cast<const char *>(data), length, built);
	Framing::HelloFrame back;
	if (!Framing::ParseHello(built.data(), built.size(), back) || back.passwordLength != length ||
	    (length && std::memcmp(back.password, data, length) != 0))
		Fail("a built hello does not give its password back");
}

void CheckEncode(const unsigned char *data, size_t length)
{
	if (length < 1)
		return;
	size_t nameLength = data[0];
	if (length < 1 + nameLength + 4)
		return;
	std::string name(reinterpret_cast<const char *>(data + 1), nameLength);
	const unsigned char *p = data + 1 + nameLength;
	BitSize_t bits = BitSize_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
	size_t available = length - (1 + nameLength + 4);
	// No more bits than the payload holds; a count that is not whole bytes
	// stays one.
	if ((uint64_t(bits) + 7) / 8 > available)
		bits = available ? BitSize_t(available * 8 - bits % 8) : 0;
	std::vector<unsigned char> payload(p + 4, p + 4 + (size_t(bits) + 7) / 8);
	std::vector<unsigned char> frame;
	size_t cName = strnlen(name.c_str(), name.size());
	bool encoded = Framing::EncodeRpc(name.c_str(), payload.data(), bits, frame);
	if (encoded != (cName >= 1))
		Fail("a name was refused or taken wrongly");
	if (!encoded)
		return;
	Framing::RpcFrame parsed;
	if (!Framing::ParseRpc(frame.data(), frame.size(), parsed) || parsed.nameLength != cName ||
	    std::memcmp(parsed.name, name.data(), cName) != 0 || parsed.bits != bits)
		Fail("an encoded frame does not parse back");
	size_t whole = bits / 8;
	if (whole && std::memcmp(parsed.payload, payload.data(), whole) != 0)
		Fail("an encoded payload changed");
	if (bits % 8)
	{
		uint8_t mask = uint8_t(0xFF << (8 - bits % 8));
		if ((parsed.payload[whole] & mask) != (payload[whole] & mask) || (parsed.payload[whole] & ~mask) != 0)
			Fail("an encoded payload's last bits changed or leaked");
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	// The message in a buffer of exactly its size, so that a read past its
	// end shows.
	size_t length = size - 1;
	unsigned char *message = new unsigned char[length ? length : 1];
	std::memcpy(message, data + 1, length);
	switch (data[0] % 4)
	{
	case 0:
		CheckRpcFrame(message, length);
		break;
	case 1:
		CheckDatagram(message, length);
		break;
	case 2:
		CheckHandshake(message, length);
		break;
	default:
		CheckEncode(message, length);
		break;
	}
	delete[] message;
	return 0;
}
