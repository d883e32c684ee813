// The chat and IRC command tables, their shared dispatch and addCommand.
#include "LUA/CommandTable.h"

#include <cstring>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptHost.h"

CCommandTable g_commands;
CCommandTable g_ircCommands;
uint16_t g_commandParsePos = 0;

namespace
{

const size_t kMaxWord = 99;
const char kBlank = ' ';

// Copies at most max bytes of text and terminates; returns the length.
size_t CopyCut(char *out, const char *text, size_t max)
{
	size_t length = text ? strnlen(text, max) : 0;
	std::memcpy(out, text ? text : "", length);
	out[length] = 0;
	return length;
}

bool IsSeparator(char c)
{
	unsigned char byte = static_cast<unsigned char>(c);
	return byte <= 32 || byte >= 128;
}

// Count 255: the handler gets every blank-separated token after the first.
void CallWithTokens(lua_State *L, int callerIndex, const char *line, size_t length)
{
	// Up to 128 tokens fit in a line: make room before pushing them.
	if (!lua_checkstack(L, int(length / 2 + 2)))
	{
		lua_pop(L, 1);
		return;
	}
	lua_pushvalue(L, callerIndex);
	int arguments = 1;
	bool first = true;
	size_t pos = 0;
	while (pos < length)
	{
		while (pos < length && line[pos] == kBlank)
			pos++;
		size_t start = pos;
		while (pos < length && line[pos] != kBlank)
			pos++;
		if (pos == start)
			break;
		if (first)
			first = false; // the command itself
		else
		{
			lua_pushlstring(L, line + start, pos - start);
			arguments++;
		}
	}
	ScriptProtectedCall(L, arguments);
}

// Count k: k-1 single words and the rest of the line, scanned from wordEnd
// (behind the command word). An empty command word (the line starts with a
// blank) first skips one scanned word, the one that stands for the command.
// Fewer than k words: the handler is not called.
void CallWithParameters(lua_State *L, int callerIndex, const char *line, size_t length, size_t wordEnd, unsigned int k)
{
	if (!lua_checkstack(L, int(k + 1)))
	{
		lua_pop(L, 1);
		return;
	}
	lua_pushvalue(L, callerIndex);
	g_commandParsePos = uint16_t(wordEnd);
	if (wordEnd == 0)
	{
		const char *skipped = nullptr;
		GetNextWordLength(line, length, &skipped);
	}
	for (unsigned int i = 1; i <= k; i++)
	{
		const char *word = nullptr;
		size_t wordLength = GetNextWordLength(line, length, &word);
		if (wordLength == 0)
		{
			lua_pop(L, int(i + 1)); // the function, the caller and i-1 words
			return;
		}
		if (i < k)
			lua_pushlstring(L, word, wordLength);
		else
			lua_pushlstring(L, word, size_t(line + length - word));
	}
	ScriptProtectedCall(L, int(k + 1));
}

} // namespace

void CCommandTable::ResetForNewHost()
{
	count = 0;
	ClearParameterCounts();
}

void CCommandTable::ClearParameterCounts()
{
	std::memset(parameterCounts, kAllTokens, sizeof(parameterCounts));
}

int CCommandTable::Add(const char *command, const char *handler, uint8_t parameterCount)
{
	if (count >= kMaxEntries)
		return 0;
	CopyCut(commands[count], command, kMaxName);
	CopyCut(handlers[count], handler, kMaxName);
	parameterCounts[count] = parameterCount;
	count++;
	return 1;
}

size_t GetNextWordLength(const char *line, size_t length, const char **word)
{
	size_t pos = g_commandParsePos;
	while (pos < length && IsSeparator(line[pos]))
		pos++;
	size_t start = pos;
	while (pos < length && pos - start < kMaxWord && !IsSeparator(line[pos]))
		pos++;
	g_commandParsePos = uint16_t(pos);
	*word = line + start;
	return pos - start;
}

void CCommandTable::Dispatch(lua_State *L, int callerIndex, const char *text)
{
	// Own copies: a handler may add entries or dispatch again.
	char line[kMaxLine + 1];
	size_t length = CopyCut(line, text, kMaxLine);
	const char *blank = static_cast<const char *>(std::memchr(line, kBlank, length));
	size_t wordEnd = blank ? size_t(blank - line) : length;
	char word[kMaxCommandWord + 1];
	CopyCut(word, line, wordEnd < kMaxCommandWord ? wordEnd : kMaxCommandWord);

	// Entries added by a handler are tried too: count is read every time.
	for (unsigned int i = 0; i < count; i++)
	{
		if (std::strcmp(commands[i], word) != 0)
			continue;
		if (!ScriptPushFunction(L, handlers[i]))
			return;
		uint8_t parameters = parameterCounts[i];
		if (parameters == kAllTokens)
		{
			CallWithTokens(L, callerIndex, line, length);
			return;
		}
		// The parameters start after the whole command word, so a word with
		// bytes that the word scan treats as separators shifts nothing; an
		// empty word skips one scanned word.
		if (parameters >= 1 && parameters <= kMaxParameters)
			CallWithParameters(L, callerIndex, line, length, wordEnd, parameters);
		else
			lua_pop(L, 1);
	}
}

void CScriptHost::ProcessCommand(uint8_t playerId, const char *line)
{
	lua_pushnumber(state, playerId);
	g_commands.Dispatch(state, lua_gettop(state), line);
	lua_pop(state, 1);
}

void CScriptHost::ProcessIRCCommand(const char *nick, const char *line)
{
	lua_pushstring(state, nick ? nick : "");
	g_ircCommands.Dispatch(state, lua_gettop(state), line);
	lua_pop(state, 1);
}

int ScriptAddCommand(lua_State *L, CCommandTable &table)
{
	int arguments = Script::ArgCount(L);
	if (arguments != 2 && arguments != 3)
		return Script::NO_RESULT;
	const char *command = Script::ToText(L, 1);
	const char *handler = Script::ToText(L, 2);
	if (!command || !handler)
		return Script::NO_RESULT;
	uint8_t parameterCount = arguments == 3 ? Script::ToByte(L, 3) : CCommandTable::kAllTokens;
	table.Add(command, handler, parameterCount);
	return Script::NO_RESULT;
}

// addCommand(command, handler[, parameterCount])
static int sf_addCommand(lua_State *L)
{
	return ScriptAddCommand(L, g_commands);
}

static const ScriptFunction kCommandFunctions[] = {
    {"addCommand", sf_addCommand},
};
const ScriptFamily g_commandFunctions = SCRIPT_FAMILY(kCommandFunctions);
