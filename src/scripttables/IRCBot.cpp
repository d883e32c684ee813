// The IRC client's connection: connecting, the lines it sends and reading
// what the server sends.
#include "scripttables/IRCBot.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The first CR LF in data[0, length), or null.
char *FindLineEnd(char *data, size_t length)
{
	char *end = data + length;
	for (char *cr = data; cr < end; cr++)
	{
		cr = static_cast<char *>(std::memchr(cr, '\r', size_t(end - cr)));
		if (!cr || cr + 1 >= end)
			return nullptr;
		if (cr[1] == '\n')
			return cr;
	}
	return nullptr;
}

} // namespace

// Up to the first CR or LF, so that no text given by a script can end the
// line and start another command.
std::string CIRCBot::WireParameter(const char *text)
{
	if (!text)
		return std::string();
	return std::string(text, std::strcspn(text, "\r\n"));
}

CIRCBot::CIRCBot()
    : id(0), sock(-1), connected(false), users(nullptr), hooks(nullptr), inChannel(false), readLength(0),
      discardingLine(false)
{
}

CIRCBot::~CIRCBot()
{
	FreeCommandHooks(hooks);
	hooks = nullptr;
	EmptyUsers();
	if (connected)
		Disconnect();
}

int CIRCBot::Connect(const char *host, uint16_t port, const char *newNick)
{
	if (connected || !host || !newNick)
		return 0;
	sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (sock < 0)
		return 0;
	hostent *entry = gethostbyname(host);
	sockaddr_in address;
	std::memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	if (!entry || entry->h_addrtype != AF_INET || entry->h_length != int(sizeof(address.sin_addr)) ||
	    !entry->h_addr_list[0])
	{
		close(sock);
		sock = -1;
		return 0;
	}
	std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof(address.sin_addr));
	if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
	{
		close(sock);
		sock = -1;
		return 0;
	}
	connected = true;
	readLength = 0;
	discardingLine = false;
	nick = WireParameter(newNick);
	SendLine("NICK %s", nick.c_str());
	SendLine("USER %s * 0 :IRCPlugin", nick.c_str());
	inChannel = false;
	channel.clear();
	// A registration the server refused at once has already closed the socket.
	return connected ? 1 : 0;
}

void CIRCBot::Disconnect()
{
	if (!connected)
		return;
	SendLine("QUIT");
	// Whether or not QUIT went out, the connection is over: a bot left marked
	// connected could never connect again.
	CloseConnection();
}

void CIRCBot::CloseConnection()
{
	if (!connected)
		return;
	close(sock);
	sock = -1;
	connected = false;
	readLength = 0;
	discardingLine = false;
}

int CIRCBot::JoinChannel(const char *name)
{
	if (!connected || inChannel || !name)
		return 0;
	if (!SendLine("JOIN %s", WireParameter(name).c_str()))
		return 0;
	inChannel = true;
	channel = WireParameter(name);
	return 1;
}

int CIRCBot::LeaveChannel(const char *name)
{
	if (!connected || !inChannel || !name)
		return 0;
	bool sent = SendLine("PART %s", WireParameter(name).c_str());
	inChannel = false;
	channel.clear();
	return sent ? 1 : 0;
}

int CIRCBot::SendPrivateMessage(const char *target, const char *text)
{
	return SendMessage(target, text);
}

int CIRCBot::SendMessage(const char *target, const char *text)
{
	if (!connected)
		return 0;
	return SendLine("PRIVMSG %s :%s", WireParameter(target).c_str(), WireParameter(text).c_str()) ? 1 : 0;
}

int CIRCBot::SendNotice(const char *target, const char *text)
{
	if (!connected)
		return 0;
	return SendLine("NOTICE %s :%s", WireParameter(target).c_str(), WireParameter(text).c_str()) ? 1 : 0;
}

void CIRCBot::RequestNames(const char *name)
{
	if (connected && name && std::strlen(name) <= kMaxNamesChannel)
		SendLine("NAMES %s", WireParameter(name).c_str());
}

// Formats one line, cut so that it still ends with its CR LF, and sends it.
bool CIRCBot::SendLine(const char *format, ...)
{
	if (!connected)
		return false;
	char line[kMaxLine + 1];
	const size_t maxBody = kMaxLine - 2;
	va_list args;
	va_start(args, format);
	int written = std::vsnprintf(line, maxBody + 1, format, args);
	va_end(args);
	if (written < 0)
		return false;
	size_t length = size_t(written) < maxBody ? size_t(written) : maxBody;
	line[length] = '\r';
	line[length + 1] = '\n';
	return SendAll(line, length + 2);
}

// A dead connection must neither raise SIGPIPE nor stay marked connected.
bool CIRCBot::SendAll(const char *data, size_t length)
{
	size_t sent = 0;
	while (sent < length)
	{
		ssize_t n = send(sock, data + sent, length - sent, MSG_NOSIGNAL);
		if (n > 0)
			sent += size_t(n);
		else if (n < 0 && errno == EINTR)
			continue;
		else
		{
			CloseConnection();
			return false;
		}
	}
	return true;
}

void CIRCBot::Receive()
{
	if (!connected)
		return;
	ssize_t n = recv(sock, readBuffer + readLength, kReadBuffer - 1 - readLength, MSG_DONTWAIT);
	if (n > 0)
	{
		readLength += size_t(n);
		HandleCompleteLines();
		return;
	}
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return; // nothing waiting
	CloseConnection();
}

void CIRCBot::ProcessBuffer(const char *text)
{
	size_t length = text ? std::strlen(text) : 0;
	while (length > 0)
	{
		size_t room = kReadBuffer - 1 - readLength;
		size_t part = length < room ? length : room;
		std::memcpy(readBuffer + readLength, text, part);
		readLength += part;
		text += part;
		length -= part;
		HandleCompleteLines();
	}
}

// Takes each complete line off the front of the buffer before handling it: a
// handler may disconnect (emptying the buffer) or send.
void CIRCBot::HandleCompleteLines()
{
	char line[kReadBuffer];
	for (;;)
	{
		char *end = FindLineEnd(readBuffer, readLength);
		if (!end)
			break;
		size_t lineLength = size_t(end - readBuffer);
		std::memcpy(line, readBuffer, lineLength);
		line[lineLength] = 0;
		readLength -= lineLength + 2;
		std::memmove(readBuffer, end + 2, readLength);
		bool skip = discardingLine;
		discardingLine = false;
		if (!skip)
			ProcessLine(line);
	}
	// A full buffer without a line end: no IRC line is that long. Drop it up
	// to its end, keeping the last byte in case it is the CR of the CR LF.
	if (readLength == kReadBuffer - 1)
	{
		readBuffer[0] = readBuffer[readLength - 1];
		readLength = 1;
		discardingLine = true;
	}
}
