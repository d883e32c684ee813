/*
 * Keeps the five bot slots, which the IRC script table and the bots read through GetBot and
 * GetLowestFilledSlot. Create and Destroy only log a refusal, so PlaceBotForTest is the one way a
 * slot gets filled.
 */
#include "scripttables/IRCBotPool.h"

#include "log.h"
#include "scripttables/IRCBot.h"

CIRCBotPool *g_ircBots = nullptr;

static const char kNotSupported[] = "[IRC] Sorry, but IRC is not currently supported on the Linux server.";

CIRCBotPool::CIRCBotPool()
{
	for (CIRCBot *&bot : bots)
		bot = nullptr;
}

CIRCBotPool::~CIRCBotPool()
{
	for (CIRCBot *&bot : bots)
	{
		if (!bot)
			continue;
		LogPrintf(true, "%s", kNotSupported);
		delete bot;
		bot = nullptr;
	}
}

int8_t CIRCBotPool::Create()
{
	LogPrintf(true, "%s", kNotSupported);
	return -1;
}

bool CIRCBotPool::Destroy(uint8_t)
{
	LogPrintf(true, "%s", kNotSupported);
	return false;
}

CIRCBot *CIRCBotPool::GetBot(uint8_t botId) const
{
	// Ids from 5 to 255 give null, so no byte from a script can index past the array.
	return botId < kMaxBots ? bots[botId] : nullptr;
}

int CIRCBotPool::GetLowestFilledSlot() const
{
	for (uint8_t slot = 0; slot < kMaxBots; slot++)
	{
		if (bots[slot])
			return slot;
	}
	return -1;
}

void CIRCBotPool::PlaceBotForTest(uint8_t slot, CIRCBot *bot)
{
	if (slot >= kMaxBots)
	{
		delete bot;
		return;
	}
	// Placing the bot that is already in the slot must not delete it.
	if (bots[slot] != bot)
		delete bots[slot];
	bots[slot] = bot;
	if (bot)
		bot->SetId(slot);
}
