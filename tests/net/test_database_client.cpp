// The database client's row updates and the master list's address reply on
// the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PeerFixture.h"
#include "net/DatabaseFraming.h"
#include "net/LightweightDatabaseClient.h"

namespace
{

DatabaseCellUpdate TextCell(const char *name, const char *text)
{
	DatabaseCellUpdate cell = {};
	cell.cellValue.Set(text);
	cell.columnType = DATABASE_STRING;
	std::snprintf(cell.columnName, sizeof(cell.columnName), "%s", name);
	return cell;
}

DatabaseCellUpdate NumberCell(const char *name, double value)
{
	DatabaseCellUpdate cell = {};
	cell.cellValue.Set(value);
	cell.columnType = DATABASE_NUMERIC;
	std::snprintf(cell.columnName, sizeof(cell.columnName), "%s", name);
	return cell;
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values)
{
	std::vector<unsigned char> out;
	for (int v : values)
		out.push_back((unsigned char)v);
	return out;
}

// The row of the docs' example: table "YOX", password "pw", mode 1, no row
// id, "IP" = "1.2.3.4", "Port" = 4800.
const std::vector<unsigned char> kExampleRow =
	Bytes({69, 3, 'Y', 'O', 'X', 2, 'p', 'w', 1, 0, 0, 0, 0, 0, 2, 2, 'I', 'P', 1, 7, '1', '.', '2', '.', '3', '.',
	       '4', 4, 'P', 'o', 'r', 't', 0, 0, 0, 0, 0, 0, 0xC0, 0xB2, 0x40});

} // namespace

TEST(DatabaseClient, RowUpdateArrivesAsDocumented)
{
	PeerPtr server = StartServer(4);
	PeerPtr client = StartClient();
	ASSERT_GE(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	LightweightDatabaseClient database;
	client->AttachPlugin(&database);
	DatabaseCellUpdate cells[] = {TextCell("IP", "1.2.3.4"), NumberCell("Port", 4800)};
	ASSERT_TRUE(database.UpdateRow("YOX", "pw", RUM_UPDATE_OR_ADD_ROW, false, 0, cells, 2,
	                               UNASSIGNED_SYSTEM_ADDRESS, true));

	Msg row;
	ASSERT_TRUE(WaitFor(server.get(), ID_DATABASE_UPDATE_ROW, &row));
	EXPECT_EQ(row.bytes, kExampleRow);
	DatabaseFraming::RowUpdate parsed;
	ASSERT_TRUE(DatabaseFraming::ParseRowUpdate(row.bytes.data(), row.bytes.size(), parsed));
	EXPECT_EQ(parsed.table, "YOX");
	EXPECT_EQ(parsed.password, "pw");
	EXPECT_EQ(parsed.mode, RUM_UPDATE_OR_ADD_ROW);
	ASSERT_EQ(parsed.cells.size(), 2u);
	EXPECT_STREQ(parsed.cells[0].columnName, "IP");
	EXPECT_EQ(parsed.cells[0].columnType, DATABASE_STRING);
	EXPECT_STREQ(parsed.cells[0].cellValue.textValue, "1.2.3.4");
	EXPECT_STREQ(parsed.cells[1].columnName, "Port");
	EXPECT_EQ(parsed.cells[1].columnType, DATABASE_NUMERIC);
	EXPECT_EQ(parsed.cells[1].cellValue.numericValue, 4800.0);
}

TEST(DatabaseClient, RefusedUpdatesSendNothing)
{
	PeerPtr server = StartServer(4);
	PeerPtr client = StartClient();
	ASSERT_GE(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	LightweightDatabaseClient database;
	client->AttachPlugin(&database);

	DatabaseCellUpdate good = TextCell("IP", "1.2.3.4");
	DatabaseCellUpdate unknownType = good;
	unknownType.columnType = DatabaseColumnType(2);
	DatabaseCellUpdate unnamed = good;
	unnamed.columnName[0] = 0;
	// A name that fills its record to the end, without a terminator.
	DatabaseCellUpdate unterminated = good;
	std::memset(unterminated.columnName, 'n', sizeof(unterminated.columnName));
	const std::string longTable(DATABASE_NAME_SIZE, 't');
	const std::string longPassword(DATABASE_MAX_PASSWORD + 1, 'p');
	struct Case
	{
		const char *label;
		const char *table;
		const char *password;
		const DatabaseCellUpdate *cell;
	} cases[] = {
		{"empty table", "", "pw", &good},
		{"table of 32 bytes", longTable.c_str(), "pw", &good},
		{"password of 256 bytes", "YOX", longPassword.c_str(), &good},
		{"unknown column type", "YOX", "pw", &unknownType},
		{"empty column name", "YOX", "pw", &unnamed},
		{"column name without end", "YOX", "pw", &unterminated},
	};
	for (const Case &c : cases)
		EXPECT_FALSE(database.UpdateRow(c.table, c.password, RUM_UPDATE_OR_ADD_ROW, false, 0, c.cell, 1,
		                                UNASSIGNED_SYSTEM_ADDRESS, true))
			<< c.label;

	// Detached, and attached to a peer that is gone: nothing to send through.
	client->DetachPlugin(&database);
	EXPECT_FALSE(database.UpdateRow("YOX", "pw", RUM_UPDATE_OR_ADD_ROW, false, 0, &good, 1,
	                                UNASSIGNED_SYSTEM_ADDRESS, true));
	{
		PeerPtr gone = StartClient();
		gone->AttachPlugin(&database);
	}
	EXPECT_EQ(database.GetPeer(), nullptr);
	EXPECT_FALSE(database.UpdateRow("YOX", "pw", RUM_UPDATE_OR_ADD_ROW, false, 0, &good, 1,
	                                UNASSIGNED_SYSTEM_ADDRESS, true));

	for (const Msg &m : Collect(server.get(), 300))
		EXPECT_NE(m.id, ID_DATABASE_UPDATE_ROW);
}

TEST(DatabaseClient, MalformedRowUpdatesDoNotParse)
{
	DatabaseFraming::RowUpdate row;
	ASSERT_TRUE(DatabaseFraming::ParseRowUpdate(kExampleRow.data(), kExampleRow.size(), row));
	for (size_t length = 0; length < kExampleRow.size(); length++)
		EXPECT_FALSE(DatabaseFraming::ParseRowUpdate(kExampleRow.data(), length, row)) << "cut at " << length;

	struct Case
	{
		const char *label;
		size_t at;
		int value; // -1: one byte more at the end
	} cases[] = {
		{"another identifier", 0, 70},
		{"empty table name", 1, 0},
		{"row id flag 2", 9, 2},
		{"one cell too many", 14, 3},
		{"unknown column type", 18, 2},
		{"text longer than the message", 19, 200},
		{"a byte past the end", 0, -1},
	};
	for (const Case &c : cases)
	{
		std::vector<unsigned char> bytes = kExampleRow;
		if (c.value < 0)
			bytes.push_back(0);
		else
			bytes[c.at] = (unsigned char)c.value;
		EXPECT_FALSE(DatabaseFraming::ParseRowUpdate(bytes.data(), bytes.size(), row)) << c.label;
	}
}

TEST(DatabaseClient, AddressReplyBytes)
{
	std::vector<unsigned char> reply;
	DatabaseFraming::EncodeAddressReply("10.0.0.1", 8, reply);
	EXPECT_EQ(reply, Bytes({31, 8, 0, 0, 0, '1', '0', '.', '0', '.', '0', '.', '1'}));
	DatabaseFraming::EncodeAddressReply("", 0, reply);
	EXPECT_EQ(reply, Bytes({31, 0, 0, 0, 0}));
}
