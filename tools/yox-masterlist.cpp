// A stand-in for the master list, for tests and for trying the announcer by
// hand: it accepts the announcer's connections, prints their row updates (the
// library's format, as a master list built on it reads them), sends the
// address reply when told to, and refuses rows as that master list may.

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "client/Hex.h"
#include "client/StdinInput.h"
#include "net/MessageIdentifiers.h"
#include "net/RakPeerInterface.h"
#include "net/wire/DatabaseWire.h"

namespace
{

// The usage text doubles as the description of the output format that tests parse, and it is
// printed to stderr before exiting with status 2 on bad arguments.
const char *const kUsage = "usage: yox-masterlist [ADDRESS]\n"
                           "Listens on ADDRESS (default 127.0.0.1), UDP port 3724.\n"
                           "Commands on standard input, one a line:\n"
                           "  reply TEXT   send the address reply TEXT to every connection\n"
                           "  refuse 72    answer every later row update with 72 (unknown table)\n"
                           "  refuse 73    answer every later row update with 73 (wrong password)\n"
                           "  drop         close every connection without notice\n"
                           "  quit         stop (so does the end of input)\n"
                           "Prints, one a line: connected, lost, and for each row update the line\n"
                           "  row TABLE PASSWORD MODE\n"
                           "(PASSWORD empty when none was sent; \" rowid=N\" follows when a row id\n"
                           "was sent) followed by one line per cell, in order:\n"
                           "  NAME=TYPE:VALUE\n"
                           "TYPE is 0 (numeric, VALUE an integer), 1 (text) or 2 (binary, VALUE in\n"
                           "hex); VALUE is (empty) for an empty cell. Control bytes in texts print as\n"
                           "'_'.\n";

const unsigned short kPort = 3724;
const unsigned short kMaxConnections = 32;
// Passed to Startup as the network thread's sleep between updates.
const int kThreadSleepMs = 5;
// Each loop waits at most this long for standard input, so packets are still pumped and printed
// while no commands arrive.
const int kStdinPollMs = 2;

// Shared by the packet handlers and the command handlers, which all run on the main thread.
struct CStandIn
{
	RakPeerInterface *peer = nullptr;
	// What every row update is answered with; 0 for nothing.
	unsigned char refusal = 0;
	bool quit = false;
};

void PrintLine(const std::string &line)
{
	// Flushing after each line lets a test reading through a pipe see every event as soon as it
	// happens.
	std::fputs(line.c_str(), stdout);
	std::fputc('\n', stdout);
	std::fflush(stdout);
}

// A line per text, whatever it holds.
std::string Printable(const std::string &text)
{
	// Replacing newlines and other control bytes keeps each text on one output line, so "a\nb"
	// prints as "a_b".
	std::string shown = text;
	for (char &c : shown)
		if ((unsigned char)c < 0x20 || c == 0x7F)
			c = '_';
	return shown;
}

std::string CellValue(const DatabaseWire::CRowCell &cell)
{
	// Emptiness is checked before the type, so an empty numeric cell prints "(empty)" rather than
	// a number.
	if (cell.isEmpty)
		return "(empty)";
	switch (cell.columnType)
	{
	case DATABASE_NUMERIC:
		return std::to_string(cell.number);
	case DATABASE_BINARY:
		return Hex::Format(std::vector<unsigned char>(cell.bytes.begin(), cell.bytes.end()));
	// Text cells and any unrecognized type print as text.
	default:
		return Printable(cell.bytes);
	}
}

void PrintRow(const DatabaseWire::CRowUpdate &row)
{
	std::string rowId = row.hasRowId ? " rowid=" + std::to_string(row.rowId) : "";
	// With no password the line has two spaces between table and mode, as in "row T  1".
	PrintLine("row " + Printable(row.table) + " " + Printable(row.password) + " " + std::to_string(row.mode) + rowId);
	for (const DatabaseWire::CRowCell &cell : row.cells)
		PrintLine(Printable(cell.columnName) + "=" + std::to_string(cell.columnType) + ":" + CellValue(cell));
}

void Send(CStandIn &standIn, const RakNet::BitStream &message, SystemAddress target, bool broadcast)
{
	// Reliable ordered delivery on channel 0 keeps replies and refusals in the order they were
	// sent.
	standIn.peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, broadcast);
}

void OnRowUpdate(CStandIn &standIn, const Packet &packet)
{
	DatabaseWire::CRowUpdate row;
	// A row update that fails to parse goes only to stderr, so nothing reaches stdout and no
	// refusal is sent.
	if (!DatabaseWire::ReadRowUpdate(packet.data, packet.length, row))
	{
		std::fprintf(stderr, "error malformed row update\n");
		return;
	}
	PrintRow(row);
	if (standIn.refusal == 0)
		return;
	// The refusal is a one-byte message holding only the chosen ID, sent back to the update's
	// sender alone.
	RakNet::BitStream refusal;
	refusal.Write(standIn.refusal);
	Send(standIn, refusal, packet.systemAddress, false);
}

void OnPacket(CStandIn &standIn, const Packet &packet)
{
	// The first byte is the message ID; any ID not listed here is ignored.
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
		OnRowUpdate(standIn, packet);
		break;
	default:
		break;
	}
}

void Pump(CStandIn &standIn)
{
	// Drains every queued packet, and each one is handed back with DeallocatePacket once it has
	// been handled.
	while (Packet *packet = standIn.peer->Receive())
	{
		OnPacket(standIn, *packet);
		standIn.peer->DeallocatePacket(packet);
	}
}

void Reply(CStandIn &standIn, const std::string &text)
{
	RakNet::BitStream reply;
	DatabaseWire::WriteAddressReply(reply, text.data(), uint32_t(text.size()));
	// With the broadcast flag set, the unassigned address means every connection receives the
	// reply.
	Send(standIn, reply, UNASSIGNED_SYSTEM_ADDRESS, true);
}

void Drop(CStandIn &standIn)
{
	// Every index up to the connection limit is checked and unused ones are skipped; passing false
	// sends no notification, so clients see the connection as lost.
	for (int i = 0; i < kMaxConnections; i++)
	{
		SystemAddress address = standIn.peer->GetSystemAddressFromIndex(i);
		if (address != UNASSIGNED_SYSTEM_ADDRESS)
			standIn.peer->CloseConnection(address, false);
	}
}

void RunLine(CStandIn &standIn, std::string line)
{
	// Strips the carriage return from CRLF input.
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	size_t space = line.find(' ');
	std::string word = line.substr(0, space);
	// Everything after the first space is kept whole, so "reply a b" sends "a b" and "reply "
	// sends an empty reply, while a bare "reply" is reported as an unknown command.
	std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
	if (word == "reply" && space != std::string::npos)
		Reply(standIn, rest);
	else if (word == "refuse" && (rest == "72" || rest == "73"))
		standIn.refusal = rest == "72" ? ID_DATABASE_UNKNOWN_TABLE : ID_DATABASE_INCORRECT_PASSWORD;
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
		// Each complete line runs with a pump after it, so packets interleave with commands in
		// order. A partial line stays buffered, and after quit the remaining lines are never run.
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
	// Returns 2 for bad arguments, while a failure to listen returns 1.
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
	// Gives connections up to 100 ms to be notified before the peer is destroyed.
	standIn.peer->Shutdown(100, 0);
	RakNetworkFactory::DestroyRakPeerInterface(standIn.peer);
	return 0;
}
