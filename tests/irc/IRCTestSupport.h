#ifndef YOX_TESTS_IRC_IRCTESTSUPPORT_H
#define YOX_TESTS_IRC_IRCTESTSUPPORT_H

// Plain TCP ends on 127.0.0.1 for the IRC tests: a listener that stands in
// for an IRC server, a line socket for either side, and a script host with
// the bot pool and handlers that record the IRC events.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "script/LuaHostFixture.h"
#include "scripttables/IRCBot.h"

// One TCP connection read and written in CR LF lines.
class CLineSocket
{
public:
	CLineSocket() : fd(-1) {}
	explicit CLineSocket(int connected) : fd(connected) {}
	~CLineSocket();
	CLineSocket(const CLineSocket &) = delete;
	CLineSocket &operator=(const CLineSocket &) = delete;

	bool Connect(uint16_t port);
	bool IsOpen() const { return fd >= 0; }
	void Close();
	// Sends the bytes as they are (add the CR LF yourself).
	bool SendRaw(const std::string &bytes);
	bool SendLine(const std::string &line) { return SendRaw(line + "\r\n"); }
	// The next line without its CR LF; false after timeoutMs or at the end
	// of the stream.
	bool ReadLine(std::string &line, int timeoutMs);
	// Reads lines until one contains needle (it is returned in *found);
	// false after timeoutMs.
	bool WaitForLine(const std::string &needle, std::string *found, int timeoutMs);
	// True when the other side closed the connection within timeoutMs.
	bool SeesEndOfStream(int timeoutMs);

private:
	int fd;
	std::string buffered;
};

// A listening socket on 127.0.0.1 and a free port.
class CTestListener
{
public:
	CTestListener();
	~CTestListener();
	CTestListener(const CTestListener &) = delete;
	CTestListener &operator=(const CTestListener &) = delete;

	uint16_t Port() const { return port; }
	// The next incoming connection, or null after timeoutMs.
	std::unique_ptr<CLineSocket> Accept(int timeoutMs);
	void Close();

private:
	int fd;
	uint16_t port;
};

// Calls step, then done, every 10 ms until done holds or timeoutMs passes.
bool PollUntil(const std::function<void()> &step, const std::function<bool()> &done, int timeoutMs);

// A script host in a temporary directory with an empty bot pool; the IRC
// events are recorded as join(bot,nick,channel) and
// leave(bot,nick,channel,reason).
class CIRCScriptTest : public CLuaHostTest
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Connects the bot to the listener and reads its NICK and USER lines;
	// joins the channel unless it is null. The peer is the server's end.
	void ConnectBot(CIRCBot &bot, std::unique_ptr<CLineSocket> &peer, const char *channel = "#c");
	// A new bot in the slot; the pool owns it.
	CIRCBot *PlaceBot(uint8_t slot);

	CTestListener listener;
};

#endif
