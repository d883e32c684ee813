/*
 * Runs start-up checks and reports their results. CheckRunDirectory proves the working directory
 * writable by creating and deleting a file, and logs the reason when it cannot.
 * ListenFailureMessage builds the line for a failed UDP listen, choosing its reason from the bind
 * text before looking at the errno value.
 */
#include "startupchecks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"

// 0, or the errno value of the step that failed.
static int ProbeWrite(const char *name)
{
	int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return errno;
	close(fd);
	// A file that was created but cannot be unlinked still counts as a failure, reported with the
	// unlink errno.
	return unlink(name) == 0 ? 0 : errno;
}

void CheckRunDirectory()
{
	char probe[64];
	// The process id in the name keeps two servers started in the same directory from probing the
	// same file.
	std::snprintf(probe, sizeof(probe), "server_write_probe.%ld.tmp", long(getpid()));
	int error = ProbeWrite(probe);
	if (!error)
		return;
	char directory[4096];
	if (!getcwd(directory, sizeof(directory)))
		std::snprintf(directory, sizeof(directory), ".");
	LogPrintf(true, "The run directory %s cannot be written (%s); the server cannot save bans or create files there.",
	          directory, std::strerror(error));
}

bool IsDottedIPv4(const char *text)
{
	in_addr address;
	return text && inet_pton(AF_INET, text, &address) == 1;
}

std::string ListenFailureMessage(const char *bindAddress, uint16_t port, int error)
{
	bool any = !bindAddress || !bindAddress[0];
	const char *reason = !any && !IsDottedIPv4(bindAddress) ? "not an IPv4 address"
	                     : error == EADDRNOTAVAIL           ? "not an IPv4 address of this machine"
	                                                        : std::strerror(error);
	char line[512];
	std::snprintf(line, sizeof(line), "Could not listen on UDP %s:%u (%s); the server is stopping.",
	              any ? "0.0.0.0" : bindAddress, unsigned(port), reason);
	return line;
}
