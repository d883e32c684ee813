/*
 * Starts the real server for a test and watches what it prints and logs. The constructor makes a
 * temporary directory, learns a free port by binding port 0 and closing the socket, and writes
 * Main.lua there; Start then changes into that directory so the child inherits it, launches the
 * built server, and changes back. ReadLine and ReadUntil read the console through the child's
 * pipe, WaitForLog re-reads server_log.txt with stamps masked, and PingUntil asks the
 * server-browser query. The destructor drops the child before removing the directory the server
 * writes into.
 */
#include "support/ServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/HeadlessClient.h"

namespace
{

// A file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

bool PastDeadline(std::chrono::steady_clock::time_point deadline)
{
	return std::chrono::steady_clock::now() >= deadline;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

int BindLoopbackUdp(unsigned short port)
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
		return s;
	if (s >= 0)
		close(s);
	return -1;
}

unsigned short BoundPort(int socket)
{
	sockaddr_in address = {};
	socklen_t length = sizeof(address);
	if (getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
		return 0;
	return ntohs(address.sin_port);
}

// Each '9' marks a place for any digit; every other character must match exactly. The length
// excludes the terminator.
static const char kStampShape[] = "Mmm-99-99 99:99:99] ";
static const size_t kStampLength = sizeof(kStampShape) - 1;

// "Mmm-dd-yy hh:mm:ss] " at text: a month's abbreviation, then digits and
// separators in their places.
static bool IsStampAt(const std::string &text, size_t at)
{
	static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
	                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	// Callers pass at no greater than text.size(), so the subtraction does not wrap.
	if (text.size() - at < kStampLength)
		return false;
	bool match = false;
	for (const char *m : kMonths)
		match = match || text.compare(at, 3, m) == 0;
	// Starts at 3 because the three month letters were already compared against kMonths.
	for (size_t i = 3; match && i < kStampLength; i++)
	{
		char c = text[at + i];
		match = kStampShape[i] == '9' ? (c >= '0' && c <= '9') : c == kStampShape[i];
	}
	return match;
}

std::string MaskStamps(const std::string &text)
{
	std::string masked;
	for (size_t i = 0; i < text.size(); i++)
	{
		if (text[i] == '[' && IsStampAt(text, i + 1))
		{
			masked += "[STAMP] ";
			// Skips the stamp's characters after '['; the loop's own increment then steps past its
			// last one.
			i += kStampLength;
		}
		else
			masked += text[i];
	}
	return masked;
}

CServerProcess::CServerProcess(const std::string &body) : port(0)
{
	char pattern[] = "/tmp/yox-e2e-XXXXXX";
	if (mkdtemp(pattern))
		directory = pattern;
	// The socket is closed again so that the server itself can bind the port it learned.
	int s = BindLoopbackUdp(0);
	if (s >= 0)
	{
		port = BoundPort(s);
		close(s);
	}
	std::ofstream script(directory + "/Main.lua", std::ios::binary);
	script << "bindToIP(\"127.0.0.1\") announce(false) setServerPort(" << port << ")\n" << body;
}

CServerProcess::~CServerProcess()
{
	// Dropping the child kills it by its pid and reaps it.
	child.reset();
	if (!directory.empty())
	{
		std::error_code ignored;
		std::filesystem::remove_all(directory, ignored);
	}
}

bool CServerProcess::Start(const CLaunch &launch)
{
	if (directory.empty() || port == 0)
		return false;
	// The child inherits the working directory; the test runs on one thread.
	char previous[4096];
	// The current directory is kept so that it can be restored once the child is launched.
	if (!getcwd(previous, sizeof(previous)) || chdir(directory.c_str()) != 0)
		return false;
	std::vector<std::string> argv = launch.prefix;
	argv.push_back(BuiltProgram("yox-server"));
	child.reset(new CChildProcess(argv, launch.inChild));
	// Changes back even when the child failed to start; Start reports failure if either step
	// failed.
	bool back = chdir(previous) == 0;
	return back && child->Started();
}

std::optional<std::string> CServerProcess::ReadLine(int timeoutMs)
{
	if (!child)
		return std::nullopt;
	return child->ReadLine(timeoutMs);
}

std::string CServerProcess::ReadUntil(const std::string &end, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::string text;
	// An empty end never matches, so reading goes on until the output ends or the deadline passes.
	while (end.empty() || text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
	{
		std::optional<std::string> line = ReadLine(RemainingMs(deadline));
		if (!line)
			break;
		text += *line + "\n";
	}
	return text;
}

std::string CServerProcess::WaitForLog(const std::string &expected, int timeoutMs) const
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::string text = MaskStamps(ReadWholeFile(directory + "/server_log.txt"));
	// Compares the whole masked file and re-reads it every 20 ms; on timeout the text as last read
	// is returned.
	while (text != expected && !PastDeadline(deadline))
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		text = MaskStamps(ReadWholeFile(directory + "/server_log.txt"));
	}
	return text;
}

std::string CServerProcess::PingUntil(const std::string &expected, int timeoutMs) const
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::string last;
	// A do-while, so at least one ping is sent even with a timeout of 0.
	do
	{
		std::string response;
		// A failed ping leaves last as the previous reply, empty when none came yet.
		if (CHeadlessClient::Ping("127.0.0.1", port, 1, 300, response))
			last = response;
		if (last == expected)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	} while (!PastDeadline(deadline));
	return last;
}
