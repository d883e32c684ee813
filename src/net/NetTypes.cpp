/*
 * Converts an IPv4 address and port to and from dotted text, and fills a socket descriptor from a
 * host string. SetBinaryAddress checks the host and the port before it writes either, so a failed
 * call leaves the address as it was.
 */
#include "net/NetTypes.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

const char *SystemAddress::ToString(bool writePort) const
{
	// "255.255.255.255:65535" and the terminator.
	thread_local char text[22];
	unsigned char b[4];
	std::memcpy(b, &binaryAddress, sizeof(b));
	if (writePort)
		std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], unsigned(port));
	else
		std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
	return text;
}

namespace
{

// One to five decimal digits up to 65535, nothing else.
bool ParsePort(const char *text, uint16_t &port)
{
	unsigned long value = 0;
	int digits = 0;
	for (; text[digits] != 0; ++digits)
	{
		// The digit count is checked before a sixth character is read, so value cannot overflow:
		// "123456" fails at its sixth digit.
		if (digits == 5 || text[digits] < '0' || text[digits] > '9')
			return false;
		value = value * 10 + unsigned(text[digits] - '0');
	}
	if (digits == 0 || value > 0xFFFF)
		return false;
	port = static_cast<uint16_t>(value);
	return true;
}

} // namespace

bool SystemAddress::SetBinaryAddress(const char *text)
{
	if (text == nullptr)
		return false;
	const char *colon = std::strchr(text, ':');
	// Without a colon the whole text is the host, and the port keeps its old value because newPort
	// starts from it.
	size_t hostLength = colon != nullptr ? size_t(colon - text) : std::strlen(text);
	char host[16];
	// A host of 16 bytes or more cannot fit, so it fails here before inet_pton sees it.
	if (hostLength >= sizeof(host))
		return false;
	std::memcpy(host, text, hostLength);
	host[hostLength] = 0;

	in_addr parsed;
	if (inet_pton(AF_INET, host, &parsed) != 1)
		return false;
	uint16_t newPort = port;
	if (colon != nullptr && !ParsePort(colon + 1, newPort))
		return false;
	binaryAddress = parsed.s_addr;
	port = newPort;
	return true;
}

SocketDescriptor::SocketDescriptor(unsigned short p, const char *host) : port(p)
{
	size_t length = host != nullptr ? strnlen(host, sizeof(hostAddress) - 1) : 0;
	if (length > 0)
		std::memcpy(hostAddress, host, length);
	hostAddress[length] = 0;
}
