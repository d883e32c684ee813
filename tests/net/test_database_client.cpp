// The database client's row updates as the library's own client sends them,
// what a master list reads of them, and the address reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PeerFixture.h"
#include "WireBytes.h"
#include "net/LightweightDatabaseClient.h"
#include "net/wire/DatabaseWire.h"
#include "net/wire/NameCoding.h"

namespace
{

// Zero-initialises the cell, then sets a string value; snprintf cuts the name to the field and
// always terminates it.
DatabaseCellUpdate TextCell(const char *name, const char *text)
{
	DatabaseCellUpdate cell = {};
	cell.cellValue.Set(text);
	cell.columnType = DATABASE_STRING;
	std::snprintf(cell.columnName, sizeof(cell.columnName), "%s", name);
	return cell;
}

// Like TextCell, but with a numeric value, which may be negative.
DatabaseCellUpdate NumberCell(const char *name, int32_t value)
{
	DatabaseCellUpdate cell = {};
	cell.cellValue.Set(value);
	cell.columnType = DATABASE_NUMERIC;
	std::snprintf(cell.columnName, sizeof(cell.columnName), "%s", name);
	return cell;
}

// Row updates of the library's own announcer (table "YOX", mode 1, no row
// id, "IP" and "Port"), as its master list printed them.
struct CLibraryRow
{
	const char *label;
	const char *password; // as given to the announcer
	// What the capture actually carries: the given password cut to its first 31 bytes.
	const char *sentPassword;
	const char *ip;
	int32_t port;
	const char *hex;
};
// Forty bytes, so the third row shows the announcer sending only the first 31.
const std::string kLongPassword = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
const CLibraryRow kLibraryRows[] = {
    {"the worked example", "vuqa", "vuqa", "127.0.0.1", 7777,
     "45e28ab4632bd2bf104f5998ca8080b86354ec5405cb13aab6abadea89ea89e9d55c313b233600611e0000"},
    {"no password, a negative number", "", "", "198.51.100.7", -1,
     "45e28ab4632bd2b0080b86354ec5405d013abe5fceef2ae93abd3ad45513cabad5c313b233600ffffffff0"},
    {"a password of 40 bytes goes as its first 31", kLongPassword.c_str(), "0123456789abcdefghijklmnopqrstu",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 65535,
     "45e28ab4632bd2bf785453aab6af0a8d57455f55d73bbe5fb1f4381d3612aefe5a1428666776b50080b86354ec5405d90ccccccc"
     "ccccccccccccccccccccccccccccccccccccccccccbc313b233600ffff0000"},
};

void WriteText(RakNet::BitStream &out, const std::string &text)
{
	// The length comes from the string, so no terminator is written; OneCellRow uses this for its
	// table and column names.
	NameCoding::Write(out, reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// A hand-made row update of table, no password, mode 1, no row id and one
// cell named "C" of the given type, not empty, its value written by value.
ByteVector OneCellRow(const std::string &table, uint8_t type, void (*value)(RakNet::BitStream &))
{
	RakNet::BitStream out;
	out.Write(uint8_t(ID_DATABASE_UPDATE_ROW));
	WriteText(out, table);
	// false: no password follows the table name.
	out.Write(false);
	out.Write(uint8_t(RUM_UPDATE_OR_ADD_ROW));
	// false: no row id follows the mode.
	out.Write(false);
	// Cell count, then each cell as name, type, an empty flag and the value.
	out.Write(uint8_t(1));
	WriteText(out, "C");
	out.Write(type);
	// false: the cell is not empty, so value() writes its bytes next.
	out.Write(false);
	value(out);
	return Bytes(out);
}

// A binary value: a 32-bit byte count of 3, alignment to a byte boundary, then the raw bytes.
void ThreeBytes(RakNet::BitStream &value)
{
	value.Write(uint32_t(3));
	value.AlignWriteToByteBoundary();
	value.Write("\x01\x02\x03", 3);
}

} // namespace

TEST(DatabaseClient, RowUpdatesArriveAsTheLibrarySendsThem)
{
	PeerPtr server = StartServer(4);
	PeerPtr client = StartClient();
	ASSERT_GE(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	LightweightDatabaseClient database;
	client->AttachPlugin(&database);
	for (const CLibraryRow &c : kLibraryRows)
	{
		SCOPED_TRACE(c.label);
		DatabaseCellUpdate cells[] = {TextCell("IP", c.ip), NumberCell("Port", c.port)};
		// No row id (false, 0), two cells, sent to UNASSIGNED_SYSTEM_ADDRESS with the final true;
		// the server must then receive a message whose bytes equal the capture exactly.
		ASSERT_TRUE(database.UpdateRow("YOX", c.password, RUM_UPDATE_OR_ADD_ROW, false, 0, cells, 2,
		                               UNASSIGNED_SYSTEM_ADDRESS, true));
		Msg row;
		ASSERT_TRUE(WaitFor(server.get(), ID_DATABASE_UPDATE_ROW, &row));
		EXPECT_EQ(row.bytes, Hex(c.hex));
	}
}

TEST(DatabaseClient, LibraryRowUpdatesReadBack)
{
	for (const CLibraryRow &c : kLibraryRows)
	{
		SCOPED_TRACE(c.label);
		ByteVector bytes = Hex(c.hex);
		DatabaseWire::CRowUpdate row;
		ASSERT_TRUE(DatabaseWire::ReadRowUpdate(bytes.data(), bytes.size(), row));
		EXPECT_EQ(row.table, "YOX");
		// An empty password is sent with the flag clear, so hasPassword follows whether the sent
		// password is non-empty.
		EXPECT_EQ(row.hasPassword, c.sentPassword[0] != 0);
		EXPECT_EQ(row.password, c.sentPassword);
		EXPECT_EQ(row.mode, RUM_UPDATE_OR_ADD_ROW);
		EXPECT_FALSE(row.hasRowId);
		ASSERT_EQ(row.cells.size(), 2u);
		EXPECT_EQ(row.cells[0].columnName, "IP");
		EXPECT_EQ(row.cells[0].columnType, DATABASE_STRING);
		EXPECT_FALSE(row.cells[0].isEmpty);
		EXPECT_EQ(row.cells[0].bytes, c.ip);
		EXPECT_EQ(row.cells[1].columnName, "Port");
		EXPECT_EQ(row.cells[1].columnType, DATABASE_NUMERIC);
		EXPECT_EQ(row.cells[1].number, c.port);

		// Every strict prefix is refused, so a cut-off row never reads partly.
		for (size_t length = 0; length < bytes.size(); length++)
			EXPECT_FALSE(DatabaseWire::ReadRowUpdate(bytes.data(), length, row)) << "cut at " << length;
		// One trailing byte is refused too: the message has to end exactly where the last cell
		// ends.
		bytes.push_back(0);
		EXPECT_FALSE(DatabaseWire::ReadRowUpdate(bytes.data(), bytes.size(), row)) << "a byte past the end";
	}
}

// What the library's reader meets beyond the announcer's row: cuts, a row
// id, empty and binary cells; and what it refuses.
TEST(DatabaseClient, CutsRowIdsAndCellKinds)
{
	// Names fill their records to the end, without a terminator.
	DatabaseCellUpdate unterminated = TextCell("", "v");
	// Fills the name field to the end with no terminator; it still reads back as 31 bytes.
	std::memset(unterminated.columnName, 'n', sizeof(unterminated.columnName));
	// A numeric cell with no value set; it reads back with isEmpty true.
	DatabaseCellUpdate unset = {};
	unset.columnType = DATABASE_NUMERIC;
	std::snprintf(unset.columnName, sizeof(unset.columnName), "Port");
	// Forty bytes go out as 31, while a hand-made 32-byte table name is refused below.
	const std::string longTable(40, 't');
	DatabaseCellUpdate cells[] = {unterminated, unset, TextCell("IP", std::string(300, 'x').c_str())};

	RakNet::BitStream out;
	// A null password sends no password; the row id 0xDEADBEEF goes with hasRowId.
	ASSERT_TRUE(DatabaseWire::WriteRowUpdate(out, longTable.c_str(), nullptr, RUM_UPDATE_EXISTING_ROW, true, 0xDEADBEEF,
	                                         cells, 3));
	ByteVector bytes = Bytes(out);
	DatabaseWire::CRowUpdate row;
	ASSERT_TRUE(DatabaseWire::ReadRowUpdate(bytes.data(), bytes.size(), row));
	EXPECT_EQ(row.table, std::string(31, 't'));
	EXPECT_FALSE(row.hasPassword);
	EXPECT_EQ(row.mode, RUM_UPDATE_EXISTING_ROW);
	EXPECT_TRUE(row.hasRowId);
	EXPECT_EQ(row.rowId, 0xDEADBEEFu);
	ASSERT_EQ(row.cells.size(), 3u);
	EXPECT_EQ(row.cells[0].columnName, std::string(31, 'n'));
	EXPECT_EQ(row.cells[0].bytes, "v");
	EXPECT_EQ(row.cells[1].columnName, "Port");
	EXPECT_TRUE(row.cells[1].isEmpty);
	// A text cell holds 255 bytes.
	EXPECT_EQ(row.cells[2].bytes, std::string(255, 'x'));

	ByteVector binary = OneCellRow("T", DATABASE_BINARY, ThreeBytes);
	ASSERT_TRUE(DatabaseWire::ReadRowUpdate(binary.data(), binary.size(), row));
	ASSERT_EQ(row.cells.size(), 1u);
	EXPECT_EQ(row.cells[0].bytes, "\x01\x02\x03");

	ByteVector otherIdentifier = Hex(kLibraryRows[0].hex);
	otherIdentifier[0] = ID_DATABASE_UNKNOWN_TABLE;
	// Dropping the last value byte leaves the count of 3 running past the end of the message.
	ByteVector binaryCut = binary;
	binaryCut.pop_back();
	struct Case
	{
		const char *label;
		ByteVector bytes;
	} refused[] = {
	    {"binary count past the message", binaryCut},
	    {"a pointer cell", OneCellRow("T", 3, [](RakNet::BitStream &value) { value.Write(uint64_t(1)); })},
	    {"a table name of 32 bytes", OneCellRow(std::string(32, 't'), DATABASE_BINARY, ThreeBytes)},
	    {"another identifier", otherIdentifier},
	};
	for (const Case &c : refused)
		EXPECT_FALSE(DatabaseWire::ReadRowUpdate(c.bytes.data(), c.bytes.size(), row)) << c.label;
}

TEST(DatabaseClient, RefusedUpdatesSendNothing)
{
	PeerPtr server = StartServer(4);
	PeerPtr client = StartClient();
	ASSERT_GE(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	LightweightDatabaseClient database;
	client->AttachPlugin(&database);

	DatabaseCellUpdate good = TextCell("IP", "1.2.3.4");
	DatabaseCellUpdate binary = good;
	binary.columnType = DATABASE_BINARY;
	DatabaseCellUpdate unnamed = good;
	// Naming the cell with an empty string, which UpdateRow refuses.
	unnamed.columnName[0] = 0;
	struct Case
	{
		const char *label;
		const char *table;
		const DatabaseCellUpdate *cell;
		unsigned char count;
	} cases[] = {
	    {"no table", nullptr, &good, 1},
	    {"empty table", "", &good, 1},
	    {"no cells", "YOX", &good, 0},
	    {"a binary cell", "YOX", &binary, 1},
	    {"empty column name", "YOX", &unnamed, 1},
	};
	// Each bad argument makes UpdateRow return false; the server is checked at the end to show
	// nothing went out.
	for (const Case &c : cases)
		EXPECT_FALSE(database.UpdateRow(c.table, "pw", RUM_UPDATE_OR_ADD_ROW, false, 0, c.cell, c.count,
		                                UNASSIGNED_SYSTEM_ADDRESS, true))
		    << c.label;

	// Detached, and attached to a peer that is gone: nothing to send through.
	client->DetachPlugin(&database);
	// With no peer attached there is nothing to send through.
	EXPECT_FALSE(
	    database.UpdateRow("YOX", "pw", RUM_UPDATE_OR_ADD_ROW, false, 0, &good, 1, UNASSIGNED_SYSTEM_ADDRESS, true));
	{
		PeerPtr gone = StartClient();
		gone->AttachPlugin(&database);
	}
	// Attaching to a peer and then destroying it must leave the plugin with no peer.
	EXPECT_EQ(database.GetPeer(), nullptr);
	EXPECT_FALSE(
	    database.UpdateRow("YOX", "pw", RUM_UPDATE_OR_ADD_ROW, false, 0, &good, 1, UNASSIGNED_SYSTEM_ADDRESS, true));

	// Everything the server gets over the next 300 is collected, and none of it may be a row
	// update.
	for (const Msg &m : Collect(server.get(), 300))
		EXPECT_NE(m.id, ID_DATABASE_UPDATE_ROW);
}

TEST(DatabaseClient, AddressReplyBytes)
{
	// As the library's master list sent it to a client at 127.0.0.1.
	RakNet::BitStream reply;
	// Identifier 1f, a 32-bit little-endian length of 9, then the text with no terminator.
	DatabaseWire::WriteAddressReply(reply, "127.0.0.1", 9);
	EXPECT_EQ(Bytes(reply), Hex("1f 09000000 3132372e302e302e31"));
	RakNet::BitStream empty;
	DatabaseWire::WriteAddressReply(empty, "", 0);
	// An empty address is only the identifier and a zero length.
	EXPECT_EQ(Bytes(empty), Hex("1f 00000000"));
}
