#ifndef YOX_STARTUPCHECKS_H
#define YOX_STARTUPCHECKS_H

#include <cstdint>
#include <string>

// What start-up tells the owner before the server listens.

// Says so when the working directory cannot be written, found by creating
// and removing a probe file there; the server goes on all the same.
void CheckRunDirectory();

// True for dotted IPv4 text such as "127.0.0.1"; names are no addresses.
bool IsDottedIPv4(const char *text);

// The line for a listen on bindAddress (empty for every address) and port
// that failed with error, an errno value; a bindAddress that is not dotted
// IPv4 text is never tried, whatever error says.
std::string ListenFailureMessage(const char *bindAddress, uint16_t port, int error);

#endif
