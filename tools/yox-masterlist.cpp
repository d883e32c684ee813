// A stand-in for the master list, for tests and for trying the announcer by
// hand: it accepts the announcer's connections, prints what they do, and
// sends the address reply when told to.

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "client/StdinInput.h"
#include "net/DatabaseFraming.h"
#include "net/MessageIdentifiers.h"
#include "net/RakPeerInterface.h"

namespace
{

const char *const kUsage =
	"usage: yox-masterlist [ADDRESS]\n"
	"Listens on ADDRESS (default 127.0.0.1), UDP port 3724.\n"
	"Commands on standard input, one a line:\n"
	"  reply TEXT   send the address reply TEXT to every connection\n"
	"  drop         close every connection without notice\n"
	"  quit         stop (so does the end of input)\n"
	"Prints, one a line: connected, lost, and for each row update the line\n"
	"  row TABLE PASSWORD MODE\n"
	"followed by one line per cell, in order:\n"
	"  NAME=TYPE:VALUE\n"
	"TYPE is 0 (numeric, VALUE printed with %.17g) or 1 (text); control bytes\n"
	"in texts print as '_'.\n";

const unsigned short kPort = 3724;
const unsigned short kMaxConnections = 32;
const int kThreadSleepMs = 5;
const int kStdinPollMs = 2;

struct CStandIn
{
	RakPeerInterface *peer = nullptr;
	bool quit = false;
};

void PrintLine(const std::string &line)
{
	std::fputs(line.c_str(), stdout);
	std::fputc('\n', stdout);
	std::fflush(stdout);
}

// A line per text, whatever it holds.
std::string Printable(const std::string &text)
{
	std::string shown = text;
	for (char &c : shown)
		if ((unsigned char)c < 0x20 || c == 0x7F)
			c = '_';
	return shown;
}

void PrintRow(const DatabaseFraming::RowUpdate &row)
{
	PrintLine("row " + Printable(row.table) + " " + Printable(row.password) + " " + std::to_string(row.mode));
	for (const DatabaseCellUpdate &cell : row.cells)
	{
		std::string value;
		if (cell.columnType == DATABASE_NUMERIC)
		{
			char number[32];
			std::snprintf(number, sizeof(number), "%.17g", cell.cellValue.numericValue);
			value = number;
		}
		else
			value = Printable(cell.cellValue.textValue);
		PrintLine(Printable(cell.columnName) + "=" + std::to_string(cell.columnType) + ":" + value);
	}
}

void OnPacket(const Packet &packet)
{
	DatabaseFraming::RowUpdate row;
	switch (packet.data[0])
	{
	case ID_NEW_INCOMING_CONNECTION:
		PrintLine("connected");
		break;
	case ID_DISCONNECTION_NOTIFICATION:
	case ID_CONNECTION_LOST:
		PrintLine("lost");
		break;
	case ID_DATABASE_UPDATE_ROW:
		if (DatabaseFraming::ParseRowUpdate(packet.data, packet.length, row))
			PrintRow(row);
		else
			std::fprintf(stderr, "error malformed row update\n");
		break;
	default:
		break;
	}
}

void Pump(CStandIn &standIn)
{
	while (Packet *packet = standIn.peer->Receive())
	{
		OnPacket(*packet);
		standIn.peer->DeallocatePacket(packet);
	}
}

void Reply(CStandIn &standIn, const std::string &text)
{
	std::vector<unsigned char> message;
	DatabaseFraming::EncodeAddressReply(text.data(), uint32_t(text.size()), message);
	standIn.peer->Send(reinterpret_cast<const char *>(message.data()), int(message.size()), HIGH_PRIORITY,
	                   RELIABLE_ORDERED, 0, UNASSIGNED_SYSTEM_ADDRESS, true);
}

void Drop(CStandIn &standIn)
{
	for (int i = 0; i < kMaxConnections; i++)
	{
		SystemAddress address = standIn.peer->GetSystemAddressFromIndex(i);
		if (address != UNASSIGNED_SYSTEM_ADDRESS)
			standIn.peer->CloseConnection(address, false);
	}
}

void RunLine(CStandIn &standIn, std::string line)
{
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	size_t space = line.find(' ');
	std::string word = line.substr(0, space);
	std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
	if (word == "reply" && space != std::string::npos)
		Reply(standIn, rest);
	else if (word == "drop" && rest.empty())
		Drop(standIn);
	else if (word == "quit" && rest.empty())
		standIn.quit = true;
	else if (!word.empty())
		std::fprintf(stderr, "error unknown command: %s\n", line.c_str());
}

void RunCommands(CStandIn &standIn)
{
	std::string buffer;
	bool open = true;
	while (open && !standIn.quit)
	{
		Pump(standIn);
		open = ReadStdinInto(buffer, kStdinPollMs);
		for (size_t newline = buffer.find('\n'); !standIn.quit && newline != std::string::npos;
		     newline = buffer.find('\n'))
		{
			RunLine(standIn, buffer.substr(0, newline));
			buffer.erase(0, newline + 1);
			Pump(standIn);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	// A reader that goes away must not kill the stand-in mid-line.
	std::signal(SIGPIPE, SIG_IGN);
	in_addr parsed;
	const char *address = argc == 2 ? argv[1] : "127.0.0.1";
	if (argc > 2 || inet_pton(AF_INET, address, &parsed) != 1)
	{
		std::fputs(kUsage, stderr);
		return 2;
	}
	CStandIn standIn;
	standIn.peer = RakNetworkFactory::GetRakPeerInterface();
	standIn.peer->SetMaximumIncomingConnections(kMaxConnections);
	SocketDescriptor socket(kPort, address);
	if (!standIn.peer->Startup(kMaxConnections, kThreadSleepMs, &socket, 1))
	{
		std::fprintf(stderr, "error cannot listen on %s port %u\n", address, unsigned(kPort));
		return 1;
	}
	RunCommands(standIn);
	standIn.peer->Shutdown(100, 0);
	RakNetworkFactory::DestroyRakPeerInterface(standIn.peer);
	return 0;
}
