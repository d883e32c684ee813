#ifndef YOX_TESTS_INTEROP_INTEROPSUPPORT_H
#define YOX_TESTS_INTEROP_INTEROPSUPPORT_H

// What the tests of the real library's programs against our server and
// client share: the call names a game client registers, the reference
// client and our command-line client driven to a join, the server's console.

#include <memory>
#include <string>
#include <vector>

#include "interop/ReferenceProgram.h"
#include "support/ChildProcess.h"
#include "support/ServerProcess.h"

extern const char kBannerEnd[];
const int kLineTimeoutMs = 5000;

// A file listing every call name the server knows, as a game client registers
// its handlers; removed when dropped.
class CCallNamesFile
{
public:
	CCallNamesFile();
	~CCallNamesFile();
	CCallNamesFile(const CCallNamesFile &) = delete;
	CCallNamesFile &operator=(const CCallNamesFile &) = delete;

	const std::string &Path() const { return path; }
	size_t Count() const { return count; }

private:
	std::string path;
	size_t count;
};

// The server with Main.lua's body, started and past its banner.
std::unique_ptr<CServerProcess> StartedServer(const std::string &body);

// refclient against the server on 127.0.0.1, with the call names registered
// and PASSWORD when not empty.
std::unique_ptr<CReferenceProgram> StartRefClient(const CServerProcess &server, const CCallNamesFile &names,
                                                  const std::string &password = "");
// Waits for the accept, joins as name and waits for the end of the download.
// The connection index from the accept, or -1.
int JoinRefClient(CReferenceProgram &client, const std::string &name);

// Our command-line client, connected to the server (it has printed
// "connected") and asked to join as name; null when it did not connect.
std::unique_ptr<CChildProcess> JoinYoxClient(const CServerProcess &server, const std::string &name);
// Our client's lines through the first that equals last; what came within
// timeoutMs when none does.
std::vector<std::string> YoxClientLinesThrough(CChildProcess &client, const std::string &last,
                                               int timeoutMs = kLineTimeoutMs);

// The call lines among lines ("rpc NAME BITS HEX"), without the marker of a
// call that came as an index.
std::vector<std::string> CallLines(const std::vector<std::string> &lines);

// Console lines, stamps masked, through the first that equals last; what
// came within timeoutMs when none does.
std::vector<std::string> ConsoleThrough(CServerProcess &server, const std::string &last,
                                        int timeoutMs = kLineTimeoutMs);
bool Contains(const std::vector<std::string> &lines, const std::string &line);
std::string Joined(const std::vector<std::string> &lines);

// A line of our client's output: the first that starts with prefix, or
// "(nothing)".
std::string YoxClientLine(CChildProcess &client, const std::string &prefix, int timeoutMs = kLineTimeoutMs);

#endif
