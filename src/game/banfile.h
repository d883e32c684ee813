#ifndef YOX_BANFILE_H
#define YOX_BANFILE_H

#include <string>
#include <vector>

// 7 to 15 of digits, '.' and '*': anything else could break the file or ban
// what nobody meant.
bool IsBanText(const char *text);

// server_bans.xml, and the bans and unbans in force that it does not hold yet
// because their write failed. Every operation reads the file again, so that
// what an owner writes there by hand (comments, elements) stays.
class CBanFileStore
{
public:
	// The bans in force: the file's (those before the fault when it cannot be
	// read whole, which is reported) with the pending changes applied.
	std::vector<std::string> Load();
	// Records the change and writes the file with every pending one, unless
	// the file holds them already. A failed write is reported once per cause
	// and the change kept for the next write; a file that cannot be read (or
	// would not read back) is moved aside and the bans in force are written.
	void Save(const char *address, bool banned);

private:
	struct CChange
	{
		std::string address;
		bool banned;
	};

	void Remember(const char *address, bool banned);
	void SaveAside(const char *reason, const std::vector<std::string> &bans, bool banned);
	void Written();
	void Failed(const std::string &cause, bool banned);

	std::vector<CChange> pending;
	// The cause last reported; empty while writes succeed.
	std::string reportedFailure;
};

#endif
