#ifndef YOX_SCRIPTTABLES_IRCBOTPOOL_H
#define YOX_SCRIPTTABLES_IRCBOTPOOL_H

#include <cstdint>

class CIRCBot;

// The five IRC bot slots; a slot's number is its bot's id. This server never
// fills a slot: creating and destroying bots are refused with a log line.
class CIRCBotPool
{
public:
	static const uint8_t kMaxBots = 5;

	CIRCBotPool();
	// Logs the refusal once for every slot that still holds a bot.
	~CIRCBotPool();
	CIRCBotPool(const CIRCBotPool &) = delete;
	CIRCBotPool &operator=(const CIRCBotPool &) = delete;

	// Log the refusal; -1 and false.
	int8_t Create();
	bool Destroy(uint8_t botId);

	// The bot in the slot, or null for an empty slot or an id above 4.
	CIRCBot *GetBot(uint8_t botId) const;
	// The lowest filled slot, or -1.
	int GetLowestFilledSlot() const;

	// Tests only: puts a bot (the pool owns it from now on, and deletes a bot
	// it replaces) into a slot and gives it the slot's id.
	void PlaceBotForTest(uint8_t slot, CIRCBot *bot);

private:
	CIRCBot *bots[kMaxBots];
};

extern CIRCBotPool *g_ircBots;

#endif
