#ifndef YOX_SCRIPTTABLES_SQL_H
#define YOX_SCRIPTTABLES_SQL_H

// The module under the script's SQL table: one connection to a MySQL server
// and the rows of the last query, both process-wide. The module object holds
// nothing itself; replacing it only ends an open connection. Calls wait for
// the server on the main thread, but a server that stops answering fails a
// call after 5 s of connecting, reading or writing (a read may be tried three
// times), as a refused connect or a query error does.

#include <cstdint>
#include <string>

class CSQL
{
public:
	CSQL() = default;
	// Ends an open connection, as Disconnect does.
	~CSQL();
	CSQL(const CSQL &) = delete;
	CSQL &operator=(const CSQL &) = delete;

	bool IsConnected() const;
	// Only while down and with all four texts; logs the attempt and its
	// outcome. host may carry a port ("127.0.0.1:3306").
	void Connect(const char *host, const char *user, const char *password, const char *database);
	void Disconnect();
	// Runs the statement (null: an empty one) and keeps its rows in place of
	// the last ones; a failure is logged with the server's text.
	void Query(const char *statement);
	// Unreported on failure, as is the drop.
	void SelectDatabase(const char *name);
	void DropDatabase(const char *name);
	// 0 while down, for a missing name or on failure.
	uint64_t GetRowCountInTable(const char *table);
	// The index of the last stored row: rows minus one, 0 for none.
	int32_t GetNumberOfReturnedLines() const;
	// The stored row's fields joined by "|", or "NULLED" while down or for a
	// row that is not there.
	std::string GetReturnedLineData(int16_t row) const;
};

extern CSQL *g_sql;

#endif
