// A headless game client for scripts and tests: commands arrive on standard
// input, one a line, and what the server sends is printed as it arrives.

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/CallLines.h"
#include "client/HeadlessClient.h"
#include "client/Hex.h"
#include "client/RelayAges.h"
#include "client/StdinInput.h"
#include "game/calls/Calls.h"
#include "net/BitStream.h"
#include "net/wire/RpcWire.h"

namespace
{

// Also the longest sleep in wait, so events are printed within about 2 ms of arriving.
const int kStdinPollMs = 2;
const int kPingTimeoutMs = 2000;
// One day: the limit for wait and silent and, in seconds (86400), for ages.
const unsigned long kMaxMs = 24ul * 3600 * 1000;
// 8 Mi bits, i.e. a payload of at most 1 MiB.
const unsigned long kMaxRpcBits = 8ul * 1024 * 1024;

// 255 is the most a u8 length can hold; chat and command both refuse longer text.
const size_t kMaxChatText = 255;

struct CTool
{
	CHeadlessClient client;
	bool quit = false;
	// The player id the server gave, from "InitialConnection"; -1 before.
	int playerId = -1;
	CRelayAges ages;
	// "decode on": calls and raw messages as the call table reads them.
	bool decode = false;
};

// False only when the arguments do not parse, which prints the command's usage. A send that fails
// is reported by the command itself, which still returns true.
typedef bool (*CommandFunction)(CTool &tool, const std::string &args);

// Flushed after each line, so a script reading through a pipe sees each event as soon as it comes.
void PrintLine(const std::string &line)
{
	std::fputs(line.c_str(), stdout);
	std::fputc('\n', stdout);
	std::fflush(stdout);
}

void PrintError(const std::string &text)
{
	std::fprintf(stderr, "error %s\n", text.c_str());
}

std::string EventLine(const CClientEvent &event, bool decode)
{
	// A decoded line that comes back empty falls back to the plain form.
	if (decode)
	{
		std::string decoded = DecodedLine(event);
		if (!decoded.empty())
			return decoded;
	}
	switch (event.kind)
	{
	case CClientEvent::kConnected:
		return "connected";
	case CClientEvent::kRefused:
		return "refused " + std::to_string(event.code);
	case CClientEvent::kFailed:
		return "failed";
	case CClientEvent::kDisconnected:
		return "disconnected";
	case CClientEvent::kLost:
		return "lost";
	case CClientEvent::kRpc:
		// A call without payload prints no hex field.
		if (event.bits == 0)
			return "rpc " + event.rpcName + " 0";
		return "rpc " + event.rpcName + " " + std::to_string(event.bits) + " " + Hex::Format(event.bytes);
	case CClientEvent::kRaw:
		break;
	}
	return "raw " + Hex::Format(event.bytes);
}

// The first field of "InitialConnection" is the joined player's id.
void NotePlayerId(CTool &tool, const CClientEvent &event)
{
	// A new connection forgets the old id, so chat sent before the next "InitialConnection" is
	// reported as not joined.
	if (event.kind == CClientEvent::kConnected)
		tool.playerId = -1;
	if (event.kind != CClientEvent::kRpc || event.rpcName != Calls::InitialConnection::kName || event.bytes.empty())
		return;
	tool.playerId = Calls::ReadPayload<Calls::InitialConnection>(event.bytes.data(), event.bits).playerId;
}

void Pump(CTool &tool)
{
	// The id and the relay ages are noted before the event is printed, so a command that runs next
	// already sees them.
	for (const CClientEvent &event : tool.client.Poll())
	{
		NotePlayerId(tool, event);
		tool.ages.Note(event);
		PrintLine(EventLine(event, tool.decode));
	}
}

// Splits on spaces and tabs and never yields an empty word: "  a\tb " gives {"a", "b"}. When the
// last word runs to the end, end is npos, and so is the next search.
std::vector<std::string> Split(const std::string &text)
{
	std::vector<std::string> words;
	size_t at = 0;
	for (;;)
	{
		at = text.find_first_not_of(" \t", at);
		if (at == std::string::npos)
			return words;
		size_t end = text.find_first_of(" \t", at);
		words.push_back(text.substr(at, end - at));
		at = end;
	}
}

// Decimal digits only, up to max.
bool ParseNumber(const std::string &text, unsigned long max, unsigned long &value)
{
	// At most ten digits: even 9999999999 fits in unsigned long long, so the sum cannot overflow
	// before it is checked against max. Signs are refused, leading zeros allowed.
	if (text.empty() || text.size() > 10)
		return false;
	unsigned long long parsed = 0;
	for (char c : text)
	{
		if (c < '0' || c > '9')
			return false;
		parsed = parsed * 10 + unsigned(c - '0');
	}
	if (parsed > max)
		return false;
	value = (unsigned long)parsed;
	return true;
}

bool ParsePort(const std::string &text, unsigned short &port)
{
	unsigned long value = 0;
	// Port 0 is refused as well.
	if (!ParseNumber(text, 65535, value) || value == 0)
		return false;
	port = (unsigned short)value;
	return true;
}

bool RunConnect(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	unsigned short port = 0;
	// HOST PORT [PASSWORD]. Because Split cuts on spaces, a password cannot contain any.
	if (words.size() < 2 || words.size() > 3 || !ParsePort(words[1], port))
		return false;
	if (!tool.client.Connect(words[0], port, words.size() == 3 ? words[2] : ""))
		PrintError("cannot start a connection to " + words[0]);
	return true;
}

void ReportUnsent(const CTool &tool, const char *reason)
{
	// When there is no connection, that is the reason given, whatever the caller passed.
	PrintError(std::string("not sent: ") + (tool.client.IsConnected() ? reason : "not connected"));
}

void Join(CTool &tool, uint32_t version, const std::string &name)
{
	if (!tool.client.JoinVersion(version, name))
		ReportUnsent(tool, "name longer than 255 bytes");
}

bool RunJoin(CTool &tool, const std::string &name)
{
	// The name is the rest of the line as RunLine cut it, so it may contain spaces.
	if (name.empty())
		return false;
	Join(tool, CHeadlessClient::kDefaultVersion, name);
	return true;
}

bool RunJoinVersion(CTool &tool, const std::string &args)
{
	size_t space = args.find(' ');
	unsigned long version = 0;
	// The version ends at the first space and must be decimal; the rest, spaces included, is the
	// name. "joinversion 1 " is refused because the name would be empty.
	if (space == std::string::npos || space + 1 == args.size() ||
	    !ParseNumber(args.substr(0, space), 0xFFFFFFFFul, version))
		return false;
	Join(tool, uint32_t(version), args.substr(space + 1));
	return true;
}

bool RunRpc(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	unsigned long bits = 0;
	std::vector<unsigned char> bytes;
	if (words.size() < 2 || words.size() > 3 || words[0].size() > RpcWire::kMaxNameLength ||
	    !ParseNumber(words[1], kMaxRpcBits, bits))
		return false;
	if (words.size() == 3 && !Hex::Parse(words[2], bytes))
		return false;
	// The hex must hold exactly the bytes the bit count needs: 12 bits need 2 bytes, and 0 bits
	// need no hex at all.
	if (bytes.size() != (bits + 7) / 8)
		return false;
	if (!tool.client.SendRpc(words[0], BitSize_t(bits), bytes))
		ReportUnsent(tool, "the peer refused it");
	return true;
}

// "PlayerChat": the joined player's id, the text's u8 length and its bytes.
bool RunChat(CTool &tool, const std::string &text)
{
	if (text.empty() || text.size() > kMaxChatText)
		return false;
	// Reported, yet true: the arguments were right.
	if (tool.playerId < 0)
	{
		ReportUnsent(tool, "not joined");
		return true;
	}
	if (!tool.client.SendCall(
	        Calls::PlayerChat{uint8_t(tool.playerId), Wire::SText(text.data(), uint32_t(text.size()))}))
		ReportUnsent(tool, "the peer refused it");
	return true;
}

// "CommandSend": the text's u32 length and its bytes.
bool RunCommand(CTool &tool, const std::string &text)
{
	if (text.empty() || text.size() > kMaxChatText)
		return false;
	if (!tool.client.SendCall(Calls::CommandSend{Wire::SText(text.data(), uint32_t(text.size()))}))
		ReportUnsent(tool, "the peer refused it");
	return true;
}

// A finite decimal number, as strtof reads it.
bool ParseFloat(const std::string &text, float &value)
{
	char *end = nullptr;
	// errno is cleared so that an earlier call's value cannot cause a refusal. An out-of-range
	// number sets ERANGE and is refused; empty text is refused by the explicit check.
	errno = 0;
	value = std::strtof(text.c_str(), &end);
	return !text.empty() && end && *end == 0 && errno == 0 && std::isfinite(value);
}

// "NewSpawn" as a game client sends it when the player appears: class and
// member 0, the position (X, Y, 1), angle 0, skin 0. Only then does the
// server relay the others' synchronisation to this player.
bool RunSpawn(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	float x = 0, y = 0;
	if (words.size() != 2 || !ParseFloat(words[0], x) || !ParseFloat(words[1], y))
		return false;
	if (!tool.client.Spawn(x, y, 1.0f))
		ReportUnsent(tool, "the peer refused it");
	return true;
}

// "decode on" prints calls and raw messages field by field; "decode off"
// as bits and hex again.
bool RunDecode(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	if (words.size() != 1 || (words[0] != "on" && words[0] != "off"))
		return false;
	tool.decode = words[0] == "on";
	return true;
}

// "ages on [SECONDS]" starts counting the ages of on-foot relays afresh,
// leaving out the first SECONDS; "ages" prints what was counted.
bool RunAges(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	unsigned long seconds = 0;
	if (words.empty())
	{
		if (tool.ages.IsOn())
			PrintLine(tool.ages.Summary());
		else
			PrintError("ages are off (ages on [SECONDS])");
		return true;
	}
	// "ages on" without SECONDS leaves nothing out. The limit of 86400 seconds keeps seconds *
	// 1000 within kMaxMs.
	if (words[0] != "on" || words.size() > 2 || (words.size() == 2 && !ParseNumber(words[1], kMaxMs / 1000, seconds)))
		return false;
	tool.ages.Start(std::chrono::steady_clock::now(), seconds * 1000);
	return true;
}

bool ParseReliability(const std::string &text, PacketReliability &reliability)
{
	// No ordered type can be chosen; "reliable" maps to plain RELIABLE.
	static const struct
	{
		const char *name;
		PacketReliability reliability;
	} kNames[] = {{"unreliable", UNRELIABLE}, {"sequenced", UNRELIABLE_SEQUENCED}, {"reliable", RELIABLE}};
	for (const auto &entry : kNames)
	{
		if (text != entry.name)
			continue;
		reliability = entry.reliability;
		return true;
	}
	return false;
}

bool RunRaw(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	PacketReliability reliability = RELIABLE;
	std::vector<unsigned char> bytes;
	// Exactly a type and one hex word, holding at least one byte.
	if (words.size() != 2 || !ParseReliability(words[0], reliability) || !Hex::Parse(words[1], bytes) || bytes.empty())
		return false;
	if (!tool.client.SendRaw(reliability, bytes))
		ReportUnsent(tool, "the peer refused it");
	return true;
}

bool ParseMs(const std::string &args, unsigned long &ms)
{
	std::vector<std::string> words = Split(args);
	return words.size() == 1 && ParseNumber(words[0], kMaxMs, ms);
}

bool RunWait(CTool &tool, const std::string &args)
{
	unsigned long ms = 0;
	if (!ParseMs(args, ms))
		return false;
	// Events keep being pumped and printed during the wait. "wait 0" pumps once and returns.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	for (;;)
	{
		Pump(tool);
		auto now = std::chrono::steady_clock::now();
		if (now >= deadline)
			return true;
		std::this_thread::sleep_for(
		    std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(kStdinPollMs)));
	}
}

bool RunSilent(CTool &tool, const std::string &args)
{
	unsigned long ms = 0;
	if (!ParseMs(args, ms))
		return false;
	tool.client.Silent((unsigned int)ms);
	return true;
}

bool RunBind(CTool &tool, const std::string &args)
{
	std::vector<std::string> words = Split(args);
	in_addr address;
	// Only a numeric IPv4 address passes inet_pton; host names are refused.
	if (words.size() != 1 || inet_pton(AF_INET, words[0].c_str(), &address) != 1)
		return false;
	tool.client.SetBindAddress(words[0]);
	return true;
}

bool RunDisconnect(CTool &tool, const std::string &args)
{
	if (!Split(args).empty())
		return false;
	tool.client.Disconnect();
	return true;
}

bool RunQuit(CTool &tool, const std::string &args)
{
	if (!Split(args).empty())
		return false;
	tool.quit = true;
	return true;
}

struct CCommand
{
	const char *name;
	const char *usage;
	CommandFunction run;
};

// Searched in order for the exact first word of a line; a command returning false prints the usage
// given here.
const CCommand kCommands[] = {
    {"connect", "connect HOST PORT [PASSWORD]", RunConnect},
    {"join", "join NAME", RunJoin},
    {"joinversion", "joinversion VERSION NAME", RunJoinVersion},
    {"rpc", "rpc NAME BITS [HEX]", RunRpc},
    {"chat", "chat TEXT (1 to 255 bytes)", RunChat},
    {"command", "command TEXT (1 to 255 bytes)", RunCommand},
    {"spawn", "spawn X Y", RunSpawn},
    {"ages", "ages [on [SECONDS]]", RunAges},
    {"decode", "decode on|off", RunDecode},
    {"raw", "raw unreliable|sequenced|reliable HEX", RunRaw},
    {"wait", "wait MS", RunWait},
    {"silent", "silent MS", RunSilent},
    {"bind", "bind ADDRESS", RunBind},
    {"disconnect", "disconnect", RunDisconnect},
    {"quit", "quit", RunQuit},
};

// The word, then the rest after a single space: join names keep their own
// spaces.
void RunLine(CTool &tool, std::string line)
{
	// Lines that end in CRLF run the same as lines that end in LF.
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	size_t start = line.find_first_not_of(" \t");
	if (start == std::string::npos)
		return;
	size_t end = line.find_first_of(" \t", start);
	std::string word = line.substr(start, end - start);
	// Only the one character after the word is removed, so "join  Bob" joins with the name " Bob".
	std::string args = end == std::string::npos ? "" : line.substr(end + 1);
	for (const CCommand &command : kCommands)
	{
		if (word != command.name)
			continue;
		if (!command.run(tool, args))
			PrintError("usage: " + std::string(command.usage));
		return;
	}
	PrintError("unknown command: " + word);
}

int RunCommands()
{
	CTool tool;
	std::string buffer;
	bool open = true;
	while (open && !tool.quit)
	{
		// Pumping before each read prints server events even while no input comes.
		Pump(tool);
		open = ReadStdinInto(buffer, kStdinPollMs);
		size_t newline = buffer.find('\n');
		// After each line the events it caused are printed before the next line runs; quit drops
		// the lines still waiting.
		while (!tool.quit && newline != std::string::npos)
		{
			RunLine(tool, buffer.substr(0, newline));
			buffer.erase(0, newline + 1);
			Pump(tool);
			newline = buffer.find('\n');
		}
	}
	// At end of input, a last line without a newline still runs; an empty one is ignored by
	// RunLine.
	if (!open && !tool.quit)
		RunLine(tool, buffer);
	Pump(tool);
	if (tool.ages.IsOn())
		PrintLine(tool.ages.Summary());
	tool.client.Disconnect();
	return 0;
}

int RunPing(int argc, char **argv)
{
	unsigned short port = 0;
	unsigned long identifier = 1;
	// "yox-client ping HOST PORT [1|2]": argc is 4 or 5, and the identifier is 1 or 2, 1 when none
	// is given.
	bool shapeOk = argc == 4 || (argc == 5 && ParseNumber(argv[4], 2, identifier) && identifier >= 1);
	if (!shapeOk || !ParsePort(argv[3], port))
	{
		PrintError("usage: yox-client ping HOST PORT [1|2]");
		return 2;
	}
	std::string response;
	// A failed ping exits with 1; wrong arguments exit with 2.
	if (!CHeadlessClient::Ping(argv[2], port, (unsigned char)identifier, kPingTimeoutMs, response))
		return 1;
	PrintLine(response);
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	// A reader that goes away must not kill the client mid-line.
	std::signal(SIGPIPE, SIG_IGN);
	if (argc >= 2 && std::string(argv[1]) == "ping")
		return RunPing(argc, argv);
	// Any other arguments are a usage error.
	if (argc != 1)
	{
		PrintError("usage: yox-client [ping HOST PORT [1|2]]");
		return 2;
	}
	return RunCommands();
}
