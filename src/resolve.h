#ifndef YOX_RESOLVE_H
#define YOX_RESOLVE_H

#include <netinet/in.h>

// The first IPv4 address of host (a name or dotted text) as dotted text;
// false when it has none. Blocks while the resolver works.
bool ResolveIPv4(const char *host, char (&out)[INET_ADDRSTRLEN]);

#endif
