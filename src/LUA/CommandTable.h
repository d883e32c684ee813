#ifndef YOX_LUA_COMMANDTABLE_H
#define YOX_LUA_COMMANDTABLE_H

#include <cstddef>
#include <cstdint>

struct lua_State;

// A table of script commands: command word, handler name and how the rest of
// the line is cut into arguments. Globals that outlive the script host; every
// new host empties them.
class CCommandTable
{
public:
	static constexpr unsigned int kMaxEntries = 10000;
	static constexpr unsigned int kMaxName = 255;
	// Every blank-separated token.
	static constexpr uint8_t kAllTokens = 255;
	// Counts 1 to this take that many parameters; the others are never called.
	static constexpr uint8_t kMaxParameters = 127;
	static constexpr unsigned int kMaxLine = 255;
	static constexpr unsigned int kMaxCommandWord = 79;

	// For a new script host: no entries, every parameter count 255.
	void ResetForNewHost();
	// For a host that goes: every parameter count 255, entries kept.
	void ClearParameterCounts();

	// Appends an entry, names cut at kMaxName: 1, or 0 when the table is full.
	int Add(const char *command, const char *handler, uint8_t parameterCount);
	// Calls the handlers of the entries whose command is the line's first
	// word. The value at callerIndex (an absolute stack index: the player id
	// or the nick) is every handler's first argument. Leaves the stack as it
	// found it.
	void Dispatch(lua_State *L, int callerIndex, const char *line);

	uint16_t count;
	char commands[kMaxEntries][kMaxName + 1];
	char handlers[kMaxEntries][kMaxName + 1];
	uint8_t parameterCounts[kMaxEntries];
};

extern CCommandTable g_commands;
extern CCommandTable g_ircCommands;
// Scan position into the command line, shared by both dispatchers.
extern uint16_t g_commandParsePos;

// Scans the next word of line[0, length) from g_commandParsePos: separators
// (bytes 0 to 32 and 128 to 255) are skipped, a word is at most 99 bytes and
// *word points at it. The position is left behind the word. 0 when the line
// is exhausted.
size_t GetNextWordLength(const char *line, size_t length, const char **word);

// The body of a script function that adds to a table: addCommand(command,
// handler[, parameterCount]), for the chat and the IRC table alike.
int ScriptAddCommand(lua_State *L, CCommandTable &table);

#endif
