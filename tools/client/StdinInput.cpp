/*
 * Polls stdin for up to waitMs, then makes one read of at most 4096 bytes. A timeout, EINTR or
 * EAGAIN keeps input open; a read of zero bytes ends it.
 */
#include "client/StdinInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool ReadStdinInto(std::string &buffer, int waitMs)
{
	pollfd input = {STDIN_FILENO, POLLIN, 0};
	if (poll(&input, 1, waitMs) <= 0)
		return true;
	char chunk[4096];
	ssize_t length = read(STDIN_FILENO, chunk, sizeof(chunk));
	if (length < 0)
		return errno == EINTR || errno == EAGAIN;
	buffer.append(chunk, size_t(length));
	return length > 0;
}
