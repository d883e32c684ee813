#ifndef YOX_TESTS_E2E_SERVERPROCESS_H
#define YOX_TESTS_E2E_SERVERPROCESS_H

// The real yox-server in a fresh temporary directory with the test's own
// Main.lua, on 127.0.0.1 and a free port.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// A UDP socket bound to 127.0.0.1:port (0: any free port); -1 on failure.
int BindLoopbackUdp(unsigned short port);
unsigned short BoundPort(int socket);

class CServerProcess
{
public:
	// Writes Main.lua: one line that binds to 127.0.0.1, turns announcing off
	// and sets the free port, then body (whose first line is line 2).
	explicit CServerProcess(const std::string &body);
	// Kills the server if it still runs and removes the directory.
	~CServerProcess();
	CServerProcess(const CServerProcess &) = delete;
	CServerProcess &operator=(const CServerProcess &) = delete;

	// How the server starts: the words before the program (a program that
	// execs it, such as setpriv and its options), and what the child does to
	// itself before the exec (see CChildProcess).
	struct CLaunch
	{
		std::vector<std::string> prefix;
		std::function<void()> inChild;
	};
	bool Start(const CLaunch &launch = CLaunch());
	unsigned short Port() const { return port; }
	// The server's working directory, where Main.lua lies.
	const std::string &Directory() const { return directory; }
	// The running server's process id; 0 before Start.
	int Pid() const { return child ? int(child->Pid()) : 0; }

	// The next console line without its line feed; nothing at the end of the
	// output or after timeoutMs.
	std::optional<std::string> ReadLine(int timeoutMs = 5000);
	// Console lines, each with its line feed, until the text read ends with
	// `end` (never, when it is empty), the output ends or timeoutMs pass.
	std::string ReadUntil(const std::string &end, int timeoutMs = 10000);
	// Console lines until the output ends or timeoutMs pass.
	std::string ReadToEnd(int timeoutMs = 10000) { return ReadUntil("", timeoutMs); }
	// The exit status; -1 when still running after timeoutMs or killed.
	int Wait(int timeoutMs) { return child ? child->Wait(timeoutMs) : -1; }

	// server_log.txt once it equals `expected` (stamps masked), or as it
	// stands after timeoutMs.
	std::string WaitForLog(const std::string &expected, int timeoutMs = 3000) const;
	// The server-browser reply once it equals `expected`, or the last one
	// seen (empty when none came) after timeoutMs.
	std::string PingUntil(const std::string &expected, int timeoutMs = 3000) const;

private:
	std::string directory;
	unsigned short port;
	std::unique_ptr<CChildProcess> child;
};

// Every "[Mmm-dd-yy hh:mm:ss] " becomes "[STAMP] ".
std::string MaskStamps(const std::string &text);

#endif
