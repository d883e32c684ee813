/*
 * Resolves a name or dotted text with getaddrinfo, asking only for IPv4 datagram entries, and
 * writes the first entry as dotted text.
 */
#include "resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

bool ResolveIPv4(const char *host, char (&out)[INET_ADDRSTRLEN])
{
	addrinfo hints = {};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *found = nullptr;
	if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
		return false;
	const sockaddr_in *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
	// Because out is an array reference, sizeof(out) is its full INET_ADDRSTRLEN of 16.
	bool ok = inet_ntop(AF_INET, &address->sin_addr, out, sizeof(out)) != nullptr;
	freeaddrinfo(found);
	return ok;
}
